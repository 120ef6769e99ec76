// Annotations drawn through the drawing layer into an offscreen back buffer
// (black, 96 ppi). Without a mapping, displayed-image coordinates are target
// pixels.
#include "AnnotationTestSupport.h"

#include "annotations/MBasePointObject.h"
#include "annotations/MCobbAngleObject.h"
#include "annotations/MDistanceObject.h"
#include "annotations/MEllipseObject.h"
#include "annotations/MRectObject.h"
#include "annotations/MTextObject.h"
#include "annotations/SpineLabelObject.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"

#include <QImage>

#include <cmath>
#include <vector>

namespace {

constexpr int kSize = 200;

std::unique_ptr<CGraphics> NewSurface(const ICoordsMapping* mapping = nullptr)
{
    return CGraphics::Create(nullptr, mapping, kSize, kSize, false);
}

const QImage& Pixels(const CGraphics& g)
{
    return *dynamic_cast<QImage*>(g.GetPaintDevice());
}

bool Lit(const QImage& image, int x, int y)
{
    return (image.pixel(x, y) & 0x00FFFFFFu) != 0;
}

// Lit pixels farther than radius from (cx, cy).
int LitBeyond(const QImage& image, int cx, int cy, double radius)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Lit(image, x, y) && std::hypot(x - cx, y - cy) > radius)
                ++count;
    return count;
}

class AnnotationDrawing : public SettingsReset
{
};

TEST_F(AnnotationDrawing, DegenerateBoxesAreRefused)
{
    struct Case {
        const char* what;
        bool ellipse;
        FloatRect rect;
        bool drawn;
    };
    const Case cases[] = {
        {"ellipse 2.9 px wide", true, {10, 10, 12.9f, 40}, false},
        {"ellipse 3 px wide", true, {10, 10, 13, 40}, true},
        {"ellipse 3 px high, drawn right to left", true, {60, 13, 10, 10}, true},
        {"rectangle of zero height", false, {10, 20, 60, 20}, false},
        {"rectangle one pixel high", false, {10, 20, 60, 21}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = NewSurface();
        std::shared_ptr<CAnnotationObject> a;
        if (c.ellipse)
            a = std::make_shared<CMEllipseObject>();
        else
            a = std::make_shared<CMRectObject>();
        a->SetRect(c.rect);
        a->name = QStringLiteral("R");
        a->infoBoxRect = {-1, -1, -1, -1};
        EXPECT_EQ(c.ellipse ? g->DrawEllipse(a.get(), false) : g->DrawRectangle(a.get(), false), c.drawn);
        EXPECT_EQ(LitBeyond(Pixels(*g), -100, -100, 0) > 0, c.drawn);
        // A refused shape has no information box either.
        EXPECT_EQ(a->infoBoxRect.left != -1.0f, c.drawn);
    }
}

TEST_F(AnnotationDrawing, ArrowHeadOnlyWithLength)
{
    struct Case {
        FloatRect line;
        bool head;
    };
    // Thickness 3: a head 12 px wide and about 21 px long at the second point.
    const Case cases[] = {
        {{100, 100, 100, 100}, false}, // no length: no direction for a head
        {{40, 100, 100, 100}, true},
    };
    for (const Case& c : cases) {
        auto g = NewSurface();
        CMArrowObject arrow;
        arrow.SetThickness(3.0f);
        arrow.SetRect(c.line);
        EXPECT_TRUE(g->DrawArrow(&arrow, false));
        const QImage& image = Pixels(*g);
        // 15 px back from the tip and 4 px aside lies inside the head only.
        EXPECT_EQ(Lit(image, 85, 104), c.head);
        if (!c.head) {
            EXPECT_EQ(LitBeyond(image, 100, 100, 3.0), 0);
        }
    }
}

TEST_F(AnnotationDrawing, InformationBoxVisibilityAndPlacement)
{
    struct Case {
        const char* what;
        int visibility;
        bool selected;
        bool outputMode;
        bool box;
    };
    const Case cases[] = {
        {"shown", 1, false, false, true},
        {"hidden", 0, true, false, false},
        {"only selected, not selected", 2, false, false, false},
        {"only selected, selected", 2, true, false, true},
        {"output mode", 1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Annotation().SetInfoBoxVisibility(c.visibility);
        auto g = NewSurface();
        g->SetResolution(96, 96, c.outputMode);
        // Drawn right to left: the box goes to the first point, the end with the larger x.
        CMDistanceObject distance;
        distance.SetRect({150, 60, 20, 100});
        distance.infoBoxRect = {-1, -1, -1, -1};
        GraphicsOptions options;
        options.selected = c.selected;
        distance.Draw(g.get(), options);
        if (!c.box) {
            EXPECT_EQ(distance.infoBoxRect.left, -1.0f); // keeps its last value
            continue;
        }
        const FloatRect& box = distance.infoBoxRect;
        // Beside the anchor, clear of the handle's cross drawn on it (which
        // hid the first digit of the label).
        EXPECT_FLOAT_EQ(box.left, 156.5f);
        {
            auto handles = NewSurface();
            EXPECT_TRUE(handles->DrawControlPoints({{150, 60}}, -1));
            const QImage& cross = Pixels(*handles);
            for (int y = 50; y <= 70; ++y)
                for (int x = static_cast<int>(box.left); x < static_cast<int>(box.left) + 6; ++x)
                    EXPECT_FALSE(Lit(cross, x, y)) << x << "," << y;
            EXPECT_TRUE(Lit(cross, 154, 60)); // the cross reaches out to there
        }
        EXPECT_NEAR((box.top + box.bottom) / 2.0f, 58.5f, 0.01f); // centred on the anchor, less the 1.5 px margin
        // The translucent fill, absent from output pictures; a text-free corner of the box.
        const QImage& image = Pixels(*g);
        EXPECT_EQ(Lit(image, static_cast<int>(box.left) + 1, static_cast<int>(box.top) + 1), !c.outputMode);
    }
}

bool Overlap(const FloatRect& a, const FloatRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// An information box that would cover a box drawn before it (a distance's
// label under a region's statistics) moves just past it: up or down, left or
// right, whichever is nearest and still whole inside the view; one that would
// run past the view's edge goes to its anchor's other side.
TEST_F(AnnotationDrawing, InformationBoxGivesWayToOneDrawnBefore)
{
    struct Case {
        const char* what;
        std::vector<FloatRect> taken;
        FloatRect bounds;
        FloatRect placed;
    };
    const FloatRect wanted{100, 50, 160, 64};
    const FloatRect otherSide{20, 50, 80, 64};
    const Case cases[] = {
        {"clear: stays", {{100, 20, 160, 49}}, {0, 0, 200, 200}, wanted},
        {"covers a label: just below it", {{90, 40, 170, 60}}, {0, 0, 200, 200}, {100, 61, 160, 75}},
        {"no room below in the view: above", {{90, 40, 170, 60}}, {0, 0, 200, 70}, {100, 25, 160, 39}},
        {"below is taken too: above is nearer than past both",
         {{90, 40, 170, 60}, {90, 61, 170, 80}},
         {0, 0, 200, 200},
         {100, 25, 160, 39}},
        {"beside, where up and down are taken",
         {{90, 40, 170, 60}, {90, 61, 170, 80}, {90, 0, 170, 39}},
         {0, 0, 250, 90},
         {171, 50, 231, 64}},
        {"no room in the view at all: the nearest free place", {{0, 0, 200, 70}}, {0, 0, 200, 70}, {100, 71, 160, 85}},
        {"no view bounds", {{90, 40, 170, 60}}, {}, {100, 61, 160, 75}},
        {"runs past the view's right edge: the anchor's other side", {}, {0, 0, 150, 200}, {20, 50, 80, 64}},
        {"runs past the bottom edge: up into the view", {}, {0, 0, 200, 60}, {100, 46, 160, 60}},
        {"neither side fits: pushed in sideways", {}, {50, 0, 150, 200}, {90, 50, 150, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatRect r = PlaceInfoBoxClear(wanted, otherSide, c.taken, c.bounds);
        EXPECT_FLOAT_EQ(r.left, c.placed.left);
        EXPECT_FLOAT_EQ(r.top, c.placed.top);
        EXPECT_FLOAT_EQ(r.right - r.left, 60.0f);
        EXPECT_FLOAT_EQ(r.bottom - r.top, 14.0f);
        for (const FloatRect& t : c.taken)
            EXPECT_FALSE(Overlap(r, t));
    }

    // Drawn: a rectangle's box and a distance's label that would share a
    // place. The second drawn keeps clear of the first; the first, drawn
    // again as the selection in the same picture, stays where it was; a new
    // picture under them lets the label back to its anchor.
    auto g = NewSurface();
    CMRectObject rect;
    rect.SetRect({40, 40, 100, 100});
    rect.name = QStringLiteral("Mean: 123.4 SD: 5.6");
    CMDistanceObject distance;
    distance.SetRect({60, 90, 100, 100});
    rect.Draw(g.get(), GraphicsOptions{});
    const FloatRect rectBox = rect.infoBoxRect;
    distance.Draw(g.get(), GraphicsOptions{});
    const FloatRect label = distance.infoBoxRect;
    EXPECT_FALSE(Overlap(rectBox, label));
    EXPECT_GE(label.top, 0.0f);
    EXPECT_LE(label.bottom, static_cast<float>(kSize));
    GraphicsOptions selected;
    selected.selected = true;
    rect.Draw(g.get(), selected);
    EXPECT_FLOAT_EQ(rect.infoBoxRect.top, rectBox.top);
    distance.Draw(g.get(), selected);
    EXPECT_FLOAT_EQ(distance.infoBoxRect.top, label.top);
    auto fresh = NewSurface();
    distance.Draw(fresh.get(), GraphicsOptions{});
    EXPECT_NEAR((distance.infoBoxRect.top + distance.infoBoxRect.bottom) / 2.0f, 98.5f, 0.01f);
}

// A box that has to move (to give way to a label drawn before it, or to stay
// inside the view) keeps off the shape it describes and the handles on the
// shape: a region's statistics never land on the region itself.
TEST_F(AnnotationDrawing, AMovedInformationBoxKeepsOffItsOwnShape)
{
    struct Case {
        const char* what;
        std::vector<FloatRect> taken;
        FloatRect bounds;
        FloatRect own;
        FloatRect placed;
    };
    const FloatRect wanted{100, 50, 160, 64};
    const FloatRect otherSide{20, 50, 80, 64};
    const Case cases[] = {
        {"not moved: stays beside its shape", {}, {0, 0, 250, 250}, {15, 20, 92, 75}, wanted},
        {"past the view's right edge: below its shape, not on it",
         {},
         {0, 0, 150, 200},
         {15, 20, 92, 75},
         {20, 76, 80, 90}},
        {"giving way to a tall label: past the label, not onto its shape",
         {{96, 0, 200, 150}},
         {0, 0, 250, 250},
         {15, 20, 92, 75},
         {100, 151, 160, 165}},
        {"no place off the shape inside the view: the other side after all",
         {},
         {0, 0, 150, 70},
         {0, 0, 95, 70},
         otherSide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatRect r = PlaceInfoBoxClear(wanted, otherSide, c.taken, c.bounds, c.own);
        EXPECT_FLOAT_EQ(r.left, c.placed.left);
        EXPECT_FLOAT_EQ(r.top, c.placed.top);
        EXPECT_FLOAT_EQ(r.right - r.left, 60.0f);
        for (const FloatRect& t : c.taken)
            EXPECT_FALSE(Overlap(r, t));
    }

    // Drawn: a rectangle near the view's right edge, whose statistics would
    // run past it; moved, they keep off the rectangle and its corner handles.
    // (One image pixel is one target pixel.)
    CDefaultCoordsMapping mapping;
    const ImageExtent extent{kSize, kSize, 1, 1};
    mapping.SetUp(&extent, {0, 0, kSize, kSize}, false, 1.0f, {0, 0});
    auto g = NewSurface(&mapping);
    CMRectObject rect;
    rect.SetRect({90, 40, 170, 120});
    rect.name = QStringLiteral("Mean: 123.4 SD: 5.6");
    GraphicsOptions selected;
    selected.selected = true;
    rect.Draw(g.get(), selected);
    const FloatRect box = rect.infoBoxRect;
    ASSERT_GT(box.right - box.left, 40.0f);
    const FloatRect withHandles{90 - 5, 40 - 5, 170 + 5, 120 + 5};
    EXPECT_FALSE(Overlap(box, withHandles)) << box.left << "," << box.top << " " << box.right << "," << box.bottom;
    EXPECT_GE(box.left, 0.0f);
    EXPECT_LE(box.right, static_cast<float>(kSize));
    EXPECT_LE(box.bottom, static_cast<float>(kSize));
}

TEST_F(AnnotationDrawing, AnglePlacementRule)
{
    struct Case {
        FloatPoint p0, p1, p2;
        int placement;
    };
    const Case cases[] = {
        {{0, 20}, {10, 10}, {20, 0}, kInfoBoxRightBelow}, // rising to the right
        {{20, 0}, {10, 10}, {0, 20}, kInfoBoxRightBelow}, // falling to the left
        {{20, 0}, {0, 10}, {20, 20}, kInfoBoxLeftAbove},  // vertex leftmost
        {{0, 0}, {20, 10}, {0, 20}, kInfoBoxRightAbove},  // vertex rightmost
        {{0, 0}, {10, 20}, {20, 0}, kInfoBoxRightBelow},  // vertex lowest
        {{0, 10}, {10, 0}, {20, 10}, kInfoBoxRightAbove}, // vertex highest, between
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnglePlacement(c.p0, c.p1, c.p2), c.placement);
}

TEST_F(AnnotationDrawing, CobbMidlineIsDashed)
{
    auto g = NewSurface();
    CMCobbAngleObject cobb;
    const FloatPoint ends[] = {{20, 20}, {180, 20}, {20, 180}, {180, 180}};
    for (std::size_t i = 0; i < 4; ++i)
        cobb.SetPoint(i, ends[i]);
    cobb.Draw(g.get(), GraphicsOptions{});
    // The midline runs from (100, 20) to (100, 180): 10 px dashes, 5 px gaps.
    const QImage& image = Pixels(*g);
    int lit = 0;
    int dark = 0;
    for (int y = 25; y < 175; ++y)
        (Lit(image, 100, y) ? lit : dark)++;
    EXPECT_GT(lit, 80);
    EXPECT_GT(dark, 30);
}

TEST_F(AnnotationDrawing, TextFollowsZoomAndFitsItsBox)
{
    float targetHeight[2] = {};
    for (int i = 0; i < 2; ++i) {
        const float zoom = i == 0 ? 1.0f : 2.0f;
        CDefaultCoordsMapping mapping;
        const ImageExtent extent{100, 100, 1, 1};
        mapping.SetUp(&extent, {0, 0, kSize, kSize}, false, zoom, {0, 0});
        auto g = NewSurface(&mapping);
        CMTextObject text;
        text.comment = QStringLiteral("Tumour margin");
        text.SetRect({10, 10, 11, 11});
        text.Draw(g.get(), GraphicsOptions{});
        const FloatRect r = text.GetRect();
        EXPECT_GT(r.right - r.left, r.bottom - r.top); // the rectangle took the measured text
        targetHeight[i] = (r.bottom - r.top) * mapping.GetScale();
    }
    EXPECT_NEAR(targetHeight[1] / targetHeight[0], 2.0f, 0.2f);
}

TEST_F(AnnotationDrawing, EmptySpineLabelShowsQuestionMark)
{
    float width[2] = {};
    const QString comments[2] = {QString(), QStringLiteral("?")};
    for (int i = 0; i < 2; ++i) {
        auto g = NewSurface();
        CSpineLabelObject label;
        label.comment = comments[i];
        label.SetRect({50, 50, 50, 50});
        label.Draw(g.get(), GraphicsOptions{});
        width[i] = label.GetRect().right - label.GetRect().left;
        EXPECT_FLOAT_EQ(label.GetRect().bottom - label.GetRect().top, 10.0f);
    }
    EXPECT_GT(width[0], 14.0f);
    EXPECT_FLOAT_EQ(width[0], width[1]);
}

TEST_F(AnnotationDrawing, HighlightedHandleIsInverted)
{
    const std::vector<FloatPoint> handles = {{40, 40}, {120, 40}};
    const QRgb handle = qRgb(255, 0, 0); // the default handle colour
    const QRgb inverted = qRgb(0, 255, 255);
    for (int highlighted : {-1, 1}) {
        auto g = NewSurface();
        EXPECT_TRUE(g->DrawControlPoints(handles, highlighted));
        const QImage& image = Pixels(*g);
        EXPECT_EQ(image.pixel(40, 40) & 0xFFFFFFu, handle & 0xFFFFFFu);
        EXPECT_EQ(image.pixel(120, 40) & 0xFFFFFFu, (highlighted == 1 ? inverted : handle) & 0xFFFFFFu);
    }
}

} // namespace
