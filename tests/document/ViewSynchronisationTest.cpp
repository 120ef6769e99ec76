/*
 * Checks the calculations behind linked and fused views without opening a window: the zoom and
 * study rules for followers, the preset entry for a window, colour map commands, and the size,
 * visible part and opacity of a fused image. Most tests run a table of cases through one function
 * and name the failing case in the message. The tables put much weight on input that cannot be
 * used, such as NaN or infinite spacing and sizes beyond an int.
 */
#include "document/ViewSynchronisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(ViewSynchronisation, FollowerZoomKeepsMillimetresPerScreenPixel)
{
    struct Case {
        const char* name;
        float sourceZoom;
        double sourceSpacing, targetSpacing;
        std::optional<float> zoom;
    };
    // The expected zoom is source zoom * target spacing / source spacing: 1.5 * 2.0 / 1.0 = 3.0. A
    // spacing that counts as 1 enters the same formula, so a NaN target gives 2.0 * 1 / 0.5 = 4.0.
    // In the last case 1e300 / 1e-300 overflows even a double.
    const Case cases[] = {
        {"same spacing", 1.5f, 0.7, 0.7, 1.5f},
        {"twice the spacing: twice the zoom", 1.5f, 1.0, 2.0, 3.0f},
        {"half the spacing: half the zoom", 2.0f, 2.0, 1.0, 1.0f},
        {"source zoom below 0.1: zoom not followed", 0.09f, 1.0, 1.0, std::nullopt},
        {"zero source spacing counts as 1", 2.0f, 0.0, 0.5, 1.0f},
        {"NaN target spacing counts as 1", 2.0f, 0.5, kNaN, 4.0f},
        {"infinite spacing counts as 1", 2.0f, kInf, 1.0, 2.0f},
        {"negative spacing counts as 1", 2.0f, -3.0, 1.0, 2.0f},
        {"infinite source zoom is never set", std::numeric_limits<float>::infinity(), 1.0, 1.0, std::nullopt},
        {"a ratio beyond float is never set", 1.0f, 1e-300, 1e300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<float> zoom = FollowingZoom(c.sourceZoom, c.sourceSpacing, c.targetSpacing);
        // Must be an ASSERT, since the optional is dereferenced below when it holds a value.
        ASSERT_EQ(zoom.has_value(), c.zoom.has_value());
        if (zoom)
            EXPECT_FLOAT_EQ(*zoom, *c.zoom);
    }
}

TEST(ViewSynchronisation, StudySwitchesChooseWhichViewsFollow)
{
    const QString a = QStringLiteral("1.2.3"), b = QStringLiteral("1.2.4");
    struct Case {
        bool same, different;
        QString source, target;
        bool follows;
    };
    // One switch admits views of the same study, the other views of a different study. An empty
    // UID equals another empty UID but differs from a real one.
    const Case cases[] = {
        {true, false, a, a, true},   {true, false, a, b, false}, {false, true, a, a, false},
        {false, true, a, b, true},   {true, true, a, b, true},   {false, false, a, a, false},
        {true, false, {}, {}, true}, // two images outside a study count as one study
        {true, false, a, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StudyFollows(c.same, c.different, c.source, c.target), c.follows)
            << c.same << c.different << c.source.toStdString() << "/" << c.target.toStdString();
}

TEST(ViewSynchronisation, PresetComboEntryForAWindow)
{
    // The first and last presets are equal on purpose: the window 40/400 must give index 0, not 2.
    const std::vector<std::pair<int, int>> presets = {{40, 400}, {-600, 1500}, {40, 400}};
    using K = PresetComboEntry;
    struct Case {
        bool defaultWindow, fullDynamic;
        int centre, width;
        K::Kind kind;
        int preset;
    };
    // The order of precedence is full dynamic, default window, matching preset, custom. Centre and
    // width must both match, so 40/401 is custom. The index is -1 for kinds other than Preset.
    const Case cases[] = {
        {true, false, 40, 400, K::Default, -1},  {true, true, 40, 400, K::FullDynamic, -1},
        {false, true, 1, 1, K::FullDynamic, -1}, {false, false, -600, 1500, K::Preset, 1},
        {false, false, 40, 400, K::Preset, 0}, // the first match wins
        {false, false, 40, 401, K::Custom, -1},
    };
    for (const Case& c : cases) {
        const PresetComboEntry entry =
            ChoosePresetComboEntry(c.defaultWindow, c.fullDynamic, c.centre, c.width, presets);
        EXPECT_EQ(entry.kind, c.kind) << c.centre << " " << c.width;
        EXPECT_EQ(entry.preset, c.preset) << c.centre << " " << c.width;
    }
}

TEST(ViewSynchronisation, ColourMapCommands)
{
    struct Case {
        int id, map, fusionMap;
    };
    // In the first range the map is the id less 40621, so 40624 gives 3, and in the fusion range
    // the id less 40654, so 40666 gives 12. Map 0 breaks the pattern: its id follows that of map
    // 22. Fusion has no command for map 1, hence -1 for 40655.
    const Case cases[] = {
        {40622, 1, -1},  {40624, 3, -1},  {40643, 22, -1}, {40644, 0, -1},  {40645, -1, -1},
        {40650, -1, -1}, {40657, -1, 3},  {40655, -1, -1}, {40666, -1, 12}, {40676, -1, 22},
        {40677, -1, 0},  {40678, -1, -1}, {40654, -1, -1}, {40621, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorMapForCommand(c.id), c.map) << c.id;
        EXPECT_EQ(FusionColorMapForCommand(c.id), c.fusionMap) << c.id;
    }
    EXPECT_EQ(FusionCommandForColorMap(12), 40666);
    EXPECT_EQ(FusionCommandForColorMap(0), 40677);
    // Without a command the reverse lookup gives 0, not the -1 that marks a missing map, because 0
    // is itself a valid map.
    EXPECT_EQ(FusionCommandForColorMap(1), 0);
}

TEST(ViewSynchronisation, BlendedPartOfAFusedImageIsBoundedByTheClient)
{
    // A 128-pixel partner of 4 mm over a 0.7 mm image at zoom 29 would be a
    // 21,000-pixel square; only the part on screen is ever rendered.
    const FusionSize huge = ComputeFusionSize(128, 128, 29.0f, 4.0, 0.7, 4.0, 0.7);
    // The size spans pixel centres, one less than the pixel count, and is cut to an int: 127 * 29
    // * 4.0 / 0.7 = 21045.7 becomes 21045.
    EXPECT_EQ(huge.width, 21045);
    EXPECT_EQ(huge.height, 21045);
    const IntRect client{0, 0, 1000, 1000};
    const IntRect part = VisibleFusionPart(-5000, -7000, huge.width, huge.height, client);
    EXPECT_EQ(part.left, 0);
    EXPECT_EQ(part.top, 0);
    EXPECT_EQ(part.Width(), 1000);
    EXPECT_EQ(part.Height(), 1000);

    struct Case {
        const char* name;
        int x, y, w, h;
        IntRect expected;
    };
    // Right and bottom are exclusive: x 950 plus width 100 reaches 1050 and is cut to 1000. In the
    // last case 2147483000 + 2000 exceeds the largest int, 2147483647, so the sum needs a wider
    // type.
    const Case cases[] = {
        {"inside", 10, 20, 100, 50, {10, 20, 110, 70}},
        {"overlapping the right edge", 950, 0, 100, 100, {950, 0, 1000, 100}},
        {"entirely off screen", 1200, 0, 100, 100, {}},
        {"zero width draws nothing", 10, 10, 0, 100, {}},
        {"far pan plus a large side does not wrap", 2147483000, 0, 2000, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntRect r = VisibleFusionPart(c.x, c.y, c.w, c.h, client);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }

    // Unusable spacings count as 1; a size that does not fit an int is 0.
    const FusionSize nan = ComputeFusionSize(65, 33, 2.0f, kNaN, 1.0, 1.0, 0.0);
    EXPECT_EQ(nan.width, 128);
    EXPECT_EQ(nan.height, 64);
    // 65534 * 1e6 is far above the int range.
    EXPECT_EQ(ComputeFusionSize(65535, 65535, 1e6f, 1.0, 1.0, 1.0, 1.0).width, 0);

    EXPECT_EQ(FusionAlpha(0), 0);
    // 50 * 255 / 100 = 127.5 is cut to 127, and percentages above 100 are held at 255.
    EXPECT_EQ(FusionAlpha(50), 127);
    EXPECT_EQ(FusionAlpha(100), 255);
    EXPECT_EQ(FusionAlpha(250), 255);
}
