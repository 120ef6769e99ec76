// Cross-reference lines of a multi-frame image over another image, and the
// 3D cursor's off-slice tolerance, on hand-made geometries.
#include "tests/model/TestNodes.h"

#include "document/CrossReferenceLines.h"

#include <gtest/gtest.h>

namespace {

// 32 x 32 pixels of 1 mm; axial planes at z, or a coronal plane at y = 10.
std::unique_ptr<FrameGeometry> Plane(bool axial, double at, double thickness = 1.0)
{
    auto plane = std::make_unique<FrameGeometry>();
    plane->rows = plane->columns = 32;
    plane->rowDirection = {1.0, 0.0, 0.0};
    // The coronal plane's columns run towards falling z, so with its position at z = 0 and 1 mm
    // pixels a height z lands on row -z.
    plane->columnDirection = axial ? Vector3{0.0, 1.0, 0.0} : Vector3{0.0, 0.0, -1.0};
    plane->position = axial ? Vector3{0.0, 0.0, at} : Vector3{0.0, at, 0.0};
    plane->sliceThickness = thickness;
    plane->Update();
    return plane;
}

} // namespace

TEST(CrossReferenceLines, AMultiFrameImageCutsWithItsFrames)
{
    // Four axial frames at z = 0, -2, -4, -6 over a coronal image: rows 0, 2, 4, 6.
    TestDicomObject reference;
    FrameGeometryList frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(Plane(true, -2.0 * i));
    reference.SetGeometries(Plane(true, 0.0), std::move(frames));
    TestDicomObject target;
    target.SetGeometries(Plane(false, 10.0), {});

    struct Line {
        int kind, number;
    };
    struct Case {
        const char* name;
        CrossReferenceKinds kinds;
        int frame;
        std::vector<Line> lines;
    };
    constexpr int C = kReferenceCurrent, I = kReferenceIntermediate, B = kReferenceBoundary;
    // The kinds are given as current, boundary, intermediate. With intermediate lines on, the list
    // runs in frame order and the numbers are one-based, so frame 1 gives number 2. A frame whose
    // own kind is switched off falls back to intermediate. Without intermediate lines the boundary
    // pair comes first and the current line last, and that line carries number 1 for frame 1 as
    // well as for frame 0.
    const Case cases[] = {
        {"all kinds", {true, true, true}, 1, {{B, 1}, {C, 2}, {I, 3}, {B, 4}}},
        {"intermediate without boundary", {true, false, true}, 1, {{I, 1}, {C, 2}, {I, 3}, {I, 4}}},
        {"intermediate without current", {false, true, true}, 1, {{B, 1}, {I, 2}, {I, 3}, {B, 4}}},
        {"boundary and current", {true, true, false}, 1, {{B, 1}, {B, 4}, {C, 1}}},
        {"the first frame current keeps its boundary line", {true, true, false}, 0, {{B, 1}, {B, 4}, {C, 1}}},
        {"nothing", {false, false, false}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceLineList lines = ComputeCrossReferenceLines(reference, c.frame, target, 0, c.kinds);
        // This has to stop the case on a mismatch, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].kind, c.lines[i].kind) << i;
            EXPECT_EQ(lines[i].number, c.lines[i].number) << i;
        }
    }
    // The current frame's line lies at its own row.
    const ReferenceLineList current = ComputeCrossReferenceLines(reference, 3, target, 0, {true, false, false});
    // Frame 3 lies at z = -2 * 3 = -6, which is row 6 of the coronal image.
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NEAR(current[0].start.y, 6.0f, 0.01f);
}

TEST(CrossReferenceLines, Cursor3DIsOffSliceBeyondTheSlab)
{
    struct Case {
        double thickness;
        std::optional<double> between;
        double z; // the point's height over an axial plane at z = 0
        bool offSlice;
    };
    // The tolerance is the full thickness on either side of the plane, not half of it: at 1 mm,
    // 0.9 is on the slice and 1.1 and -1.1 are off. A thickness of -1 gives way to the spacing
    // between slices, here 3 mm. With a zero thickness and no spacing the limit falls between 4.9
    // and 5.1 mm.
    const Case cases[] = {
        {1.0, std::nullopt, 0.9, false}, {1.0, std::nullopt, 1.1, true}, {1.0, std::nullopt, -1.1, true},
        {-1.0, 3.0, 2.9, false},         {-1.0, 3.0, 3.1, true},         {0.0, std::nullopt, 4.9, false},
        {0.0, std::nullopt, 5.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thickness << " " << c.z);
        auto plane = Plane(true, 0.0, c.thickness);
        plane->spacingBetweenSlices = c.between;
        const Cursor3DPlacement placement = PlaceCursor3D(*plane, {7.0, 9.0, c.z});
        EXPECT_EQ(placement.offSlice, c.offSlice);
        // The point is dropped straight onto the plane, so x and y stay 7 and 9 whatever the
        // height, even when it is off the slice.
        EXPECT_NEAR(placement.point.x, 7.0f, 1e-4f);
        EXPECT_NEAR(placement.point.y, 9.0f, 1e-4f);
    }
}
