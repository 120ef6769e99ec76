/*
 * Checks how an image extent is placed in a target rectangle, by fitting or by zoom, and the
 * affine matrix operations behind such placements. The mapping tests build a mapping through one
 * helper, then read its forward matrix or send points and rectangles to the target and back.
 * Degenerate input is covered too: a null image, an extent with no width and a matrix that has no
 * inverse. The remaining tests exercise multiplication order, inversion and strict containment
 * directly, without a mapping.
 */
#include "graphics/DefaultCoordsMapping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The extent is a by-value parameter whose address ends with this call, so SetUp must take what it
// needs from it before returning.
CDefaultCoordsMapping Placed(ImageExtent image, IntRect target, bool fit, float zoom, FloatPoint pan = {})
{
    CDefaultCoordsMapping m;
    m.SetUp(&image, target, fit, zoom, pan);
    return m;
}

// The expected scales sit on the diagonal of the forward matrix and the offsets in its third row.
// Rows that fit pass a zoom of 0 and no pan.
struct PlacementCase {
    const char* name;
    ImageExtent image;
    IntRect target;
    bool fit;
    float zoom;
    FloatPoint pan;
    float scaleX, scaleY, offsetX, offsetY;
};

TEST(CoordsMapping, PlacesImagesFittedAndZoomed)
{
    // Fitting takes the smaller ratio of target to physical size, then centres the rest: 800/512 =
    // 1.5625 beats 600/256, the height becomes 400, and (600 - 400) / 2 = 100. Spacing multiplies
    // into each axis, so zoom 2 with spacing 0.5 gives 1 across and 2 down. An image larger than
    // the target starts at 0 instead of a negative centring offset, and the pan is subtracted from
    // that.
    const PlacementCase cases[] = {
        {"fit, letterboxed vertically", {512, 256, 1, 1}, {0, 0, 800, 600}, true, 0, {}, 1.5625f, 1.5625f, 0, 100},
        {"fit, pillarboxed horizontally",
         {256, 512, 1, 1},
         {0, 0, 800, 600},
         true,
         0,
         {},
         1.171875f,
         1.171875f,
         250,
         0},
        {"fit, target exactly as wide: no centring", {400, 100, 1, 1}, {0, 0, 800, 600}, true, 0, {}, 2, 2, 0, 200},
        {"fit, physical aspect counts", {100, 100, 2, 1}, {0, 0, 400, 400}, true, 0, {}, 4, 2, 0, 100},
        {"fit, offset target", {100, 100, 1, 1}, {50, 20, 250, 220}, true, 0, {}, 2, 2, 50, 20},
        {"zoom 2, spacing (0.5, 1)", {100, 100, 0.5f, 1}, {0, 0, 1000, 1000}, false, 2, {}, 1, 2, 450, 400},
        {"zoom 1, larger than target, panned",
         {1000, 1000, 1, 1},
         {0, 0, 500, 500},
         false,
         1,
         {30, 40},
         1,
         1,
         -30,
         -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = Placed(c.image, c.target, c.fit, c.zoom, c.pan);
        EXPECT_FLOAT_EQ(m.Forward().m00, c.scaleX);
        EXPECT_FLOAT_EQ(m.Forward().m11, c.scaleY);
        EXPECT_FLOAT_EQ(m.Forward().m20, c.offsetX);
        EXPECT_FLOAT_EQ(m.Forward().m21, c.offsetY);
        // The single scale is the horizontal one, which matters where the axes differ: 4, not 2,
        // in the physical aspect row.
        EXPECT_FLOAT_EQ(m.GetScale(), c.scaleX);
        FloatPoint p{c.image.width, c.image.height};
        m.ImageToTarget(p);
        m.TargetToImage(p);
        EXPECT_NEAR(p.x, c.image.width, 1e-3);
        EXPECT_NEAR(p.y, c.image.height, 1e-3);
    }
}

TEST(CoordsMapping, NullImageKeepsMatricesButStoresTarget)
{
    // A real placement comes first, so that matrices reset to identity would be noticed.
    auto m = Placed({512, 256, 1, 1}, {0, 0, 800, 600}, true, 0);
    const AffineTransform before = m.Forward();
    m.SetUp(static_cast<const ImageExtent*>(nullptr), IntRect{1, 2, 3, 4}, true, 0, {});
    EXPECT_EQ(m.Forward(), before);
    const FloatRect t = m.GetTargetRect();
    EXPECT_EQ(t.left, 1);
    EXPECT_EQ(t.top, 2);
    EXPECT_EQ(t.right, 3);
    EXPECT_EQ(t.bottom, 4);
}

TEST(CoordsMapping, RectanglesKeepTheirCornerOrder)
{
    const auto m = Placed({512, 256, 1, 1}, {0, 0, 800, 600}, true, 0);
    // Each corner is mapped by itself without sorting: top is 50 * 1.5625 + 100 = 178.125 and
    // stays greater than bottom.
    FloatRect r{100, 50, 10, 5}; // right < left, bottom < top
    m.ImageToTarget(r);
    EXPECT_FLOAT_EQ(r.left, 156.25f);
    EXPECT_FLOAT_EQ(r.right, 15.625f);
    EXPECT_FLOAT_EQ(r.top, 178.125f);
    EXPECT_FLOAT_EQ(r.bottom, 107.8125f);
    m.TargetToImage(r);
    EXPECT_NEAR(r.left, 100, 1e-4);
    EXPECT_NEAR(r.bottom, 5, 1e-4);
}

TEST(CoordsMapping, ZeroSizedImageGivesAFiniteInverse)
{
    // Zero width when fitting makes the scale 0: the forward matrix is
    // singular and target points must not map to NaN or infinity.
    for (ImageExtent image : {ImageExtent{0, 100, 1, 1}, ImageExtent{100, 100, 0, 1}}) {
        auto m = Placed(image, {0, 0, 800, 600}, true, 0);
        EXPECT_FALSE(m.IsInvertible());
        FloatPoint p{400, 300};
        m.TargetToImage(p);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        FloatRect r{0, 0, 800, 600};
        m.TargetToImage(r);
        EXPECT_TRUE(std::isfinite(r.left) && std::isfinite(r.bottom));
    }
}

TEST(AffineTransformTest, MultiplyAppliesLeftFactorFirst)
{
    const auto a = AffineTransform::Translation(10, 0);
    const auto b = AffineTransform::Scaling(2, 3);
    const FloatPoint p = AffineTransform::Multiply(a, b).Map({1, 1});
    EXPECT_FLOAT_EQ(p.x, 22); // (1 + 10) * 2
    EXPECT_FLOAT_EQ(p.y, 3);
    // With the factors swapped the scaling comes first: 1 * 2 + 10 = 12.
    const FloatPoint q = AffineTransform::Multiply(b, a).Map({1, 1});
    EXPECT_FLOAT_EQ(q.x, 12);
}

TEST(AffineTransformTest, InverseOfGeneralMatrix)
{
    // The diagonal is zero but the determinant is 1, so inverting the diagonal entries alone would
    // not do.
    AffineTransform m;
    m.m00 = 0;
    m.m01 = 1;
    m.m10 = -1;
    m.m11 = 0;
    m.m20 = 5;
    m.m21 = 7; // quarter turn and shift
    bool ok = false;
    const auto inv = AffineTransform::Inverse(m, &ok);
    ASSERT_TRUE(ok);
    const auto id = AffineTransform::Multiply(m, inv);
    EXPECT_NEAR(id.m00, 1, 1e-6);
    EXPECT_NEAR(id.m01, 0, 1e-6);
    EXPECT_NEAR(id.m20, 0, 1e-6);
    EXPECT_NEAR(id.m21, 0, 1e-6);
    EXPECT_NEAR(id.m22, 1, 1e-6);

    // The flag is still true from the first inversion, so reading false shows that a failed one
    // writes it.
    AffineTransform singular = AffineTransform::Scaling(0, 1);
    const auto none = AffineTransform::Inverse(singular, &ok);
    EXPECT_FALSE(ok);
    const FloatPoint p = none.Map({3, 4});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST(AffineTransformTest, StrictlyContains)
{
    struct Case {
        FloatRect r;
        FloatPoint p;
        bool inside;
    };
    // Edges count as outside, so a rectangle without width contains nothing, while reversed
    // corners still enclose their interior.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5}, true},   {{10, 10, 0, 0}, {5, 5}, true}, // corners given in reverse
        {{0, 0, 10, 10}, {0, 5}, false},                                  // on the left edge
        {{0, 0, 10, 10}, {5, 10}, false},                                 // on the bottom edge
        {{0, 0, 0, 10}, {0, 5}, false},                                   // no width
        {{0, 0, 10, 10}, {11, 5}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrictlyContains(c.r, c.p), c.inside) << c.p.x << "," << c.p.y;
}

} // namespace
