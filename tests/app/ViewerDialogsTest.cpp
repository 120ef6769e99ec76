// The viewer's small dialogs, driven by their control ids, and the commands
// that open them through a real window's router.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "annotations/AnnotationObject.h"
#include "annotations/QVFactory.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "app/viewer/StartupEnvironment.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "document/ui/ViewerDialogs.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageFilters.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "tools/AnnotationHost.h"
#include "tools/Selection.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// Replaces the text of an edit (or the edit of a spin box) as typing does.
void Type(CTemplateDialog& dialog, int id, const QString& text)
{
    // The id may name a plain edit or a spin box. Selecting the whole text first lets one
    // Backspace clear it, so typing an empty string leaves the field empty. The text goes in as
    // key events, so the control's own input filter takes part: "1a" can end up as "1".
    QWidget* control = dialog.GetDlgItem(id);
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(control) << id;
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        spin->selectAll();
    QTest::keyClick(control, Qt::Key_Backspace);
    QTest::keyClicks(control, text);
}

// Presses the button through its own click(), so the connected handlers have normally run when
// this returns and the caller can check the dialog's fields on the next line.
void Click(CTemplateDialog& dialog, int id)
{
    auto* button = dialog.Item<QAbstractButton>(id);
    ASSERT_TRUE(button) << id;
    button->click();
}

// Compares whole strings with case: a message that merely contains `text` does not count.
bool Shows(const QStringList& texts, const char* text)
{
    return texts.contains(QString::fromUtf8(text));
}

// Reads the text of the spin box and not its value, because a typed number outside the range stays
// visible until OK is pressed. A missing control gives an empty string, which fails the caller's
// comparison instead of crashing.
QString PercentText(CTemplateDialog& dialog)
{
    auto* spin = dialog.Item<QAbstractSpinBox>(IDC_ZOOM_PERCENT);
    return spin ? spin->text() : QString();
}

// Returns the id of the checked zoom radio, or 0 when none is checked. The loop relies on the
// radio ids being consecutive from IDC_ZOOM_FIT to IDC_ZOOM_33.
int Checked(CTemplateDialog& dialog)
{
    for (int id = IDC_ZOOM_FIT; id <= IDC_ZOOM_33; ++id)
        if (dialog.IsDlgButtonChecked(id))
            return id;
    return 0;
}

// Runs `act` on the next modal template dialog, then cancels it unless
// `act` ended it.
void OnNextDialog(std::function<void(CTemplateDialog&)> act)
{
    // `act` is copied into the callback because the dialog opens after this function has returned.
    // Whatever `act` itself captures by reference must stay alive until then, so callers keep
    // those locals in the scope that runs the command.
    WhenModal([act](QDialog* shown) {
        auto* dialog = dynamic_cast<CTemplateDialog*>(shown);
        ASSERT_TRUE(dialog);
        act(*dialog);
        // An accepted OK has already hidden the dialog. After a refused OK, or when `act` pressed
        // nothing, it is still open and would keep the command that opened it from returning.
        if (dialog->isVisible())
            dialog->EndDialog(IDCANCEL);
    });
}

class ViewerDialogs : public ::testing::Test
{
protected:
    // The dialogs read units and presets from the same settings manager that the tests change, so
    // it is reset before and after each test to keep one test's values out of the next.
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }
    void TearDown() override { settings::GetSettingsManager().ResetToDefaults(); }
};

} // namespace

TEST_F(ViewerDialogs, CalibrationShowsTheLengthInTheUserUnitAndReadsEitherDecimalPoint)
{
    settings::Annotation* annotation = settings::GetSettingsManager().GetAnnotation();
    ASSERT_TRUE(annotation);
    // Unit 2 is shown as "inches". With two decimals, a length of 25.4 mm therefore appears as
    // 25.4 / 25.4 = "1.00".
    annotation->SetUnits(2);
    annotation->SetPrecision(2);
    {
        CCalibrationDlg dialog;
        // The input fields are set before Create(), which fills the controls from them.
        dialog.length = 25.4f;
        dialog.Create();
        EXPECT_EQ(dialog.GetDlgItemText(IDC_CALIBRATION_LENGTH), QStringLiteral("1.00"));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_CALIBRATION_UNIT), QStringLiteral("inches"));
        // A new unit leaves the number as typed.
        dialog.Item<QComboBox>(IDC_CALIBRATION_UNIT)->setCurrentIndex(1);
        EXPECT_EQ(dialog.GetDlgItemText(IDC_CALIBRATION_LENGTH), QStringLiteral("1.00"));
        // The choice changes the dialog's own field and not the setting: the dialogs created below
        // start at unit 2 again.
        EXPECT_EQ(dialog.unit, 1);
    }
    struct Case {
        const char* typed;
        const char* shown; // after the mask
        double length;     // 0: refused with "Enter a number."
    };
    // Comma and point both pass the mask and both read as the decimal sign, so "2,5" and "2.5"
    // give 2.5. Letters are dropped while typing, which turns "1a" into a valid 1. "2,5.1" passes
    // the mask but is no number, so it is refused at OK, as is an empty field.
    const Case cases[] = {
        {"2", "2", 2.0},         {"2,5", "2,5", 2.5}, {"2.5", "2.5", 2.5},
        {"2,5.1", "2,5.1", 0.0}, {"1a", "1", 1.0},    {"", "", 0.0},
    };
    // Each case gets a new dialog, since an accepted OK ends it.
    for (const Case& c : cases) {
        CCalibrationDlg dialog;
        dialog.length = 25.4f;
        dialog.Create();
        Type(dialog, IDC_CALIBRATION_LENGTH, QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_CALIBRATION_LENGTH), QString::fromLatin1(c.shown));
        // OK is pressed inside BoxesDuring so that the texts of the message boxes it raises can be
        // checked afterwards.
        const QStringList boxes = BoxesDuring([&] { Click(dialog, IDOK); });
        if (c.length == 0.0) {
            EXPECT_TRUE(Shows(boxes, "Enter a number.")) << c.typed;
            EXPECT_TRUE(dialog.isVisible()) << c.typed;
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << c.typed;
            EXPECT_EQ(dialog.result(), IDOK);
            // `length` goes in as millimetres but comes out as the typed number in the unit named
            // by `unit`. Typing 2 gives length 2.0 with unit 2, not 50.8, so the caller has to
            // convert.
            EXPECT_FLOAT_EQ(dialog.length, float(c.length)) << c.typed;
            EXPECT_EQ(dialog.unit, 2);
            EXPECT_FALSE(dialog.reset);
        }
    }
    CCalibrationDlg dialog;
    dialog.Create();
    // Reset ends the dialog with IDOK just as the OK button does. The `reset` flag is what tells
    // the two apart, so a caller must look at it before using `length`.
    Click(dialog, IDC_CALIBRATION_RESET);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_TRUE(dialog.reset);
}

TEST_F(ViewerDialogs, PresetNamesMustBeNewAndWindowWidthsPositive)
{
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    // The preset's values are in the order name, width, centre: this one has width 400 and centre
    // 40.
    levels->Append({QStringLiteral("Abdomen"), 400, 40});
    CCustomWindowLevelPresetDlg dialog;
    dialog.centre = -600;
    dialog.width = 1500;
    dialog.Create();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WINDOW_CENTRE), QStringLiteral("-600"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WINDOW_WIDTH), QStringLiteral("1500"));
    // The width edit swallows the minus sign while typing, so "-3" becomes "3". The centre edit
    // accepts negative values such as -600.
    Type(dialog, IDC_WINDOW_WIDTH, QStringLiteral("-3"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WINDOW_WIDTH), QStringLiteral("3")) << "no sign in a width";

    // Names are compared without regard to case, so "abdomen" collides with the stored "Abdomen".
    // The message quotes the name as typed.
    Type(dialog, IDC_PRESET_NAME, QStringLiteral("abdomen"));
    EXPECT_TRUE(Shows(BoxesDuring([&] { Click(dialog, IDOK); }), "Preset with name abdomen already exists."));
    EXPECT_TRUE(dialog.isVisible());
    Type(dialog, IDC_PRESET_NAME, QString());
    EXPECT_TRUE(Shows(BoxesDuring([&] { Click(dialog, IDOK); }), "Set preset name."));
    EXPECT_TRUE(dialog.isVisible());

    // Changing the stored preset itself is no duplicate.
    dialog.editMode = true;
    // The mode was switched while the dialog was open, which works because the duplicate check
    // consults it when OK is pressed.
    Type(dialog, IDC_PRESET_NAME, QStringLiteral("Abdomen"));
    // A width of 0 is not refused: OK raises it to 1, without a message, in both the field and the
    // edit.
    Type(dialog, IDC_WINDOW_WIDTH, QStringLiteral("0"));
    EXPECT_TRUE(BoxesDuring([&] { Click(dialog, IDOK); }).isEmpty());
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.width, 1);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_WINDOW_WIDTH), QStringLiteral("1")) << "shown as corrected";
    // Adding the preset to the settings is left to the command that opens the dialog.
    EXPECT_EQ(levels->presets.size(), 1u) << "the dialog stores nothing";
}

TEST_F(ViewerDialogs, ZoomRadiosFollowTheTypedPercentageAndOkChecksTheRange)
{
    CCustomZoomDlg dialog;
    dialog.fit = true;
    // `fitPercent` is kept apart from `percent` so that choosing Fit later can put 37 back into
    // the edit, whatever was typed in between.
    dialog.fitPercent = dialog.percent = 37;
    dialog.Create();
    EXPECT_EQ(Checked(dialog), IDC_ZOOM_FIT);
    Type(dialog, IDC_ZOOM_PERCENT, QStringLiteral("100"));
    EXPECT_EQ(Checked(dialog), IDC_ZOOM_100);
    EXPECT_FALSE(dialog.fit);
    // 37 equals the fit percentage, yet no radio is checked: typing leaves fit mode, and here it
    // takes a click on the Fit radio to return to it.
    Type(dialog, IDC_ZOOM_PERCENT, QStringLiteral("37"));
    EXPECT_EQ(Checked(dialog), 0) << "fit mode was left";
    Click(dialog, IDC_ZOOM_FIT);
    EXPECT_TRUE(dialog.fit);
    EXPECT_EQ(PercentText(dialog), QStringLiteral("37"));
    Click(dialog, IDC_ZOOM_66);
    EXPECT_EQ(PercentText(dialog), QStringLiteral("66"));
    EXPECT_FALSE(dialog.fit);
    auto* spin = dialog.Item<QAbstractSpinBox>(IDC_ZOOM_PERCENT);
    // Stepping up from 66 overshoots the range and is clamped to 400, and the matching radio
    // follows. Typed text is not clamped this way, as the 5 below shows.
    spin->stepBy(1000);
    EXPECT_EQ(PercentText(dialog), QStringLiteral("400")) << "the arrows stop at 400";
    EXPECT_EQ(Checked(dialog), IDC_ZOOM_400);

    // The 5 stays in the edit, matches no radio and is refused when OK checks the range of 10 to
    // 400.
    Type(dialog, IDC_ZOOM_PERCENT, QStringLiteral("5"));
    EXPECT_EQ(Checked(dialog), 0);
    EXPECT_TRUE(Shows(BoxesDuring([&] { Click(dialog, IDOK); }), "Enter an integer between 10 and 400."));
    EXPECT_TRUE(dialog.isVisible());
    Type(dialog, IDC_ZOOM_PERCENT, QStringLiteral("250"));
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.percent, 250);

    // A large image in a small cell fits below 10 %: fit mode needs no range.
    CCustomZoomDlg small;
    // 3 lies below the lower limit of 10 that refused the typed 5 above, but with `fit` set OK
    // accepts it.
    small.fit = true;
    small.fitPercent = small.percent = 3;
    small.Create();
    EXPECT_EQ(Checked(small), IDC_ZOOM_FIT);
    EXPECT_TRUE(BoxesDuring([&] { Click(small, IDOK); }).isEmpty());
    EXPECT_EQ(small.result(), IDOK);
    EXPECT_TRUE(small.fit);
}

TEST_F(ViewerDialogs, ImageSizeKeepsProportionsSwitchesUnitsAndRefusesHugeSides)
{
    // The initial sides are the base for both the proportions and the percentages, so they are set
    // together with the current ones, before Create() fills the controls.
    auto open = [](CImageSizeDlg& dialog, int w, int h) {
        dialog.width = dialog.initialWidth = w;
        dialog.height = dialog.initialHeight = h;
        dialog.Create();
    };
    CImageSizeDlg dialog;
    open(dialog, 512, 512);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_IMAGE_SIZE_UNIT), QStringLiteral("Pixels"));
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_CONSTRAIN_PROPORTIONS));
    Type(dialog, IDC_RESIZE_WIDTH, QStringLiteral("256"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_RESIZE_HEIGHT), QStringLiteral("256"));
    // Index 0 is percent and index 1 is pixels. Switching converts the numbers in the edits: 256
    // of 512 pixels becomes 50.
    dialog.Item<QComboBox>(IDC_IMAGE_SIZE_UNIT)->setCurrentIndex(0);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_RESIZE_WIDTH), QStringLiteral("50"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_RESIZE_HEIGHT), QStringLiteral("50"));
    Type(dialog, IDC_RESIZE_HEIGHT, QStringLiteral("25"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_RESIZE_WIDTH), QStringLiteral("25")) << "percent: the same on both sides";
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.unit, 0);
    // With unit 0 the result is a percentage: `width` is 25 here, not the 128 pixels it stands
    // for.
    EXPECT_EQ(dialog.width, 25);

    // Unequal sides: heights follow upward-rounded; unchecked, nothing follows.
    CImageSizeDlg wide;
    open(wide, 300, 200);
    // The height follows as 100 * 200 / 300 = 66.7, shown as 67.
    Type(wide, IDC_RESIZE_WIDTH, QStringLiteral("100"));
    EXPECT_EQ(wide.GetDlgItemText(IDC_RESIZE_HEIGHT), QStringLiteral("67"));
    Click(wide, IDC_CONSTRAIN_PROPORTIONS);
    Type(wide, IDC_RESIZE_WIDTH, QStringLiteral("150"));
    EXPECT_EQ(wide.GetDlgItemText(IDC_RESIZE_HEIGHT), QStringLiteral("67"));
    // Checking the box again recomputes the height from the width at once: 150 * 200 / 300 = 100.
    Click(wide, IDC_CONSTRAIN_PROPORTIONS);
    EXPECT_EQ(wide.GetDlgItemText(IDC_RESIZE_HEIGHT), QStringLiteral("100"));

    // A side above 10,000 pixels, typed or reached by a percentage, is refused.
    struct Case {
        int unit;
        const char* width;
        const char* message;
    };
    // In percent the limit depends on the image: 10000 * 100 / 512 = 1953.1, hence 1953. The typed
    // 2000 % would give 10240 pixels.
    const Case refused[] = {
        {1, "10001", "Enter an integer between 1 and 10000."},
        {1, "0", "Enter an integer between 1 and 10000."},
        {0, "2000", "Enter an integer between 1 and 1953."},
        {1, "1000000", "Enter an integer between 1 and 10000."},
    };
    for (const Case& c : refused) {
        CImageSizeDlg big;
        // The unit must be set before `open` calls Create(), so that the typed number is taken in
        // that unit from the start.
        big.unit = c.unit;
        open(big, 512, 512);
        // With the proportions released, the height keeps its valid start value and the width
        // alone causes the refusal.
        Click(big, IDC_CONSTRAIN_PROPORTIONS);
        Type(big, IDC_RESIZE_WIDTH, QString::fromLatin1(c.width));
        EXPECT_TRUE(Shows(BoxesDuring([&] { Click(big, IDOK); }), c.message)) << c.width;
        EXPECT_TRUE(big.isVisible()) << c.width;
    }
}

TEST_F(ViewerDialogs, IterationsRunFromOneToAHundred)
{
    // The two values lie just outside either end of the range.
    for (const char* typed : {"0", "101"}) {
        CIterationDlg dialog;
        dialog.caption = QStringLiteral("Opening");
        dialog.Create();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Opening"));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_ITERATION), QStringLiteral("1"));
        Type(dialog, IDC_ITERATION, QString::fromLatin1(typed));
        EXPECT_TRUE(Shows(BoxesDuring([&] { Click(dialog, IDOK); }), "Enter an integer between 1 and 100.")) << typed;
        EXPECT_TRUE(dialog.isVisible());
    }
}

// --- the commands in a window ------------------------------------------------------------

namespace {

// Four 64 x 64 CT images s1..s4 of one series at 1 mm a pixel.
class ViewerCommands : public ::testing::Test
{
protected:
    // Runs once for the whole suite: the files are written a single time and each test loads them
    // into its own window.
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("viewerdialogs"));
        for (int i = 1; i <= 4; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            image.rows = image.columns = 64;
            // The backslash separates the two values, row and column spacing, in a DICOM
            // attribute; the C++ literal needs it doubled.
            image.pixelSpacing = "1\\1";
            ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("s%1.dcm").arg(i), image));
        }
    }
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        // 4 matches the number of files written by SetUpTestSuite.
        ASSERT_TRUE(LoadTestFolder(*frame->GetDocument(), folder, 4));
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        ASSERT_TRUE(container);
        // The map is keyed by the file name up to its first dot, so "s2.dcm" is found as "s2". Its
        // pointers come from the document's container and are not owned here.
        for (CDicomObject* object : AllObjects(*container))
            objects[object->GetFileName().section('.', 0, 0)] = object;
        // The program's own hooks, calibration prompt included.
        InstallStartupEnvironment();
        Show("s2");
    }
    // Runs before the members are destroyed, so the window and its document still exist while
    // pending transforms finish. The prompt is cleared because InstallStartupEnvironment set it
    // outside this fixture, where it would outlast the test.
    void TearDown() override
    {
        frame->GetDocument()->WaitForSeriesTransforms();
        SetCalibrationPrompt(nullptr);
    }

    // View() and Image() look up their object on each call, so after Show() they give the newly
    // shown image. Keeping an earlier result across Show() would keep the old one.
    CQuorvantisView* View() { return qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget()); }
    CDCMImageObject* Image() { return View()->GetDCMImageObject(); }
    void Show(const char* name)
    {
        CDicomObject* object = objects.at(QString::fromLatin1(name));
        View()->SetObject(object, false);
        // Waits for the loader so that the tests do not read an image that is still being loaded.
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
        View()->OnActivateView(true);
    }
    CommandState State(int id) { return frame->GetRouter()->Query(id); }
    // Places a distance line on layer list 0 of the shown image. The owner and the rectangle are
    // set before Recalculate(), which derives `value` in millimetres from the line's length and
    // the image's pixel spacing. The image's list and the caller share ownership.
    std::shared_ptr<CAnnotationObject> PlaceLine(FloatRect r)
    {
        auto line = CQVFactory::Create(kAnnotationDistance);
        line->SetOwner(Image(), 0);
        line->SetRect(r);
        Image()->annotations[0].push_back(line);
        line->Recalculate(false);
        return line;
    }

    static inline QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
    std::map<QString, CDicomObject*> objects;
};

} // namespace

TEST_F(ViewerCommands, EveryCommandIsHandledAndEnabledByWhatTheViewShows)
{
    const int ids[] = {ID_TOOL_CALIBRATION, ID_ANNOTATION_CALIBRATE, ID_WL_EDIT,       ID_WL_CUSTOM_PRESETS,
                       ID_VIEW_ZOOM_LEVEL,  ID_IMAGE_SIZE,           ID_FILTER_EDGE,   ID_FILTER_DILATION,
                       ID_FILTER_EROSION,   ID_FILTER_OPENING,       ID_FILTER_CLOSING};
    // With an image shown; "Calibrate" waits for one selected line.
    for (int id : ids) {
        const CommandState state = State(id);
        EXPECT_TRUE(state.handled) << id;
        EXPECT_EQ(state.enabled, id != ID_ANNOTATION_CALIBRATE) << id;
    }
    // One selected line is enough to enable "Calibrate". The selection is emptied again so that
    // the checks below start without one.
    View()->GetSelection().Add(PlaceLine({10, 10, 30, 10}), kSelectReplace);
    EXPECT_TRUE(State(ID_ANNOTATION_CALIBRATE).enabled);
    View()->GetSelection().RemoveAll(kSelectReplace);

    // Menu, key or button: each reaches the window as an action of the
    // router, the zoom pane as a click on the status bar.
    for (int id : ids)
        if (id != ID_VIEW_ZOOM_LEVEL && id != ID_ANNOTATION_CALIBRATE)
            EXPECT_TRUE(frame->GetRouter()->HasAction(id)) << id;
    EXPECT_TRUE(frame->GetStatusBar()->Element(ID_VIEW_ZOOM_LEVEL));

    // Nothing shown: everything that needs an image is off; the zoom pane
    // has no state of its own.
    View()->SetObject(nullptr, false);
    // The commands are queried again with an empty view. The zoom pane is left out here because it
    // stays enabled, which is checked after the loop.
    for (int id : ids) {
        if (id == ID_VIEW_ZOOM_LEVEL)
            continue;
        EXPECT_FALSE(State(id).enabled) << id;
    }
    EXPECT_TRUE(State(ID_VIEW_ZOOM_LEVEL).enabled);
    // No handler is armed for a dialog at this point, so one that opened would have nothing here
    // to close it. Execute() still reports true.
    EXPECT_TRUE(frame->GetRouter()->Execute(ID_VIEW_ZOOM_LEVEL)) << "does nothing, opens nothing";
}

TEST_F(ViewerCommands, CalibrateTakesTheLengthInInchesAndResetClearsIt)
{
    settings::Annotation* annotation = settings::GetSettingsManager().GetAnnotation();
    annotation->SetUnits(2);
    annotation->SetPrecision(2);
    // From x = 10 to x = 35.4 is 25.4 pixels, at 1 mm a pixel exactly one inch, so the dialog
    // should open with "1.00".
    auto line = PlaceLine({10.0f, 10.0f, 35.4f, 10.0f}); // 25.4 px at 1 mm
    ASSERT_NEAR(line->value, 25.4f, 1e-3f);
    View()->GetSelection().Add(line, kSelectReplace);

    QString shown;
    // The handler has to be armed before Execute(), which does not return until the modal dialog
    // is closed. `shown` carries the text out so that it can be checked afterwards.
    OnNextDialog([&](CTemplateDialog& dialog) {
        shown = dialog.GetDlgItemText(IDC_CALIBRATION_LENGTH);
        Type(dialog, IDC_CALIBRATION_LENGTH, QStringLiteral("2"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_ANNOTATION_CALIBRATE));
    EXPECT_EQ(shown, QStringLiteral("1.00"));
    // Two inches are 50.8 mm. Spread over 25.4 pixels that makes 2 mm a pixel.
    EXPECT_FLOAT_EQ(Image()->GetPixelSpacing(nullptr).first, 2.0f);
    // The line is recalculated explicitly so that `value` reflects the new spacing.
    line->Recalculate(false);
    EXPECT_NEAR(line->value, 50.8f, 1e-3f) << "2 inches";

    OnNextDialog([&](CTemplateDialog& dialog) {
        shown = dialog.GetDlgItemText(IDC_CALIBRATION_LENGTH);
        Click(dialog, IDC_CALIBRATION_RESET);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_ANNOTATION_CALIBRATE));
    // The second dialog starts from the calibrated length, 50.8 / 25.4 = 2 inches. Reset then
    // brings back the file's spacing of 1 mm.
    EXPECT_EQ(shown, QStringLiteral("2.00"));
    EXPECT_FALSE(Image()->GetCalibrationSource() == 1) << "calibration cleared";
    EXPECT_FLOAT_EQ(Image()->GetPixelSpacing(nullptr).first, 1.0f);
}

TEST_F(ViewerCommands, WindowDialogsSetTheWindowAndStoreThePreset)
{
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    levels->Append({QStringLiteral("Abdomen"), 400, 40});

    OnNextDialog([&](CTemplateDialog& dialog) {
        Type(dialog, IDC_WINDOW_CENTRE, QStringLiteral("-20"));
        // The dialog raises the width of 0 to 1, and that corrected value is what reaches the
        // image.
        Type(dialog, IDC_WINDOW_WIDTH, QStringLiteral("0"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_WL_EDIT));
    std::int32_t centre = 0, width = 0;
    Image()->GetWindow(0, centre, width);
    EXPECT_EQ(centre, -20);
    EXPECT_EQ(width, 1);

    QStringList boxes;
    OnNextDialog([&](CTemplateDialog& dialog) {
        EXPECT_EQ(dialog.GetDlgItemText(IDC_WINDOW_CENTRE), QStringLiteral("-20")) << "starts at the shown window";
        Type(dialog, IDC_PRESET_NAME, QStringLiteral("abdomen"));
        // The refused name leaves the dialog open, so the same handler can go on and enter a valid
        // preset. The boxes are kept for a check after the command has returned.
        boxes = BoxesDuring([&] { Click(dialog, IDOK); });
        Type(dialog, IDC_PRESET_NAME, QStringLiteral("Lung"));
        Type(dialog, IDC_WINDOW_CENTRE, QStringLiteral("-600"));
        Type(dialog, IDC_WINDOW_WIDTH, QStringLiteral("1500"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_WL_CUSTOM_PRESETS));
    EXPECT_TRUE(Shows(boxes, "Preset with name abdomen already exists."));
    ASSERT_EQ(levels->presets.size(), 2u);
    // Width comes before centre in the preset, the reverse of the order in which they were typed
    // above.
    EXPECT_EQ(*levels->presets[1], (settings::WindowLevelPreset{QStringLiteral("Lung"), 1500, -600}));
    EXPECT_TRUE(levels->modified);
    CQVToolbarComboBoxButton* combo = frame->FindCombo(ID_WL_APPLY_PRESET);
    ASSERT_TRUE(combo);
    // The combo is refilled before the search; findText() returns -1 for a missing entry, so any
    // index from 0 up means the preset is offered.
    frame->FillPresetCombo(combo);
    EXPECT_GE(combo->Combo()->findText(QStringLiteral("Lung")), 0);
}

TEST_F(ViewerCommands, ZoomPaneOpensTheZoomDialog)
{
    // Fit mode is entered first so that the dialog has a reason to open with the Fit radio
    // checked.
    View()->OnFitToScreen();
    // -1 differs from the 0 that Checked() returns for no radio, so a handler that never ran can
    // be told from an unchecked dialog.
    int checked = -1;
    OnNextDialog([&](CTemplateDialog& dialog) {
        checked = Checked(dialog);
        Type(dialog, IDC_ZOOM_PERCENT, QStringLiteral("200"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_VIEW_ZOOM_LEVEL));
    EXPECT_EQ(checked, IDC_ZOOM_FIT);
    EXPECT_FLOAT_EQ(View()->m_zoom, 2.0f);
    EXPECT_EQ(frame->GetStatusBar()->PaneText(ID_VIEW_ZOOM_LEVEL), QStringLiteral("200%"));
}

TEST_F(ViewerCommands, ImageSizeAndIterationFiltersChangeTheShownImage)
{
    OnNextDialog([&](CTemplateDialog& dialog) {
        // Just the width is typed. The proportions are constrained by default, so the square 64 x
        // 64 image also gets a height of 32.
        Type(dialog, IDC_RESIZE_WIDTH, QStringLiteral("32"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_IMAGE_SIZE));
    EXPECT_EQ(Image()->GetWidth(), 32u);
    EXPECT_EQ(Image()->GetHeight(), 32u);

    // Moves on to an image the resize did not touch, so the filter starts from 64 x 64 pixels.
    Show("s3");
    // Holding on to this output keeps the unfiltered pixels available for the comparison after the
    // command.
    const auto loaded = Image()->GetOutputImage();
    ASSERT_TRUE(loaded);
    QString caption;
    OnNextDialog([&](CTemplateDialog& dialog) {
        caption = dialog.windowTitle();
        Type(dialog, IDC_ITERATION, QStringLiteral("3"));
        Click(dialog, IDOK);
    });
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_FILTER_DILATION));
    EXPECT_EQ(caption, QStringLiteral("Dilation"));
    // Three dilations one after the other.
    std::vector<std::uint8_t> expected = loaded->data;
    // Each pass reads one buffer and writes the other, then the result is copied back as the input
    // of the next pass. Three passes of one iteration must equal the command run with 3.
    std::vector<std::uint8_t> next(expected.size());
    for (int i = 0; i < 3; ++i) {
        const Frame8 s{expected.data(), loaded->width, loaded->height, loaded->channels, loaded->stride};
        const Frame8 t{next.data(), loaded->width, loaded->height, loaded->channels, loaded->stride};
        ASSERT_TRUE(imagefilters::Morphology(s, t, MorphDilation, 1));
        expected = next;
    }
    EXPECT_EQ(Image()->GetOutputImage()->data, expected);
    // If dilation left these pixels unchanged, the check above would pass even for a command that
    // did nothing.
    EXPECT_NE(expected, loaded->data) << "the fixture must show a change";

    // Cancel runs nothing.
    OnNextDialog([](CTemplateDialog&) {});
    // Execute() returns true for a cancelled dialog as well: it tells that the command was carried
    // out, not that the image changed. The pixels must still be those of the dilation.
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_FILTER_EROSION));
    EXPECT_EQ(Image()->GetOutputImage()->data, expected);
}
