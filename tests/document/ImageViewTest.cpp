/*
 * Drives one image view the way a user would: the tests show objects from small generated CT
 * files, send synthetic Qt events to the view's canvas or call its handlers, then read back zoom,
 * pan, frame, scroll bar, overlay options or rendered pixels. The generated files are written once
 * for the suite, while each test loads them into its own document and opens its own host window.
 * Settings and the current tool are shared by the whole process, so they are reset both before and
 * after each test. Events are sent synchronously and cine ticks are called directly, so results
 * can be checked on the next line.
 */
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/ViewTestHost.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "graphics/GraphicsOptions.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Series S: s1..s4, single frames of 128 x 128. Series M: m1 with 40
// frames. Series X: x1 single-frame beside x2 with 12 frames. Series W: w1,
// one row band 10000 pixels wide.
class ImageView : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The tests share these files and keep what
    // they change in their own document, view and settings.
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("view"));
        // ASSERT_TRUE leaves only this lambda, not SetUpTestSuite, so a failed write is reported
        // and the next file is still attempted.
        auto add = [](const char* name, int series, int instance, int rows, int columns, int frames) {
            CtFileFields image;
            // The series number becomes the last part of the UID, so files added with the same
            // number form one series: x1 and x2 both end in 3.
            image.seriesUid = "1.2.826.0.1.3680043.2.1143.9." + std::to_string(series);
            image.seriesNumber = series;
            image.instanceNumber = instance;
            image.rows = rows;
            image.columns = columns;
            image.frames = frames;
            image.pixelSpacing = "1\\1";
            ASSERT_TRUE(WriteCtFile(folder + QString::fromLatin1(name) + QStringLiteral(".dcm"), image));
        };
        for (int i = 1; i <= 4; ++i)
            add(("s" + std::to_string(i)).c_str(), 1, i, 128, 128, 1);
        add("m1", 2, 1, 128, 128, 40);
        add("x1", 3, 1, 64, 64, 1);
        add("x2", 3, 2, 64, 64, 12);
        add("w1", 4, 1, 24, 10000, 1);
    }

    // Builds a fresh document and a one-pane window for each test. Settings are reset before
    // loading, so neither the load nor the new view sees what an earlier test left behind.
    void SetUp() override
    {
        ResetSettings();
        // 8 matches the files written for the suite: four s files, m1, x1, x2 and w1.
        ASSERT_TRUE(LoadTestFolder(m_document, folder, 8));
        const auto* container = dynamic_cast<const CDicomContainer*>(m_document.GetMainContainer().get());
        for (CDicomObject* object : AllObjects(*container))
            m_objects[object->GetFileName().section('.', 0, 0)] = object;
        m_host = std::make_unique<CViewTestHost>(&m_document, 1, 1);
        m_host->resize(416, 300);
        m_host->show();
        // Lets the pending show and resize events arrive, so the canvas has its real size before a
        // test relies on it.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The window goes while the document it points to is still alive, and before the settings
        // change under it.
        m_host.reset();
        ResetSettings();
    }
    static void ResetSettings()
    {
        settings::GetSettingsManager().ResetToDefaults();
        CTool::Instance().SetState(kToolSelect);
    }

    CQuorvantisView& View() { return *m_host->View(); }
    // at() throws for a name that was not loaded, where operator[] would quietly add a null
    // pointer.
    CDicomObject* Object(const char* name) { return m_objects.at(QString::fromLatin1(name)); }
    // Shows the object with every frame decoded.
    void Show(const char* name, int frame = 0)
    {
        // The frame index counts from 0, while the texts and the scroll bar count from 1. The
        // loader is waited for before ShowFrame, so a late frame of m1 can be asked for without
        // racing the decoding.
        CDicomObject* object = Object(name);
        View().SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
        View().ShowFrame(frame, false);
    }
    // Needs a shown object that came from the document: an empty view or a plain picture makes the
    // cast null, and it is dereferenced unchecked.
    QString Shown() { return dynamic_cast<CDicomObject*>(View().GetShownObject())->GetFileName().section('.', 0, 0); }

    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        // Follows Qt's convention for mouse events: a press lists its own button as held, a
        // release no longer does, and a move names no button as its cause but still lists the one
        // held. A move with NoButton is therefore plain hovering.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        if (type == QEvent::MouseMove)
            held = Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(at), QPointF(View().Canvas()->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        QApplication::sendEvent(View().Canvas(), &event);
    }
    // The first point is the press and each further point one move, so n points give n - 1 moves.
    // The release repeats the last point and adds no distance. The list must not be empty.
    void Drag(Qt::MouseButton button, std::vector<QPoint> points, Qt::KeyboardModifiers modifiers = {})
    {
        Mouse(QEvent::MouseButtonPress, button, points.front(), modifiers);
        for (std::size_t i = 1; i < points.size(); ++i)
            Mouse(QEvent::MouseMove, button, points[i], modifiers);
        Mouse(QEvent::MouseButtonRelease, button, points.back(), modifiers);
    }
    void Wheel(QPoint angle, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF at(100, 100);
        // Only the angle delta is filled in, with no pixel delta and no scroll phase, as from an
        // ordinary mouse wheel. 120 is one notch.
        QWheelEvent event(at, View().Canvas()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(View().Canvas(), &event);
    }

    static inline QString folder;
    // Declared before the host so that, even without TearDown, the host would be destroyed first.
    CQuorvantisDoc m_document;
    std::unique_ptr<CViewTestHost> m_host;
    // Plain pointers to objects reached through m_document's container. They are usable only as
    // long as the document keeps those objects.
    std::map<QString, CDicomObject*> m_objects;
};

// --- drawing -----------------------------------------------------------------

TEST_F(ImageView, DrawsACorpusImageFittedAndCentredWithItsOverlay)
{
    auto image = std::make_shared<CDCMImageObject>(CorpusFile(QStringLiteral("CT_small.dcm")));
    ASSERT_TRUE(image->Open(false, false));
    View().SetObject(image.get(), false);
    const QImage withOverlay = View().RenderToImage();
    ASSERT_FALSE(withOverlay.isNull());
    const int w = withOverlay.width(), h = withOverlay.height();
    // The window is wider than it is high, so the height limits the fitted zoom.
    EXPECT_FLOAT_EQ(View().m_zoom, float(h) / 128.0f); // CT_small: 128 x 128, square pixels
    // The image is a centred square; the bands beside it stay background.
    const int left = (w - h) / 2;
    auto black = [&](int x, int y) { return (withOverlay.pixel(x, y) & 0xFFFFFF) == 0; };
    EXPECT_TRUE(black(left / 2, h / 2));
    EXPECT_TRUE(black(w - left / 2, h / 2));
    // Samples every fourth pixel of the middle row, 4 pixels in from each edge of the image, and
    // wants more than half of them lit. With a canvas 300 high that is 73 samples and at least 37
    // lit.
    int lit = 0;
    for (int x = left + 4; x < w - left - 4; x += 4)
        lit += black(x, h / 2) ? 0 : 1;
    EXPECT_GT(lit, (h - 8) / 8);
    // The overlay writes into the corners; without it they are empty.
    settings::GetSettingsManager().GetOverlay()->SetShow(false);
    View().SetRedrawLevel(0);
    const QImage plain = View().RenderToImage();
    // Compares the top third of the left band only. The image does not reach there, so a
    // difference must come from the overlay.
    EXPECT_NE(plain.copy(0, 0, left, h / 3), withOverlay.copy(0, 0, left, h / 3));
    // The image belongs to this test, not to the document, so the view has to let go of it before
    // the pointer goes out of scope.
    View().SetObject(nullptr, false);
}

// A view's drawing layers are grown on a helper thread when it is resized,
// ahead of its next paint. A render straight after a resize, or after
// several resizes in a row (the layout settling, a growth still in flight),
// waits for that growth and draws the whole client area: the same picture a
// render drawn once everything has settled gives.
TEST_F(ImageView, RenderRightAfterResizesDrawsTheWholeView)
{
    Show("s1");
    // Covers a single growth, a shrink before a growth, a growth before a shrink, and three
    // growths in a row. The last size of each list is the one the render must match.
    const std::vector<std::vector<QSize>> sequences = {
        {QSize(600, 420)},
        {QSize(300, 200), QSize(900, 700)},
        {QSize(900, 700), QSize(260, 180)},
        {QSize(500, 300), QSize(520, 310), QSize(780, 640)},
    };
    for (const std::vector<QSize>& sizes : sequences) {
        // No events are processed between these resizes or before the render, so nothing gets time
        // to settle in between.
        for (const QSize& size : sizes)
            View().resize(size);
        const QImage first = View().RenderToImage();
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(first.width()).arg(first.height()).toStdString());
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.size(), View().Canvas()->size());
        View().SetRedrawLevel(0);
        // The second render, drawn with no resize pending, serves as the reference for the first.
        EXPECT_EQ(first, View().RenderToImage());
        // The picture reaches the view's middle whatever the size.
        EXPECT_NE(first.pixel(first.width() / 2, first.height() / 2) & 0xFFFFFF, 0u);
    }
    View().SetObject(nullptr, false);
}

TEST_F(ImageView, FramePaneCountsDicomFramesOnly)
{
    Show("s1");
    EXPECT_EQ(View().FrameCountText(), QStringLiteral(" Frame: 1/1 "));
    Show("m1", 6);
    EXPECT_EQ(View().FrameCountText(), QStringLiteral(" Frame: 7/40 "));
    // The millimetres are pixels times spacing: 128 x 1 here, and 128 x 0.5 = 64 once calibrated
    // below.
    EXPECT_EQ(View().ImageSizeText(), QStringLiteral("128 px x 128 px (128 mm x  128 mm)"));
    // A calibration shows in the size pane at once, and so does its reset.
    auto* shown = dynamic_cast<CImageObject*>(View().GetShownObject());
    ASSERT_NE(shown, nullptr);
    shown->SetCalibration(0.5f, 0.5f);
    EXPECT_EQ(View().ImageSizeText(), QStringLiteral("128 px x 128 px (64 mm x  64 mm)"));
    shown->ClearCalibration();
    EXPECT_EQ(View().ImageSizeText(), QStringLiteral("128 px x 128 px (128 mm x  128 mm)"));
    const QString png = NewTestFolder(QStringLiteral("picture")) + QStringLiteral("p.png");
    ASSERT_TRUE(WritePngFile(png));
    CCommonImageObject picture(png);
    ASSERT_TRUE(picture.Open(false, false));
    View().SetObject(&picture, false);
    // A picture without DICOM frames leaves the frame pane blank but still has a size to show.
    EXPECT_EQ(View().FrameCountText(), QString());
    EXPECT_FALSE(View().ImageSizeText().isEmpty());
    // The picture lives on this test's stack, so the view must drop it before the test returns.
    View().SetObject(nullptr, false);
    EXPECT_EQ(View().ImageSizeText(), QString());
}

TEST_F(ImageView, OnlyTheActivePaneOfAGridHasTheRedFrame)
{
    // Looks one pixel in from the corner, where the frame is drawn and the test expects pure red.
    auto isRed = [](const QImage& image) {
        const QRgb corner = image.pixel(1, 1);
        return qRed(corner) == 255 && qGreen(corner) == 0 && qBlue(corner) == 0;
    };
    EXPECT_FALSE(isRed(View().Canvas()->grab().toImage())); // a single view never has it
    // Destroyed explicitly first: assigning alone would build the new host while the old one was
    // still attached to the same document.
    m_host.reset();
    m_host = std::make_unique<CViewTestHost>(&m_document, 2, 2);
    m_host->resize(600, 400);
    m_host->show();
    QApplication::processEvents();
    // Makes pane 0 active first, so the later activation has to take the frame away from one pane
    // as well as give it to another.
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5)); // View() is pane 0
    m_host->ActivatePane(m_host->View(3));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(isRed(m_host->View(i)->Canvas()->grab().toImage()), i == 3) << i;
}

// --- input -------------------------------------------------------------------

TEST_F(ImageView, CtrlWheelZoomsAndTheLimitsRefuse)
{
    Show("s1");
    struct Case {
        float from, to;
    };
    // The step is a tenth of the zoom rounded up to a whole number: 3.2 rounds up to 4, so it
    // grows by 0.4 to 3.6, and 0.25 rounds up to 1, so it grows by 0.1.
    for (const Case& c : {Case{1.0f, 1.1f}, Case{3.2f, 3.6f}, Case{0.25f, 0.35f}}) {
        View().SetZoom(c.from, false);
        ASSERT_FLOAT_EQ(View().m_zoom, c.from);
        Wheel(QPoint(0, 120), Qt::ControlModifier);
        EXPECT_NEAR(View().m_zoom, c.to, 1e-5) << c.from;
    }
    // 19 pixels on the screen are too few; fit stays off.
    View().OnFitToScreen();
    const float fitted = View().m_zoom;
    // 128 pixels at 19/128 would cover 19 screen pixels. The refused zoom leaves the old value in
    // place, yet the attempt still ends fitting.
    View().SetZoom(19.0f / 128.0f, false);
    EXPECT_FLOAT_EQ(View().m_zoom, fitted);
    EXPECT_FALSE(View().m_fitToWindow);
    View().SetZoom(NAN, false);
    EXPECT_FLOAT_EQ(View().m_zoom, fitted);
    // 20000 pixels are too many.
    Show("w1");
    // First an accepted zoom, 10000 pixels wide, so there is a known value to fall back to when
    // the doubled one is refused.
    View().SetZoom(1.0f, false);
    View().SetZoom(2.0f, false);
    EXPECT_FLOAT_EQ(View().m_zoom, 1.0f);
}

TEST_F(ImageView, ShiftDragWindowsTheImage)
{
    Show("s1");
    auto* image = dynamic_cast<CDCMImageObject*>(Object("s1"));
    struct Case {
        int centre, width;
        QPoint to;
        int expectedCentre, expectedWidth;
    };
    // The horizontal distance changes the width and the vertical one the centre. One pixel right
    // and one up adds 2 to the centre, and to the width 3 at 400 but 10 at 1200, so the width's
    // step grows with the width. The last case moves 80 pixels left only, leaving the centre at
    // 40.
    const Case cases[] = {
        {40, 400, {101, 99}, 42, 403}, {40, 1200, {101, 99}, 42, 1210}, {40, 5, {20, 100}, 40, 1}, // never below 1
    };
    for (const Case& c : cases) {
        // Sets the start values anew for each case, so one drag's result does not carry into the
        // next.
        View().SetWindowLevel(c.centre, c.width, false);
        Drag(Qt::LeftButton, {{100, 100}, c.to}, Qt::ShiftModifier);
        std::int32_t centre = 0, width = 0;
        image->GetWindow(0, centre, width);
        EXPECT_EQ(centre, c.expectedCentre);
        EXPECT_EQ(width, c.expectedWidth);
        EXPECT_EQ(CTool::Instance().GetKind(), kToolSelect); // the previous tool returns
    }
}

// The number of move events counts, not the distance: 30 pixels in one move advance a single
// frame.
TEST_F(ImageView, MiddleDragStepsOneFramePerMove)
{
    Show("m1");
    Drag(Qt::MiddleButton, {{100, 50}, {100, 80}});
    EXPECT_EQ(View().GetShownFrame(), 1);
    std::vector<QPoint> moves;
    // 31 points, of which the first is the press, leave 30 moves: from frame 1 to frame 31.
    for (int y = 80; y <= 110; ++y)
        moves.push_back(QPoint(100, y));
    Drag(Qt::MiddleButton, moves);
    EXPECT_EQ(View().GetShownFrame(), 31);
    EXPECT_EQ(CTool::Instance().GetKind(), kToolSelect);
}

TEST_F(ImageView, CtrlDragPansAndThePreviousToolReturns)
{
    Show("s1");
    View().SetZoom(4.0f, false); // 512 x 512 in a smaller window
    View().SetPanPosition(0.0f, 0.0f, false);
    // A tool other than the default, so returning to it can be told apart from a plain reset to
    // select.
    CTool::Instance().SetState(kToolZoom);
    Drag(Qt::LeftButton, {{200, 150}, {190, 140}}, Qt::ControlModifier);
    // Dragging the image 10 pixels left and up raises the pan by 10 each way, because pan measures
    // how far the window has moved into the image.
    EXPECT_FLOAT_EQ(View().GetPan().x, 10.0f);
    EXPECT_FLOAT_EQ(View().GetPan().y, 10.0f);
    EXPECT_EQ(CTool::Instance().GetKind(), kToolZoom);
}

// A touchpad's rotate gesture turns the image by quarters once the fingers
// are lifted: more than 45 degrees once, more than 180 twice, the way the
// fingers turned. Qt counts a clockwise turn positive (X11 and Wayland pass
// the input driver's clockwise angle on unchanged), so a counter-clockwise
// twist arrives as negative degrees and turns the image left.
TEST_F(ImageView, RotateGestureTurnsTheImageWhenItEnds)
{
    Show("s1");
    const auto gesture = [this](Qt::NativeGestureType type, double value, QPointF delta = QPointF()) {
        const QPointF at(100, 100);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  View().Canvas()->mapToGlobal(at), value, delta);
        QApplication::sendEvent(View().Canvas(), &event);
    };
    struct Case {
        const char* what;
        double clockwise; // degrees the fingers turned, clockwise positive
        int steps;        // rotate events the turn arrives in
        bool x11;         // each step also brings a pan and a zoom event, as Qt's X11 plugin sends a pinch update
        int left, right;
    };
    // Both bounds are exclusive: 45 and 180 give no turn, 46 and 179 give one, 181 gives two.
    const Case cases[] = {
        {"44 ccw", -44, 4, false, 0, 0},
        {"exactly 45 ccw", -45, 4, false, 0, 0},
        {"46 ccw", -46, 4, false, 1, 0},
        {"100 ccw", -100, 4, false, 1, 0},
        {"179 ccw", -179, 4, false, 1, 0},
        {"exactly 180 ccw", -180, 4, false, 0, 0},
        {"181 ccw", -181, 4, false, 2, 0},
        {"200 ccw", -200, 4, false, 2, 0},
        {"100 cw", 100, 4, false, 0, 1},
        {"200 cw", 200, 4, false, 0, 2},
        {"exactly 45 cw", 45, 4, false, 0, 0},
        {"a clockwise twist of 100 on X11", 100, 50, true, 0, 1},
        {"a counter-clockwise twist of 100 on X11", -100, 50, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host->frameCommands.clear();
        gesture(Qt::BeginNativeGesture, 0);
        for (int i = 0; i < c.steps; ++i) {
            if (c.x11)
                gesture(Qt::PanNativeGesture, 0, QPointF(0.25, -0.25));
            // The angle arrives in equal parts that the view must add up: 100 degrees in 50 steps
            // is 2 per event, far below the 45 needed for a turn.
            gesture(Qt::RotateNativeGesture, c.clockwise / c.steps);
            if (c.x11)
                gesture(Qt::ZoomNativeGesture, 0.0005);
        }
        // Nothing may be sent while the fingers are still down, even when the sum is already past
        // a bound.
        EXPECT_TRUE(m_host->frameCommands.empty());
        gesture(Qt::EndNativeGesture, 0);
        const auto count = [this](int id) {
            return std::count(m_host->frameCommands.begin(), m_host->frameCommands.end(), id);
        };
        EXPECT_EQ(count(ID_IMAGE_ROTATE_LEFT), c.left);
        EXPECT_EQ(count(ID_IMAGE_ROTATE_RIGHT), c.right);
        // The total rules out any further command, such as one caused by the pan and zoom events
        // mixed in.
        EXPECT_EQ(int(m_host->frameCommands.size()), c.left + c.right);
    }
}

TEST_F(ImageView, WheelStepsThroughTheSeries)
{
    Show("s1");
    // Eight deltas of -15 add up to -120, one full notch, so the series advances by one image and
    // not by eight.
    for (int i = 0; i < 8; ++i)
        Wheel(QPoint(0, -15)); // a touchpad's small deltas
    EXPECT_EQ(Shown(), QStringLiteral("s2"));
    Wheel(QPoint(0, 120));
    EXPECT_EQ(Shown(), QStringLiteral("s1"));
    // Sent from s1 in the direction that would lead to s2, so an ignored event can be told from a
    // step stopped at the end of the series.
    Wheel(QPoint(0, -120), Qt::ShiftModifier); // Shift+wheel does nothing
    EXPECT_EQ(Shown(), QStringLiteral("s1"));
}

// --- shown object and scroll bar ---------------------------------------------

TEST_F(ImageView, ScrollBarCountsFramesOrSeriesPositions)
{
    QScrollBar* bar = View().verticalScrollBar();
    struct Case {
        const char* object;
        int frame;
        bool enabled;
        int maximum, value;
    };
    // The bar counts from 1: frame index 6 of m1 reads 7 of 40. Where the bar is disabled, maximum
    // and value are not compared and the zeros are only fillers.
    const Case cases[] = {
        {"m1", 6, true, 40, 7},                         // frames of a multi-frame image
        {"s3", 0, true, 4, 3},                          // positions in a single-frame series
        {"x1", 0, false, 0, 0},                         // the series holds a multi-frame image
        {"x2", 2, true, 12, 3}, {"w1", 0, false, 0, 0}, // one image alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        Show(c.object, c.frame);
        EXPECT_EQ(bar->isEnabled(), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(bar->maximum(), c.maximum);
            EXPECT_EQ(bar->value(), c.value);
        }
    }
    // Moving the bar shows that position.
    Show("s1");
    // triggerAction moves the bar as a click on its arrow would, so the view's own handling of the
    // bar is exercised.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Shown(), QStringLiteral("s2"));
    Show("m1", 3);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(View().GetShownFrame(), 4);
}

TEST_F(ImageView, SteppingInASeriesKeepsZoomAndPanLeavingAMultiFrameImageResetsThem)
{
    Show("s1");
    View().SetZoom(4.0f, false);
    View().SetPanPosition(30.0f, 20.0f, false);
    Show("s2");
    EXPECT_FLOAT_EQ(View().m_zoom, 4.0f);
    EXPECT_FLOAT_EQ(View().GetPan().x, 30.0f);
    EXPECT_FALSE(View().m_fitToWindow);
    Show("x2");
    // Setting a zoom switches fitting off, so finding it on again after x1 is shown proves the
    // reset.
    View().SetZoom(4.0f, false);
    Show("x1"); // same series, but from a multi-frame image
    EXPECT_TRUE(View().m_fitToWindow);
    EXPECT_FLOAT_EQ(View().GetPan().x, 0.0f);
}

TEST_F(ImageView, RemovingTheShownObjectEmptiesEvenAHiddenView)
{
    Show("s1");
    m_host->hide();
    // The hint is sent by hand and the object itself stays in the document. Removing s2 must leave
    // the view alone, since it shows s1.
    m_document.Notify(nullptr, HintObjectRemoved, Object("s2"));
    EXPECT_NE(View().GetShownObject(), nullptr);
    m_document.Notify(nullptr, HintObjectRemoved, Object("s1"));
    EXPECT_EQ(View().GetShownObject(), nullptr);
}

// --- cine --------------------------------------------------------------------

TEST_F(ImageView, CineRateFromSliderFrameTimeOrSettings)
{
    Show("m1");
    // 1000 / 15 is about 66.7 ms, which the timer below takes as 66 whole milliseconds.
    EXPECT_EQ(View().CineIntervalNow(), 1000.0 / 15); // no frame time in the file
    ASSERT_TRUE(View().StartCine(false));
    EXPECT_EQ(View().GetCineTimerInterval(), 66);
    // Only the state after the last value is checked: whatever 0 and 101 do, 25 must take effect
    // afterwards, giving 1000 / 25 = 40 ms.
    for (int slider : {0, 101, 25}) {
        m_host->rateSlider = slider;
        View().OnCmdMsg(ID_CINE_FPS_SLIDER);
    }
    EXPECT_EQ(View().GetCineTimerInterval(), 40);
    EXPECT_EQ(m_host->rateText, 25);
    View().OnCineStop();
    EXPECT_FALSE(View().IsCinePlaying());
}

TEST_F(ImageView, CinePlaysFramesOrTheSeriesAndStopsAtTheEndWithoutLoop)
{
    settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    // A single-frame image with target "image" cannot start; with "series" it plays the series.
    animation->SetTarget(settings::TargetImage);
    Show("s1");
    EXPECT_FALSE(View().StartCine(false));
    animation->SetTarget(settings::TargetSeries);
    ASSERT_TRUE(View().StartCine(false));
    // Calls the tick handler directly, so the step does not depend on elapsed time.
    View().OnCineTimer();
    EXPECT_EQ(Shown(), QStringLiteral("s2"));
    View().OnCineStop();

    struct Case {
        bool reverse;
        int from;
        int stopsOn;
    };
    animation->SetTarget(settings::TargetImage);
    animation->SetLoop(false);
    // Each case has two steps left before the end: 37 to 39 forward, 2 to 0 in reverse. The five
    // ticks go past that, so the extra ones must neither wrap round nor move the frame.
    for (const Case& c : {Case{false, 37, 39}, Case{true, 2, 0}}) {
        animation->SetReverse(c.reverse);
        Show("m1", c.from);
        ASSERT_TRUE(View().StartCine(false));
        for (int i = 0; i < 5; ++i)
            View().OnCineTimer();
        EXPECT_EQ(View().GetShownFrame(), c.stopsOn);
        EXPECT_FALSE(View().IsCinePlaying());
    }
    // Without stepping through frames "image" plays without moving.
    animation->SetShowAllFrame(false);
    Show("m1", 5);
    ASSERT_TRUE(View().StartCine(false));
    View().OnCineTimer();
    EXPECT_TRUE(View().IsCinePlaying());
    EXPECT_EQ(View().GetShownFrame(), 5);
    View().OnCineStop();
}

TEST_F(ImageView, CineShowsTheMeasuredRateAndStopsWhenHidden)
{
    Show("m1");
    // Hovering with no button gives the overlay a valid cursor position, which the check during
    // playback then expects to be gone.
    Mouse(QEvent::MouseMove, Qt::NoButton, QPoint(50, 50));
    EXPECT_TRUE(View().OverlayPassOptions().cursorValid);
    ASSERT_TRUE(View().StartCine(false));
    View().OnCineTimer();
    const GraphicsOptions playing = View().OverlayPassOptions();
    EXPECT_FALSE(playing.cursorValid); // no pixel read-out while playing
    EXPECT_EQ(playing.cineFps, View().GetCineMeasuredFps());
    m_host->hide();
    // Playback must have ended by the first tick after hiding, and the overlay must then report a
    // rate of 0.
    View().OnCineTimer();
    EXPECT_FALSE(View().IsCinePlaying());
    EXPECT_EQ(View().OverlayPassOptions().cineFps, 0);
}

TEST_F(ImageView, CineSourceComboSetsTheSharedTargetAndFollowsIt)
{
    m_host->AddToolBarCombos();
    settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    // Cleared first, so the flag checked below can only have been set by the combo's command.
    animation->modified = false;
    m_host->cineSourceCombo->SelectItem(settings::TargetStudy, false);
    EXPECT_TRUE(View().OnCmdMsg(ID_CINE_SOURCE));
    EXPECT_EQ(animation->target, settings::TargetStudy);
    EXPECT_TRUE(animation->modified);

    // Changed elsewhere (the options): the combo shows it at the next refresh.
    animation->SetTarget(settings::TargetImage);
    // Stands in for one round of command updating. The view must enable the command and also bring
    // the combo in line with the shared setting.
    CCommandUI ui(ID_CINE_SOURCE);
    EXPECT_TRUE(View().OnUpdateCmdUI(ui));
    EXPECT_TRUE(ui.Enabled());
    EXPECT_EQ(m_host->cineSourceCombo->GetCurSel(), settings::TargetImage);
}

} // namespace
