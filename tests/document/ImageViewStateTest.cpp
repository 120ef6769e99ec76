#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "document/ImageViewState.h"
#include "objects/DCMImageObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

std::shared_ptr<CDCMImageObject> LoadImage(const std::string& spacing, int rows = 100, int columns = 100)
{
    static int counter = 0;
    CtFileFields fields;
    fields.pixelSpacing = spacing;
    fields.rows = rows;
    fields.columns = columns;
    const QString path = NewTestFolder(QStringLiteral("state")) + QStringLiteral("i%1.dcm").arg(++counter);
    EXPECT_TRUE(WriteCtFile(path, fields));
    auto image = std::make_shared<CDCMImageObject>(path);
    EXPECT_TRUE(image->Open(false, false));
    return image;
}

const IntRect kClient{0, 0, 400, 300};

TEST(ImageViewState, FitScalesRowsAndColumnsByTheirSpacingAndCentres)
{
    // 0.5 mm columns, 1.0 mm rows (Pixel Spacing is stored row\column).
    auto image = LoadImage("1\\0.5");
    CImageViewState state;
    state.ComputeImageMatrix(kClient, image.get());
    EXPECT_FLOAT_EQ(state.m_zoom, 3.0f); // 300 px / 100 rows
    EXPECT_FLOAT_EQ(state.m_imageToScreen.m11, state.m_zoom);
    EXPECT_FLOAT_EQ(state.m_imageToScreen.m00, state.m_zoom / 2.0f); // columns half as wide
    FloatPoint origin{0.0f, 0.0f};
    state.ImageToTarget(origin);
    EXPECT_FLOAT_EQ(origin.x, (400.0f - 150.0f) / 2.0f); // centred horizontally
    EXPECT_FLOAT_EQ(origin.y, 0.0f);
    // The inverse maps back.
    FloatPoint back = origin;
    state.TargetToImage(back);
    EXPECT_NEAR(back.x, 0.0f, 1e-4);
    EXPECT_NEAR(back.y, 0.0f, 1e-4);
}

TEST(ImageViewState, ZoomPastTheWidthGivesAPanRangeAndKeepsTheRelativePanOnResize)
{
    auto image = LoadImage("1\\1");
    CImageViewState state;
    state.ComputeImageMatrix(kClient, image.get());
    EXPECT_EQ(state.m_panRange.right - state.m_panRange.left, 0); // fitted: nothing to pan
    state.m_fitToWindow = false;
    state.m_zoom = 8.0f; // 800 x 800 on the screen
    state.UpdatePanRange(kClient, image.get());
    state.ComputeImageMatrix(kClient, image.get());
    EXPECT_EQ(state.m_panRange.left, 0);
    EXPECT_EQ(state.m_panRange.right, 800 - 400);
    EXPECT_EQ(state.m_panRange.bottom, 800 - 300);
    EXPECT_FLOAT_EQ(state.m_pan.x, 200.0f); // from no range: the middle of the new one
    state.m_pan = FloatPoint{};
    state.ComputeImageMatrix(kClient, image.get());
    FloatPoint origin{0.0f, 0.0f};
    state.ImageToTarget(origin);
    EXPECT_FLOAT_EQ(origin.x, 0.0f); // left edge at the window's left edge with pan 0
    // Halfway along the range, then a wider window: still halfway.
    state.m_pan = state.ClampPan(200.0f, 10000.0f);
    EXPECT_FLOAT_EQ(state.m_pan.y, 500.0f); // limited to the range
    state.UpdatePanRange(IntRect{0, 0, 600, 300}, image.get());
    EXPECT_EQ(state.m_panRange.right, 200);
    EXPECT_FLOAT_EQ(state.m_pan.x, 100.0f);
}

TEST(ImageViewState, UnusableSpacingCountsAsOneAndNothingIsEmpty)
{
    auto reference = LoadImage("1\\1");
    CImageViewState expected;
    expected.ComputeImageMatrix(kClient, reference.get());
    for (const char* spacing : {"0\\0", "NaN\\NaN", "inf\\1", "0\\NaN"}) {
        SCOPED_TRACE(spacing);
        auto image = LoadImage(spacing);
        CImageViewState state;
        state.ComputeImageMatrix(kClient, image.get());
        EXPECT_TRUE(std::isfinite(state.m_zoom));
        EXPECT_EQ(state.m_imageToScreen, expected.m_imageToScreen);
        EXPECT_EQ(state.m_screenToImage, expected.m_screenToImage);
        state.m_fitToWindow = false;
        state.m_zoom = 2.0f;
        state.UpdatePanRange(kClient, image.get());
        state.ComputeImageMatrix(kClient, image.get());
        EXPECT_TRUE(state.IsZoomAcceptable());
        EXPECT_FLOAT_EQ(state.GetFitZoom(kClient, image.get()), 3.0f);
    }
    // Nothing shown, or an object without extent: the identity.
    CImageViewState empty;
    empty.ComputeImageMatrix(kClient, nullptr);
    EXPECT_EQ(empty.m_imageToScreen, AffineTransform::Identity());
    CImageViewState flat;
    auto image = LoadImage("1\\1");
    image->rect = BaseRect{};
    flat.ComputeImageMatrix(kClient, image.get());
    EXPECT_EQ(flat.m_imageToScreen, AffineTransform::Identity());
}

TEST(ImageViewState, ZoomLimitsRefuseTinyHugeAndNonFiniteZooms)
{
    auto image = LoadImage("1\\1");
    struct Case {
        float zoom;
        bool acceptable;
    };
    const Case cases[] = {{0.2f, true}, {0.19f, false},    {150.0f, true}, {150.1f, false},
                          {NAN, false}, {INFINITY, false}, {-1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        CImageViewState state;
        state.m_fitToWindow = false;
        state.m_zoom = c.zoom;
        state.ComputeImageMatrix(kClient, image.get());
        EXPECT_EQ(state.IsZoomAcceptable(), c.acceptable);
    }
}

TEST(ImageViewRules, WheelZoomStepsByATenthOfTheNextWholeNumber)
{
    const std::pair<float, float> cases[] = {{1.0f, 1.1f}, {3.2f, 3.6f}, {0.25f, 0.35f}};
    for (const auto& [from, to] : cases)
        EXPECT_NEAR(ZoomAfterDelta(from, 120), to, 1e-6) << from;
    EXPECT_NEAR(ZoomAfterDelta(2.0f, -120), 1.8f, 1e-6);
}

TEST(ImageViewRules, WheelStepsFollowTheDeltaSignOnePer120)
{
    struct Case {
        std::vector<int> deltas;
        int lines;
        int steps; // negative: forward (toward the user)
    };
    const Case cases[] = {
        {{-120}, 3, -1},
        {{120}, 3, 1},
        {{-120}, 0, -1}, // no lines reported: still one step, still forward
        {{-120}, -1, -1},
        {std::vector<int>(8, -15), 3, -1}, // touchpad: eight small deltas make one notch
        {std::vector<int>(7, -15), 3, 0},
        {{-240}, 3, -2},
        {{-60, 120}, 3, 1}, // a reversal drops what was gathered the other way
    };
    for (const Case& c : cases) {
        CWheelStepper stepper;
        int steps = 0;
        for (int delta : c.deltas)
            steps += stepper.Add(delta, c.lines);
        EXPECT_EQ(steps, c.steps) << c.deltas.size() << " deltas, " << c.lines << " lines";
    }
}

TEST(ImageViewRules, CineIntervalFromOverrideFrameTimeOrRate)
{
    struct Case {
        double overrideMs;
        bool hasImage;
        double frameTime;
        unsigned fps;
        int timer;
    };
    const Case cases[] = {
        {1000.0 / 25, true, 100.0, 15, 40}, // the slider at 25
        {-1.0, true, 0.0, 15, 66},          // no frame time: the configured rate
        {-1.0, true, 33.3, 15, 33},         {-1.0, false, 0.0, 10, 100},
        {-1.0, true, -40.0, 15, 66}, // a negative frame time from a file
        {-1.0, true, 0.25, 15, 1},   // under 1 ms: the timer still waits 1 ms
        {-1.0, true, NAN, 15, 66},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CineTimerInterval(CineInterval(c.overrideMs, c.hasImage, c.frameTime, c.fps)), c.timer)
            << c.overrideMs << " " << c.frameTime;
}

TEST(ImageViewRules, CineRateIsMeasuredEveryFifthTickAndSmoothed)
{
    using namespace std::chrono;
    CCineRateMeter meter;
    auto now = steady_clock::time_point{} + seconds(1);
    meter.Start(now);
    now += milliseconds(40);
    meter.Tick(now); // tick 0: measured at once
    EXPECT_EQ(meter.MeasuredFps(), 25);
    for (int i = 0; i < 4; ++i) {
        now += milliseconds(20);
        meter.Tick(now); // ticks 1..4 are not measured
    }
    EXPECT_EQ(meter.MeasuredFps(), 25);
    now += milliseconds(37);
    meter.Tick(now); // 27 fps averages to 26: within 2, kept
    EXPECT_EQ(meter.MeasuredFps(), 25);
    for (int i = 0; i < 4; ++i) {
        now += milliseconds(20);
        meter.Tick(now);
    }
    now += milliseconds(20);
    meter.Tick(now); // 50 fps averages to 37: shown
    EXPECT_EQ(meter.MeasuredFps(), 37);
}

} // namespace
