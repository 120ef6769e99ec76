// Drawing, picking, moving and editing annotations with the mouse on a real
// image view, and the selection's commands and dialogs.
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/ViewTestHost.h"
#include "tests/import/ImportTestSupport.h"

#include "annotations/AnnotationObject.h"
#include "annotations/MBasePointObject.h"
#include "annotations/MCurveObject.h"
#include "annotations/MTextObject.h"
#include "annotations/QVFactory.h"
#include "annotations/ui/AnnotationPropertiesDialogs.h"
#include "annotations/ui/ColorButton.h"
#include "annotations/ui/SpineLabelDialog.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "tools/AnnotationHost.h"
#include "tools/AnnotationStates.h"
#include "tools/Selection.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Counts the document's hints.
class CHintCounter final : public CObserver
{
public:
    void Update(IObserver*, unsigned hint, void*) override { ++hints[hint]; }
    std::map<unsigned, int> hints;
};

// Answers the calibration with fixed values.
class CFixedCalibration final : public ICalibrationPrompt
{
public:
    // Fills in the request whatever it is going to answer: 1 accepts the calibration, 2 cancels
    // it. The fields are read at the time of the call, so a test can change them between two
    // gestures.
    int Ask(CalibrationRequest& request) override
    {
        shownLength = request.length;
        request.value = value;
        request.unit = unit;
        request.reset = false;
        return answer;
    }
    int answer = 1;
    double value = 10.0;
    int unit = 0;
    float shownLength = -1.0f;
};

// Series A: a1..a3, single frames of 128 x 128 at 1 mm. Series D: d1..d3,
// two frames each.
class AnnotationEditing : public ::testing::Test
{
protected:
    // Writes the six files once for the whole suite. The tests load them into a document of their
    // own and change annotations only in memory.
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("annotationediting"));
        auto add = [](const char* name, int series, int instance, int frames) {
            CtFileFields image;
            // The series number is part of the UID, so files given the same number form one
            // series; calibration and duplication act on that grouping.
            image.seriesUid = "1.2.826.0.1.3680043.2.1143.22." + std::to_string(series);
            image.seriesNumber = series;
            image.instanceNumber = instance;
            image.rows = 128;
            image.columns = 128;
            image.frames = frames;
            // At 1 mm per pixel a length in image points is also its length in millimetres, which
            // keeps the expected values easy to work out.
            image.pixelSpacing = "1\\1";
            // ASSERT_TRUE returns from the lambda only, so after a failed write the loop still
            // goes on to the next file.
            ASSERT_TRUE(WriteCtFile(folder + QString::fromLatin1(name) + QStringLiteral(".dcm"), image));
        };
        for (int i = 1; i <= 3; ++i) {
            add(("a" + std::to_string(i)).c_str(), 1, i, 1);
            add(("d" + std::to_string(i)).c_str(), 2, i, 2);
        }
    }

    // Sets up in dependency order: settings, the six loaded objects, the view on the document,
    // then the hooks that stand between the tools and the user. Show comes last because it needs
    // both the object map and the view.
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        ASSERT_TRUE(LoadTestFolder(document, folder, 6));
        const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
        // The key is the file name up to its first dot, so "a1.dcm" is found as "a1". The pointers
        // are borrowed from the document and hold only as long as it keeps its objects.
        for (CDicomObject* object : AllObjects(*container))
            objects[object->GetFileName().section('.', 0, 0).toStdString()] = object;
        host = std::make_unique<CViewTestHost>(&document, 1, 1);
        host->resize(420, 300);
        host->show();
        QApplication::processEvents();
        document.Attach(&counter);
        // The selection asks this query for Ctrl and does not go by the modifiers of the mouse
        // event, so tests set ctrlHeld for it. The lambda captures the fixture and must be removed
        // before the fixture goes.
        SetKeyboardModifiersQuery([this] { return ctrlHeld ? Qt::ControlModifier : Qt::NoModifier; });
        SetCalibrationPrompt(&calibration);
        // The clipboard outlives a test, so a copy left by an earlier one could otherwise be
        // pasted here.
        AnnotationClipboard().clear();
        Show("a1");
    }
    // The tool, the calibration prompt and the modifier query outlive the fixture, so whatever
    // refers to its members is taken back first. The tool is reset while the view still exists, as
    // a gesture may be under way on it.
    void TearDown() override
    {
        CTool::Instance().SetState(kToolSelect);
        SetCalibrationPrompt(nullptr);
        SetKeyboardModifiersQuery(nullptr);
        // The counter is declared after the document and so is destroyed before it; detaching
        // keeps the document from notifying an object that is gone.
        counter.DetachFromSubject();
        host.reset();
        settings::GetSettingsManager().ResetToDefaults();
    }

    CQuorvantisView& View() { return *host->View(); }
    CDCMImageObject* Image(const char* name) { return dynamic_cast<CDCMImageObject*>(objects.at(name)); }
    void Show(const char* name, int frame = 0)
    {
        // The order counts: the object is set, its loader awaited, and only then is a frame
        // picked. The zoom comes after activation so that nothing before it decides the scale the
        // coordinates rely on.
        View().SetObject(objects.at(name), false);
        Image(name)->WaitForLoader();
        View().ShowFrame(frame, false);
        View().OnActivateView(true);
        // Two client pixels per image pixel, whatever the window.
        View().SetZoom(2.0f, false);
        QApplication::processEvents();
    }
    // Client pixel of an image point, and back as the view maps a click.
    QPoint Client(float x, float y)
    {
        // Rounds to the nearest client pixel. At zoom 2 that moves a point by at most a quarter of
        // an image pixel, and 10 image pixels span 20 client pixels.
        FloatPoint p{x, y};
        View().ImageToTarget(p);
        return QPoint(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    }
    FloatPoint At(QPoint client)
    {
        FloatPoint p{static_cast<float>(client.x()), static_cast<float>(client.y())};
        View().TargetToImage(p);
        return p;
    }

    // Builds the event as Qt would: a move names no button of its own but reports the held one,
    // and a release reports none held. A move with Qt::NoButton is therefore plain hovering.
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(at), QPointF(View().Canvas()->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        // sendEvent delivers at once, so the gesture's effect can be checked on the next line
        // without running the event loop.
        QApplication::sendEvent(View().Canvas(), &event);
    }
    // Presses at the first point, moves through the others and releases at the last: {a, b, c}
    // gives press a, move b, move c, release c. The list must hold at least one point; a single
    // one gives a press and release without a move, which is how Click works.
    void Drag(std::vector<QPoint> points, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonPress, button, points.front(), modifiers);
        for (std::size_t i = 1; i < points.size(); ++i)
            Mouse(QEvent::MouseMove, button, points[i], modifiers);
        Mouse(QEvent::MouseButtonRelease, button, points.back(), modifiers);
    }
    void Click(QPoint at, Qt::KeyboardModifiers modifiers = {}) { Drag({at}, modifiers); }
    // Goes to the view, not to its canvas as the mouse events do, and sends the press only.
    void Key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&View(), &press);
    }
    // Runs `act` on the next modal dialog (its template id and the dialog),
    // then closes it with Cancel unless `act` ended it.
    void OnNextDialog(std::function<void(int, CTemplateDialog&)> act)
    {
        // A zero timer fires once an event loop runs, here the one of the modal dialog, so this
        // has to be called before the action that opens it. If no template dialog is up by then,
        // `act` is not called and the test sees its variables unchanged.
        QTimer::singleShot(0, [act] {
            auto* dialog = dynamic_cast<CTemplateDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            act(dialog->TemplateId(), *dialog);
            // A dialog left open would keep its modal loop running, and the call that opened it
            // would not return.
            if (dialog->isVisible())
                dialog->EndDialog(IDCANCEL);
        });
    }

    // Returns a snapshot in stored order. It shares ownership, so its entries stay valid after the
    // image's list is cleared; a frame without a collection gives an empty result.
    std::vector<std::shared_ptr<CAnnotationObject>> FrameAnnotations(const char* name, int frame = 0)
    {
        std::vector<std::shared_ptr<CAnnotationObject>> out;
        if (const AnnotationCollection* items = Image(name)->GetFrameAnnotations(static_cast<std::uint32_t>(frame)))
            for (const auto& item : *items)
                out.push_back(std::dynamic_pointer_cast<CAnnotationObject>(item));
        return out;
    }
    // An annotation of the type on the shown frame, rectangle in image points.
    std::shared_ptr<CAnnotationObject> Place(std::int32_t type, FloatRect r)
    {
        // Puts the annotation straight into the frame's list, past the tools and the selection, so
        // a test has to select it itself. Recalculate runs last because it needs the owner and the
        // rectangle.
        auto annotation = CQVFactory::Create(type);
        annotation->SetOwner(View().GetImageObject(), View().GetShownFrame());
        annotation->SetRect(r);
        View().GetImageObject()->annotations[View().GetShownFrame()].push_back(annotation);
        annotation->Recalculate(false);
        return annotation;
    }
    const AnnotationList& Selected() { return View().GetSelection().GetAnnotations(); }
    // A hint that has not arrived reads as 0, since the map's operator[] creates a missing entry
    // with that value.
    int Hints(unsigned hint) { return counter.hints[hint]; }

    // Static because SetUpTestSuite fills it before any fixture object exists.
    static inline QString folder;
    CQuorvantisDoc document;
    std::unique_ptr<CViewTestHost> host;
    std::map<std::string, CDicomObject*> objects;
    CHintCounter counter;
    CFixedCalibration calibration;
    bool ctrlHeld = false;
};

// --- creation ----------------------------------------------------------------------

TEST_F(AnnotationEditing, EveryDragKindCreatesOneSelectedAnnotationWithItsText)
{
    struct Case {
        int kind;
        std::int32_t type;
        std::vector<QPoint> gesture; // one drag; empty: angle-like clicks below
    };
    // The box gestures run from a to b, image points (20,20) to (60,50); only the free-hand line
    // goes on through c and d.
    const QPoint a = Client(20, 20), b = Client(60, 50), c = Client(90, 20), d = Client(30, 90);
    const Case cases[] = {
        {kToolRectangle, kAnnotationRectangle, {a, b}}, {kToolEllipse, kAnnotationEllipse, {a, b}},
        {kToolDistance, kAnnotationDistance, {a, b}},   {kToolArrow, kAnnotationArrow, {a, b}},
        {kToolHideArea, kAnnotationHideArea, {a, b}},   {kToolFreeHand, kAnnotationFreeHand, {a, b, c, d}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // Emptied for each kind, so that the size of 1 below counts this gesture's annotation
        // alone.
        Image("a1")->annotations.clear();
        CTool::Instance().SetState(k.kind);
        Drag(k.gesture);
        const auto made = FrameAnnotations("a1");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->GetTypeId(), k.type);
        ASSERT_EQ(Selected().size(), 1u);
        EXPECT_EQ(Selected()[0], made[0]);
        // Measurements show their values; arrows, hidden areas and free hand lines only a name.
        const bool measured =
            k.type == kAnnotationRectangle || k.type == kAnnotationEllipse || k.type == kAnnotationDistance;
        EXPECT_EQ(made[0]->GetText().isEmpty(), !measured);
        EXPECT_EQ(CTool::Instance().GetKind(), k.kind) << "the tool stays for the next one";
    }
}

// These kinds need more than one gesture, so the tool has to keep its unfinished annotation
// between a release and the next press.
TEST_F(AnnotationEditing, AnglesCobbAnglesAndCurvesFromClicks)
{
    // The angle's corner is p1: one leg runs 40 points left to p0 and the other 40 points up to
    // p2. The legs are perpendicular, hence the text starting with 90.
    const QPoint p0 = Client(20, 60), p1 = Client(60, 60), p2 = Client(60, 20), p3 = Client(30, 90);
    CTool::Instance().SetState(kToolAngle);
    Drag({p0, p1});
    // No button is held here: between the first leg and the closing click the mouse only hovers.
    Mouse(QEvent::MouseMove, Qt::NoButton, p2);
    Click(p2);
    auto made = FrameAnnotations("a1");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetTypeId(), kAnnotationAngle);
    EXPECT_TRUE(made[0]->GetText().startsWith(QStringLiteral("90"))) << made[0]->GetText().toStdString();
    EXPECT_EQ(Selected().front(), made[0]);

    Image("a1")->annotations.clear();
    CTool::Instance().SetState(kToolCobbAngle);
    Drag({p0, p1});
    // A Cobb angle takes two separate lines, one per drag, yet both drags must end up in a single
    // annotation.
    Drag({p2, p3});
    made = FrameAnnotations("a1");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetTypeId(), kAnnotationCobbAngle);
    EXPECT_FALSE(made[0]->GetText().isEmpty());

    // A curve: clicks add points, a double click finishes; 'l' closes it.
    for (int kind : {kToolOpenCurve, kToolClosedCurve}) {
        Image("a1")->annotations.clear();
        CTool::Instance().SetState(kind);
        Click(p0);
        Click(p1);
        Click(p2);
        // Three clicks alone leave the curve open for more points; the tool stays busy until the
        // double click.
        EXPECT_TRUE(CTool::Instance().IsBusy());
        // Qt delivers a double click as press, release, then this event. The Click(p2) above has
        // already supplied the first two.
        Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, p2);
        made = FrameAnnotations("a1");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->GetTypeId(), kind == kToolOpenCurve ? kAnnotationOpenCurve : kAnnotationClosedCurve);
        EXPECT_EQ(Selected().front(), made[0]);
        EXPECT_FALSE(CTool::Instance().IsBusy());
    }
}

TEST_F(AnnotationEditing, DegenerateGesturesCreateNothing)
{
    const QPoint p = Client(40, 40);
    struct Case {
        const char* what;
        int kind;
        std::vector<QPoint> gesture;
        std::size_t expected;
    };
    // A box needs an extent in at least one direction: {p, p} has none and is dropped, while
    // (40,40) to (70,40) is 30 wide and 0 high and stays. An angle or free-hand line needs more
    // than one click in place.
    const Case cases[] = {
        {"zero box", kToolRectangle, {p, p}, 0},
        {"zero-height rectangle stays", kToolRectangle, {p, Client(70, 40)}, 1},
        {"one angle click", kToolAngle, {p}, 0},
        {"free-hand click without movement", kToolFreeHand, {p}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image("a1")->annotations.clear();
        CTool::Instance().SetState(c.kind);
        Drag(c.gesture);
        EXPECT_EQ(FrameAnnotations("a1").size(), c.expected);
        // A dropped gesture must also leave the tool idle, or the next press would be taken as its
        // continuation.
        EXPECT_FALSE(CTool::Instance().IsBusy());
    }
}

TEST_F(AnnotationEditing, ShiftMakesSquaresAndStraightLines)
{
    // Shift held once the drag runs (a Shift press is the window tool's).
    auto shiftDrag = [this](QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, Qt::LeftButton, from);
        Mouse(QEvent::MouseMove, Qt::LeftButton, to, Qt::ShiftModifier);
        Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, to, Qt::ShiftModifier);
    };
    CTool::Instance().SetState(kToolRectangle);
    shiftDrag(Client(20, 20), Client(60, 30));
    // The drag spans 40 by 10, so the square takes 10 for both sides and runs from (20,20) to
    // (30,30).
    FloatRect r = FrameAnnotations("a1").at(0)->GetRect();
    EXPECT_FLOAT_EQ(std::fabs(r.right - r.left), 10.0f) << "the smaller extent";
    EXPECT_FLOAT_EQ(std::fabs(r.bottom - r.top), 10.0f);
    EXPECT_GT(r.right, r.left) << "toward the mouse";

    Image("a1")->annotations.clear();
    CTool::Instance().SetState(kToolDistance);
    shiftDrag(Client(20, 20), Client(50, 50));
    // Both extents are 30, so neither direction wins; the line keeps x at 20 and ends at y = 50.
    r = FrameAnnotations("a1").at(0)->GetRect();
    EXPECT_FLOAT_EQ(r.right, r.left) << "an exact diagonal goes vertical";
    EXPECT_FLOAT_EQ(r.bottom, 50.0f);
}

// What a tool change does depends on the gesture: a curve of two clicked points is already usable
// and is kept, whereas a box whose button is still down is discarded.
TEST_F(AnnotationEditing, SwitchingToolsKeepsAStartedCurveAndDropsADraggedBox)
{
    CTool::Instance().SetState(kToolOpenCurve);
    Click(Client(20, 20));
    Click(Client(60, 40));
    CTool::Instance().SetState(kToolRectangle);
    ASSERT_EQ(FrameAnnotations("a1").size(), 1u);
    EXPECT_EQ(FrameAnnotations("a1")[0]->GetTypeId(), kAnnotationOpenCurve);

    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Client(20, 20));
    Mouse(QEvent::MouseMove, Qt::LeftButton, Client(60, 60));
    CTool::Instance().SetState(kToolEllipse);
    // This release arrives under the ellipse tool, which saw no press, and must not create
    // anything. The one annotation left is the curve from above.
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Client(60, 60));
    EXPECT_EQ(FrameAnnotations("a1").size(), 1u) << "the rectangle under way is dropped";
}

TEST_F(AnnotationEditing, TextClickCreatesABoxAndOpensItsDialog)
{
    int opened = 0;
    // Queued before the click, because the click opens the dialog and does not return until it is
    // closed.
    OnNextDialog([&opened](int id, CTemplateDialog&) { opened = id; });
    CTool::Instance().SetState(kToolText);
    Click(Client(30, 30));
    EXPECT_EQ(opened, IDD_TEXT_ROI_PROPERTIES);
    const auto made = FrameAnnotations("a1");
    // The dialog was ended with Cancel, and still the box remains, with its default text and
    // selected.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->IsTextBox());
    EXPECT_EQ(made[0]->comment, DefaultTextBoxText());
    EXPECT_EQ(Selected().front(), made[0]);
}

TEST_F(AnnotationEditing, SpineLabelsRepeatAtTheEndAndARightClickEndsTheTool)
{
    // Labels count from C1 as 0: C1 to C7 are 0 to 6, T1 to T12 are 7 to 18, L1 to L5 are 19 to 23
    // and S1 to S5 are 24 to 28. Descending from 28 there is no further label, so the second click
    // repeats S5.
    CSpineLabelState::Instance().SetStart(28, false); // S5, descending
    CTool::Instance().SetState(kToolSpineLabel);
    Click(Client(30, 30));
    Click(Client(30, 60));
    const auto made = FrameAnnotations("a1");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->comment, QStringLiteral("S5"));
    EXPECT_EQ(made[1]->comment, QStringLiteral("S5"));
    EXPECT_EQ(Selected().front(), made[1]);
    Drag({Client(90, 90)}, {}, Qt::RightButton);
    EXPECT_EQ(CTool::Instance().GetKind(), kToolSelect);
}

TEST_F(AnnotationEditing, CalibrationAppliesToTheSeriesOnlyWithAUsableScale)
{
    const auto spacing = [this](const char* name) { return Image(name)->GetPixelSpacing(nullptr).first; };
    // A 20-pixel line; 10 mm entered.
    CTool::Instance().SetState(kToolCalibrate);
    // 10 mm over 20 pixels gives 10 / 20 = 0.5 mm per pixel. Checking a3 as well shows that images
    // not on screen take the new spacing.
    Drag({Client(20, 20), Client(40, 20)});
    EXPECT_FLOAT_EQ(spacing("a1"), 0.5f);
    EXPECT_FLOAT_EQ(spacing("a3"), 0.5f) << "the whole series";
    EXPECT_EQ(CTool::Instance().GetKind(), kToolSelect);
    EXPECT_TRUE(FrameAnnotations("a1").empty()) << "the line is never added";

    struct Case {
        const char* what;
        double value;
        int unit;
        int answer;
        QPoint to;
    };
    // Each entry would make the scale meaningless or has no consent. A zero-length line would mean
    // dividing by zero, and NaN needs a test of its own because comparisons such as value <= 0 are
    // false for it.
    const Case refused[] = {
        {"cancel", 10.0, 0, 2, Client(40, 20)},       {"zero value", 0.0, 0, 1, Client(40, 20)},
        {"negative", -5.0, 0, 1, Client(40, 20)},     {"NaN", std::nan(""), 0, 1, Client(40, 20)},
        {"unknown unit", 10.0, 3, 1, Client(40, 20)}, {"zero-length line", 10.0, 0, 1, Client(20, 20)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        calibration.value = c.value;
        calibration.unit = c.unit;
        calibration.answer = c.answer;
        // Set again for each case, because the calibration tool returns to selecting after one
        // line, whether or not the scale was accepted.
        CTool::Instance().SetState(kToolCalibrate);
        Drag({Client(20, 20), c.to});
        EXPECT_FLOAT_EQ(spacing("a1"), 0.5f);
        EXPECT_TRUE(std::isfinite(spacing("a2")));
        EXPECT_EQ(CTool::Instance().GetKind(), kToolSelect);
    }
}

// --- selection ---------------------------------------------------------------------

TEST_F(AnnotationEditing, ClicksSelectCtrlTogglesAndEmptySpaceSendsNothingWhenEmpty)
{
    auto left = Place(kAnnotationRectangle, {10, 10, 30, 30});
    auto right = Place(kAnnotationRectangle, {60, 10, 80, 30});
    // The selection is already empty, so clearing it changes nothing and observers must not be
    // told.
    Click(Client(90, 90));
    EXPECT_EQ(Hints(HintSelectionChanged), 0);

    Click(Client(20, 20));
    EXPECT_EQ(Selected(), AnnotationList{left});
    // From here a click toggles: an unselected annotation is appended, so the list follows the
    // order of the clicks, and a selected one is taken out.
    ctrlHeld = true;
    Click(Client(70, 20));
    EXPECT_EQ(Selected(), (AnnotationList{left, right}));
    Click(Client(20, 20));
    EXPECT_EQ(Selected(), AnnotationList{right});
    // Three changes so far: left selected, right added, left removed. The plain click on empty
    // space below makes the fourth.
    EXPECT_EQ(Hints(HintSelectionChanged), 3);
    ctrlHeld = false;
    Click(Client(90, 90));
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Hints(HintSelectionChanged), 4);
}

TEST_F(AnnotationEditing, RubberBandsSelectWhatLiesInsideEitherWay)
{
    // The band covers 10 to 35 in both directions. This box at 15 to 25 lies wholly within it; the
    // next one reaches x = 45 and y = 5, and overlapping is not enough.
    auto inside = Place(kAnnotationRectangle, {15, 15, 25, 25});
    Place(kAnnotationRectangle, {30, 5, 45, 15}); // crosses the band's right edge
    struct Case {
        QPoint from, to;
    };
    for (const Case& c : {Case{Client(10, 10), Client(35, 35)}, Case{Client(35, 35), Client(10, 10)}}) {
        // Clears what the previous direction selected, so that the result comes from this band
        // alone.
        View().GetSelection().RemoveAll(0);
        // Both starting corners lie on empty space; a press on an annotation would act on it and
        // not open a band.
        Drag({c.from, Client(20, 30), c.to});
        EXPECT_EQ(Selected(), AnnotationList{inside});
    }
    // Escape drops the band: nothing selected.
    View().GetSelection().RemoveAll(0);
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Client(10, 10));
    Mouse(QEvent::MouseMove, Qt::LeftButton, Client(35, 35));
    Key(Qt::Key_Escape);
    // The release still arrives after Escape, as the user's button is down until then, and must
    // not apply the dropped band.
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Client(35, 35));
    EXPECT_TRUE(Selected().empty());
}

TEST_F(AnnotationEditing, DragsMoveAndResizeTheSelectedAnnotation)
{
    auto box = Place(kAnnotationRectangle, {20, 20, 40, 40});
    Click(Client(30, 30));
    ASSERT_EQ(Selected(), AnnotationList{box});
    // The bottom-right handle.
    Drag({Client(40, 40), Client(50, 45), Client(60, 50)});
    // The handle went from (40,40) to (60,50), so only the right and bottom edges follow; the left
    // edge stays at 20.
    FloatRect r = box->GetRect();
    EXPECT_FLOAT_EQ(r.right, 60.0f);
    EXPECT_FLOAT_EQ(r.bottom, 50.0f);
    EXPECT_FLOAT_EQ(r.left, 20.0f);

    // A move, ended by Escape: it stays where it was dragged to.
    const int styles = Hints(HintAnnotationStyleChanged);
    // The press is inside the box and away from its handles, so this drag moves it. The two steps
    // add up to 10 points to the right.
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Client(30, 30));
    Mouse(QEvent::MouseMove, Qt::LeftButton, Client(35, 30));
    Mouse(QEvent::MouseMove, Qt::LeftButton, Client(40, 30));
    const unsigned blocked = 0xE122; // edit copy
    CCommandUI ui(static_cast<int>(blocked));
    EXPECT_TRUE(View().OnUpdateCmdUI(ui));
    EXPECT_FALSE(ui.Enabled()) << "edit commands wait for the gesture";
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    // A new event counts as accepted, so it is ignored first; only then does isAccepted() prove
    // that the view claimed the key. Qt sends ShortcutOverride before it matches shortcuts, and
    // accepting it makes the key arrive as an ordinary press.
    shortcut.ignore();
    QApplication::sendEvent(&View(), &shortcut);
    EXPECT_TRUE(shortcut.isAccepted()) << "Escape is the move's, not the window's select tool";
    Key(Qt::Key_Escape);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Client(40, 30));
    r = box->GetRect();
    // 20 + 10 = 30: Escape ends the move without undoing it. Observers are told once, and the
    // release that follows must not tell them again.
    EXPECT_FLOAT_EQ(r.left, 30.0f);
    EXPECT_EQ(Hints(HintAnnotationStyleChanged), styles + 1);
    EXPECT_EQ(CTool::Instance().step, 0);
}

TEST_F(AnnotationEditing, AClickOnASelectedCurveInsertsAPoint)
{
    auto curve = std::dynamic_pointer_cast<CMCurveObject>(CQVFactory::Create(kAnnotationOpenCurve));
    // The owner frame has to match the list the curve is put in, here frame 0.
    curve->SetOwner(View().GetImageObject(), 0);
    curve->AddPoint({20, 50});
    curve->AddPoint({80, 50});
    curve->Recalculate(false);
    View().GetImageObject()->annotations[0].push_back(curve);
    // (50,50) is the middle of the segment from (20,50) to (80,50), far from both end points, so
    // the click hits the line and not one of its points.
    Click(Client(50, 50));
    EXPECT_EQ(curve->GetPointCount(), 2u) << "the first click only selects";
    Click(Client(50, 50));
    EXPECT_EQ(curve->GetPointCount(), 3u);
}

// --- commands ----------------------------------------------------------------------

TEST_F(AnnotationEditing, DuplicateCopiesIntoEveryFrameOfTheSeries)
{
    Show("d1");
    auto first = Place(kAnnotationRectangle, {10, 10, 20, 20});
    auto second = Place(kAnnotationDistance, {30, 30, 50, 40});
    View().GetSelection().Add(first, kSelectAddAbsent);
    View().GetSelection().Add(second, kSelectAddAbsent);
    ASSERT_TRUE(View().OnCmdMsg(ID_ANNOTATION_DUPLICATE));
    // Index 0 counts rectangles and index 1 distances; the two originals are left out by comparing
    // pointers.
    int copies[2] = {0, 0};
    for (const char* name : {"d1", "d2", "d3"})
        for (int frame = 0; frame < 2; ++frame)
            for (const auto& a : FrameAnnotations(name, frame))
                if (a != first && a != second)
                    ++copies[a->GetTypeId() == kAnnotationRectangle ? 0 : 1];
    // Three images of two frames make six frames. The one holding the original gets no copy, which
    // leaves five for each annotation.
    EXPECT_EQ(copies[0], 5);
    EXPECT_EQ(copies[1], 5);
    EXPECT_EQ(Selected(), (AnnotationList{first, second}));
}

TEST_F(AnnotationEditing, ClipboardThicknessAndCalibrateCommands)
{
    // Asks with a fresh CCommandUI each time, so the answer of one query cannot carry over into
    // the next.
    auto enabled = [this](int id) {
        CCommandUI ui(id);
        View().OnUpdateCmdUI(ui);
        return ui.Enabled();
    };
    auto box = Place(kAnnotationRectangle, {10, 10, 20, 20});
    View().GetSelection().Add(box, kSelectReplace);
    View().OnCmdMsg(ID_ANNOTATION_COPY);
    // The clipboard keeps its content after a paste: the original and two pastes make three, and
    // the last two must be separate objects.
    View().OnCmdMsg(ID_ANNOTATION_PASTE);
    View().OnCmdMsg(ID_ANNOTATION_PASTE);
    EXPECT_EQ(FrameAnnotations("a1").size(), 3u) << "two independent copies";
    EXPECT_NE(FrameAnnotations("a1")[1], FrameAnnotations("a1")[2]);

    Show("a2");
    // Copying from a frame without annotations replaces the rectangle copied before, so nothing is
    // left to paste.
    View().OnCmdMsg(ID_ANNOTATION_COPY_ALL);
    EXPECT_FALSE(enabled(ID_ANNOTATION_PASTE)) << "copy all of an empty frame";
    Show("a1");

    box->SetThickness(1.5f);
    // Replacing makes the box the sole selection, whatever switching images has left selected.
    View().GetSelection().Add(box, kSelectReplace);
    View().OnCmdMsg(ID_ANNOTATION_DECREASE_THICKNESS);
    EXPECT_FLOAT_EQ(box->GetThickness(), 1.0f);

    // Calibration needs exactly one line. A rectangle has no single length to go by, one arrow
    // does, and an arrow together with a distance leaves open which of them is meant.
    EXPECT_FALSE(enabled(ID_ANNOTATION_CALIBRATE)) << "a rectangle";
    auto arrow = Place(kAnnotationArrow, {30, 30, 50, 30});
    View().GetSelection().Add(arrow, kSelectReplace);
    EXPECT_TRUE(enabled(ID_ANNOTATION_CALIBRATE));
    View().GetSelection().Add(Place(kAnnotationDistance, {30, 40, 50, 40}), kSelectAddAbsent);
    EXPECT_FALSE(enabled(ID_ANNOTATION_CALIBRATE)) << "two lines";
}

TEST_F(AnnotationEditing, TheAnnotationMenuListsItsCommandsInOrder)
{
    // The caller owns the menu that is built, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(View().BuildAnnotationMenu());
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The & marks the mnemonic letter and is part of the compared text, so a changed shortcut
    // letter fails the test as well.
    EXPECT_EQ(texts.join(QLatin1Char('|')),
              QStringLiteral("C&ut|&Copy|&Paste|&Delete|-|Ca&librate|-|Duplicate in all &images of the series|-|"
                             "I&ncrease thickness|Decrease &thickness|Incr&ease font size|Decre&ase font size|-|"
                             "P&roperties"));
}

// --- dialogs -----------------------------------------------------------------------

TEST_F(AnnotationEditing, PropertiesEditEveryAnnotationAndCancelRestoresEach)
{
    // The two annotations differ in name, thickness and colour, so restoring both from a single
    // saved state would show at the end.
    auto a = Place(kAnnotationRectangle, {10, 10, 20, 20});
    auto b = Place(kAnnotationEllipse, {30, 30, 50, 50});
    a->name = QStringLiteral("first");
    b->SetThickness(4.0f);
    b->SetColor(0x0000FF);
    int changes = 0;
    CRoiProperties dialog({a, b}, &View(), [&changes] { ++changes; });
    // Create builds and fills the controls without entering a modal loop, so the test can drive
    // them directly. The name shown is that of the first annotation.
    dialog.Create();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_ANNOTATION_NAME), QStringLiteral("first"));
    EXPECT_EQ(changes, 0) << "filling the controls edits nothing";

    // This is the text shown for an annotation without a name; writing it back would turn the
    // placeholder into a real name. One more character makes it an ordinary name, which goes to
    // both.
    dialog.SetDlgItemText(IDC_ANNOTATION_NAME, QStringLiteral("Unnamed"));
    EXPECT_EQ(b->name, QString()) << "the placeholder names nothing";
    dialog.SetDlgItemText(IDC_ANNOTATION_NAME, QStringLiteral("Unnamed2"));
    EXPECT_EQ(a->name, QStringLiteral("Unnamed2"));
    EXPECT_EQ(b->name, QStringLiteral("Unnamed2"));
    // QSlider clamps setValue to its range. Lowering the minimum lets 5 through, and the
    // annotation is then expected to hold 7.
    dialog.Item<QSlider>(IDC_ANNOTATION_OPACITY)->setMinimum(0);
    dialog.Item<QSlider>(IDC_ANNOTATION_OPACITY)->setValue(5);
    EXPECT_EQ(a->GetOpacity(), 7);
    dialog.Item<QSlider>(IDC_ANNOTATION_THICKNESS)->setValue(9);
    EXPECT_FLOAT_EQ(b->GetThickness(), 9.0f);
    dialog.Item<QPlainTextEdit>(IDC_ANNOTATION_COMMENT)->setPlainText(QStringLiteral("note"));
    dialog.Item<CColorButton>(IDC_ANNOTATION_COLOR)->ChooseColor(0x00FF00);
    EXPECT_EQ(a->GetColor(), 0x00FF00u);
    EXPECT_GT(changes, 0);

    // The cast reaches reject() through QDialog, where it is public, whatever access the derived
    // class gives it; the call is virtual, so the dialog's own handling still runs.
    static_cast<QDialog&>(dialog).reject();
    // Every edit was already written to the annotations while the dialog was open, so Cancel has
    // to put back the earlier values of each one separately.
    EXPECT_EQ(a->name, QStringLiteral("first"));
    EXPECT_EQ(b->name, QString());
    EXPECT_FLOAT_EQ(b->GetThickness(), 4.0f);
    EXPECT_EQ(b->GetColor(), 0x0000FFu);
    EXPECT_EQ(a->GetOpacity(), 255);
    EXPECT_EQ(a->comment, QString());
}

// The style dialogs offer a close button only, and each slider shows its
// value beside it while it moves.
TEST_F(AnnotationEditing, PropertiesDialogsShowTheSliderValuesAndOnlyACloseButton)
{
    auto a = Place(kAnnotationRectangle, {10, 10, 20, 20});
    a->SetThickness(3.0f);
    a->SetOpacity(255);
    auto text = Place(kAnnotationText, {10, 10, 60, 30});
    CRoiProperties measure({a}, &View(), [] {});
    CTextRoiProperties textDialog({text}, &View(), [] {});
    // Opacity runs to 255 and is shown as a percentage: 128 / 255 is 50.2, shown as 50%, and 255
    // is 100%. Thickness and text size are shown as they are.
    struct Case {
        CTemplateDialog* dialog;
        int slider;
        int value;
        const char* shown;
    } cases[] = {
        {&measure, IDC_ANNOTATION_THICKNESS, 7, "7"},
        {&measure, IDC_ANNOTATION_OPACITY, 128, "50%"},
        {&textDialog, IDC_TEXT_ANNOTATION_SIZE, 20, "20"},
        {&textDialog, IDC_TEXT_ANNOTATION_OPACITY, 255, "100%"},
    };
    measure.Create();
    textDialog.Create();
    for (CTemplateDialog* dialog :
         {static_cast<CTemplateDialog*>(&measure), static_cast<CTemplateDialog*>(&textDialog)}) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    }
    // Read before any slider is moved: the label must already show the thickness of 3 that the
    // annotation brought along.
    EXPECT_EQ(measure.findChild<QLabel*>(QStringLiteral("sliderValue%1").arg(IDC_ANNOTATION_THICKNESS))->text(),
              QStringLiteral("3"));
    for (const Case& c : cases) {
        auto* slider = c.dialog->Item<QSlider>(c.slider);
        ASSERT_TRUE(slider) << c.slider;
        // Setting the value in code emits the same valueChanged signal as dragging does, so the
        // label has to follow it.
        slider->setValue(c.value);
        auto* label = c.dialog->findChild<QLabel*>(QStringLiteral("sliderValue%1").arg(c.slider));
        ASSERT_TRUE(label) << c.slider;
        EXPECT_EQ(label->text(), QString::fromLatin1(c.shown)) << c.slider;
        // Beside the slider, not over it, and inside the dialog.
        EXPECT_LE(slider->geometry().right(), label->geometry().left()) << c.slider;
        EXPECT_LE(label->geometry().right(), c.dialog->width()) << c.slider;
    }
    static_cast<QDialog&>(measure).reject();
    static_cast<QDialog&>(textDialog).reject();
}

// The size slider sets the thickness of whatever is selected, for a text box as well as a
// rectangle, whereas the text field applies to text boxes alone.
TEST_F(AnnotationEditing, TextDialogSizesEverythingButWritesOnlyTextBoxes)
{
    auto text = Place(kAnnotationText, {10, 10, 60, 30});
    auto box = Place(kAnnotationRectangle, {30, 30, 50, 50});
    // Copied before the dialog opens, since the size slider changes the live format and the old
    // height is needed for comparison after Cancel.
    const auto format = std::dynamic_pointer_cast<CMTextObject>(text)->charFormat;
    CTextRoiProperties dialog({text, box}, &View(), [] {});
    dialog.Create();
    dialog.Item<QSlider>(IDC_TEXT_ANNOTATION_SIZE)->setValue(20);
    EXPECT_FLOAT_EQ(box->GetThickness(), 20.0f);
    EXPECT_FLOAT_EQ(text->GetThickness(), 20.0f);
    dialog.Item<QPlainTextEdit>(IDC_TEXT_ANNOTATION_TEXT)->setPlainText(QStringLiteral("hello"));
    EXPECT_EQ(text->comment, QStringLiteral("hello"));
    EXPECT_EQ(box->comment, QString());
    static_cast<QDialog&>(dialog).reject();
    EXPECT_EQ(std::dynamic_pointer_cast<CMTextObject>(text)->charFormat.yHeight, format.yHeight);
    // The rectangle was given no thickness by this test, so Cancel brings back the 1.0 it was
    // created with.
    EXPECT_FLOAT_EQ(box->GetThickness(), 1.0f);
}

TEST_F(AnnotationEditing, SpineLabelDialogStartsAtC1ForAnIndexOutOfRange)
{
    // The last label, S5, has index 28, so 35 lies beyond the list and the dialog falls back to
    // C1. The second argument is the ascending flag; false checks the descending button.
    CSpineLabelDlg dialog(35, false, &View());
    dialog.Create();
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_SPINE_C1));
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_SPINE_DESCENDING));
    dialog.CheckDlgButton(IDC_SPINE_L3, true);
    dialog.CheckDlgButton(IDC_SPINE_ASCENDING, true);
    static_cast<QDialog&>(dialog).accept();
    // L1 is 19 when counting from C1 as 0, so L3 is 19 + 2 = 21. Both results are read after
    // accept().
    EXPECT_EQ(dialog.GetVertebra(), 21);
    EXPECT_TRUE(dialog.IsAscending());
}

} // namespace
