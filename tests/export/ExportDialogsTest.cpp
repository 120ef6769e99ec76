// The export option dialogs driven by their control ids: what they show for
// a source and the stored options, what they refuse, and what they store.
#include "ExportDialogRecorder.h"
#include "ExportTestSupport.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "export/ui/ExportDialogSettings.h"
#include "export/ui/ExportToDicomDlg.h"
#include "export/ui/ExportToImagesDlg.h"
#include "export/ui/ExportToTextDlg.h"
#include "export/ui/ExportToVideoDlg.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/CommonExport.h"
#include "settings/ExportDicom.h"
#include "settings/ExportImage.h"
#include "settings/ExportText.h"
#include "settings/ExportVideo.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A missing combo gives an empty list, so a wrong id shows up as a failed comparison in the
// calling test and not as a null access.
QStringList ComboTexts(const QWidget* dialog, int id)
{
    QStringList texts;
    if (auto* combo = DialogBuilder::Find<QComboBox>(dialog, id))
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    return texts;
}

QString Text(const CTemplateDialog& dialog, int id)
{
    return dialog.GetDlgItemText(id);
}

// click() runs the button's handlers before it returns, so a caller can check the result on the
// next line. A click that opens a modal box returns after that box closes, so whatever closes the
// box must be set up first. Qt ignores click() on a disabled button. A failed ASSERT here leaves
// this helper but not the calling test, which goes on with its next line.
void Click(const CTemplateDialog& dialog, int id)
{
    auto* button = dialog.Item<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// setText replaces the whole content and emits textChanged, but not textEdited or editingFinished.
// Tests that expect another control to follow the typed text therefore rely on the dialog reacting
// to textChanged.
void Type(const CTemplateDialog& dialog, int id, const QString& text)
{
    auto* edit = dialog.Item<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
}

// Selects by visible text, so callers don't depend on item positions, which shift with the level
// of the source. findText needs an exact, case-sensitive match, and a text that is not offered
// fails here with its name. Qt signals an index change just when the index differs, so choosing
// the current item runs no change handler.
void Choose(const CTemplateDialog& dialog, int id, const QString& text)
{
    auto* combo = dialog.Item<QComboBox>(id);
    ASSERT_NE(combo, nullptr) << id;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

// Opens the dialog expanded, as a user who pressed "More settings" before.
template <class Dialog> void OpenExpanded(Dialog& dialog, const QString& name)
{
    // The dialog already exists at this point, so the flag can act no earlier than Create();
    // writing it afterwards would be too late for the opening state. The name must be the one the
    // dialog uses for itself, such as "ExportToImagesDlg", which gives the key
    // "ExportToImagesDlg_Expanded". SetUp does not clear the key.
    WriteProfileInt(QString(), name + QStringLiteral("_Expanded"), 1);
    dialog.Create();
}

// Imports one series for the whole suite and puts the four export sections back to their defaults
// before each test. Dialogs are built on an image or a series node of that shared container, so a
// test must not change the container, while it may store any option in those four sections.
class ExportDialogs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Three 512 x 512 files in one series of one study: the expected texts "Files: 3",
        // "Series: 1", "Studies: 1" and "( 512 x 512 )" all come from here and change with it.
        TestImage image;
        image.rows = image.columns = 512;
        s_series = ImportNewSeries(NewTestFolder(QStringLiteral("series512")), 3, u"IM%02d.dcm", image);
    }
    // Releases the container when the suite ends; as a static member it would otherwise live until
    // the program's static objects are destroyed.
    static void TearDownTestSuite() { s_series.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so a failed import is reported
        // here and Image() and Series() are not called on a null container.
        ASSERT_NE(s_series, nullptr);
        // Tests that press OK without typing a destination need a stored folder that can be
        // written, or the folder check would refuse them.
        settings::GetSettingsManager().SetLastSaveFolder(NewTestFolder(QStringLiteral("out")));
        // The sections are process-wide state that OK writes to, so without this reset the result
        // of one test would become the starting options of the next. CommonExport is not among
        // them; a test that depends on it has to set it itself.
        ExportSection<settings::ExportImage>() = settings::ExportImage();
        ExportSection<settings::ExportVideo>() = settings::ExportVideo();
        ExportSection<settings::ExportDicom>() = settings::ExportDicom();
        ExportSection<settings::ExportText>() = settings::ExportText();
    }

    // The returned pair holds a raw pointer into s_series, so a dialog built from it must be gone
    // before the suite is torn down.
    static ContainerAndObject Image() { return {s_series.get(), TreeObjects(*s_series).front()}; }
    // Goes one level up from the first image to get its series node, which makes the dialog start
    // its scope list at "Current series".
    static ContainerAndObject Series() { return {s_series.get(), TreeObjects(*s_series).front()->GetParent()}; }

    static inline std::shared_ptr<CDicomContainer> s_series;
};

// A scope is stored as a number that grows with the level: 0 image, 1 series, 2 study, 3 patient,
// 4 all patients. A series node has no item for 0, so its list starts at 1.
TEST_F(ExportDialogs, ASeriesOffersItsOwnLevelUpwardAndSelectsTheStoredScope)
{
    for (int scope : {1, 2, 3, 4}) {
        ExportSection<settings::ExportImage>().target = scope;
        CExportToImagesDlg dialog(Series());
        dialog.Create();
        EXPECT_EQ(ComboTexts(&dialog, IDC_EXPORT_SOURCE),
                  (QStringList{"Current series", "Current study", "Current patient", "All patients"}));
        auto* combo = dialog.Item<QComboBox>(IDC_EXPORT_SOURCE);
        // The scope is the item's data and not its index. For a series the two differ by one:
        // "Current series" is item 0 and carries 1. Storing the index would shift the scope for
        // every source that is not an image.
        EXPECT_EQ(combo->currentData().toInt(), scope) << scope;
        EXPECT_EQ(dialog.GetScope(), scope);
    }
    // A scope below the object's level selects the first item.
    ExportSection<settings::ExportImage>().target = 0;
    // A new dialog is needed because the stored target is applied while a dialog is set up;
    // changing the section does not move an open one.
    CExportToImagesDlg dialog(Series());
    dialog.Create();
    EXPECT_EQ(Text(dialog, IDC_EXPORT_SOURCE), QStringLiteral("Current series"));
    EXPECT_EQ(Text(dialog, IDC_EXPORT_FILE_COUNT), QStringLiteral("Files: 3"));
    // The counts of a series node's study: its own study, not nothing.
    Choose(dialog, IDC_EXPORT_SOURCE, QStringLiteral("Current study"));
    EXPECT_EQ(Text(dialog, IDC_EXPORT_STUDY_COUNT), QStringLiteral("Studies: 1"));
    EXPECT_EQ(Text(dialog, IDC_EXPORT_SERIES_COUNT), QStringLiteral("Series: 1"));
    EXPECT_EQ(Text(dialog, IDC_EXPORT_FILE_COUNT), QStringLiteral("Files: 3"));
}

// The freshly reset section has a custom size of 0, which stands for "not chosen yet". The edits
// then show the size of the source image, 512 x 512, and not the zeros.
TEST_F(ExportDialogs, ImageDialogTakesTheSourceSizeForAStoredZeroSize)
{
    CExportToImagesDlg dialog(Image());
    OpenExpanded(dialog, QStringLiteral("ExportToImagesDlg"));
    EXPECT_EQ(Text(dialog, IDC_IMAGE_WIDTH), QStringLiteral("512"));
    EXPECT_EQ(Text(dialog, IDC_IMAGE_HEIGHT), QStringLiteral("512"));
    EXPECT_EQ(Text(dialog, IDC_IMAGE_ORIGINAL_SIZE), QStringLiteral("( 512 x 512 )"));
    // No active view: "As on screen" is not offered.
    EXPECT_FALSE(dialog.GetDlgItem(IDC_IMAGE_SIZE_SCREEN)->isEnabled());
    // The source is a single image, yet the study count is 1: the count covers the study the image
    // lies in.
    EXPECT_EQ(Text(dialog, IDC_EXPORT_STUDY_COUNT), QStringLiteral("Studies: 1"));
}

// Slider, edit and spin box present one quality value. Moving the slider to 40 must reach the
// edit, and typing 55 must reach the spin box, before the format change disables all of them.
TEST_F(ExportDialogs, PngDisablesTheJpegQuality)
{
    CExportToImagesDlg dialog(Image());
    OpenExpanded(dialog, QStringLiteral("ExportToImagesDlg"));
    const int jpeg[] = {IDC_JPEG_QUALITY_LABEL, IDC_JPEG_QUALITY_SLIDER, IDC_JPEG_QUALITY, IDC_JPEG_QUALITY_SPIN};
    for (int id : jpeg)
        EXPECT_TRUE(dialog.GetDlgItem(id)->isEnabled()) << id; // JPG, the default
    EXPECT_EQ(dialog.Item<QSlider>(IDC_JPEG_QUALITY_SLIDER)->value(), 75);
    dialog.Item<QSlider>(IDC_JPEG_QUALITY_SLIDER)->setValue(40);
    EXPECT_EQ(Text(dialog, IDC_JPEG_QUALITY), QStringLiteral("40"));
    Type(dialog, IDC_JPEG_QUALITY, QStringLiteral("55"));
    EXPECT_EQ(dialog.Item<QSpinBox>(IDC_JPEG_QUALITY_SPIN)->value(), 55);
    Choose(dialog, IDC_EXPORT_IMAGE_FORMAT, QStringLiteral("PNG files"));
    for (int id : jpeg)
        EXPECT_FALSE(dialog.GetDlgItem(id)->isEnabled()) << id;
    Click(dialog, IDOK);
    EXPECT_EQ(ExportSection<settings::ExportImage>().imageFormat, settings::ExportImage::FormatPng);
    // Disabling the controls does not drop their value: 55 is stored along with the PNG format, so
    // a later JPG export starts from it.
    EXPECT_EQ(ExportSection<settings::ExportImage>().jpeg_quality, 55u);
}

// The limits are inclusive, so 10000 x 10000 passes and 10001 on either side does not. Zero has a
// message of its own, and an empty edit is treated like zero. One bad side is enough to refuse the
// pair.
TEST_F(ExportDialogs, ImageSizesOutsideOneToTenThousandAreRefused)
{
    const QString tooBig = QStringLiteral("Error: Width or height can't be bigger then 10000");
    const QString outOfRange = QStringLiteral("Error: Width and height must be between 1 and 10000.");
    struct Case {
        const char* width;
        const char* height;
        QString message; // empty: accepted
    };
    const Case cases[] = {
        {"10000", "10000", {}}, {"10001", "5", tooBig}, {"5", "10001", tooBig},
        {"0", "5", outOfRange}, {"5", "0", outOfRange}, {"", "5", outOfRange},
    };
    for (const Case& c : cases) {
        // Each case gets its own dialog, since an accepted OK ends the dialog and a refused one
        // leaves it open with the bad numbers in it.
        CExportToImagesDlg dialog(Image());
        OpenExpanded(dialog, QStringLiteral("ExportToImagesDlg"));
        // The typed size counts for the "other" choice; with the original size selected, the 512 x
        // 512 source would be what is checked.
        Click(dialog, IDC_IMAGE_SIZE_OTHER);
        Type(dialog, IDC_IMAGE_WIDTH, QString::fromLatin1(c.width));
        Type(dialog, IDC_IMAGE_HEIGHT, QString::fromLatin1(c.height));
        // The recorder has to exist before the click on OK. The error box runs its own event loop
        // inside that click, and it is the recorder's timer that closes it there; without it the
        // click would not return.
        ExportDialogRecorder recorder;
        Click(dialog, IDOK);
        const QStringList expected = c.message.isEmpty() ? QStringList() : QStringList{c.message};
        EXPECT_EQ(recorder.seen, expected) << c.width << " x " << c.height;
        EXPECT_EQ(dialog.result() == IDOK, c.message.isEmpty()) << c.width << " x " << c.height;
    }
}

// Together with the unwritable folder test this fixes the order of the work on OK: the size is
// checked first and a refusal stores nothing, then the options are stored, and the folder is
// checked after that.
TEST_F(ExportDialogs, AnOriginalSizeAboveTenThousandIsRefused)
{
    TestImage wide;
    // 12000 columns break the limit of 10000 while 800 rows do not, so the width alone causes the
    // refusal.
    wide.columns = 12000;
    wide.rows = 800;
    wide.bitsAllocated = wide.bitsStored = 8;
    // The container is a local declared ahead of both dialogs. Locals are destroyed in reverse
    // order, so it outlives the dialogs that hold its raw pointer.
    auto container = ImportNewSeries(NewTestFolder(QStringLiteral("wide")), 1, u"W%02d.dcm", wide);
    ASSERT_NE(container, nullptr);
    const ContainerAndObject source{container.get(), TreeObjects(*container).front()};

    CExportToImagesDlg original(source);
    original.Create();
    ExportDialogRecorder recorder;
    Click(original, IDOK);
    EXPECT_EQ(recorder.seen, QStringList{QStringLiteral("Error: Width or height can't be bigger then 10000")});
    EXPECT_TRUE(original.isVisible());
    EXPECT_EQ(ExportSection<settings::ExportImage>().target, 0); // nothing stored
    EXPECT_EQ(ExportSection<settings::ExportImage>().customImageSizeX, 0u);

    // "As on screen" is not tested against the limit.
    CExportToImagesDlg onScreen(source);
    // The view is handed over as a callback before Create(), so that the dialog can enable "As on
    // screen" and fill in its size label when it opens. Without a view that choice is disabled and
    // the click below would do nothing.
    onScreen.SetActiveView([] { return ExportDialogView{QSize(640, 480), 0.0}; });
    OpenExpanded(onScreen, QStringLiteral("ExportToImagesDlg"));
    EXPECT_EQ(Text(onScreen, IDC_IMAGE_SCREEN_SIZE), QStringLiteral("( 640 x 480 )"));
    Click(onScreen, IDC_IMAGE_SIZE_SCREEN);
    ExportDialogRecorder quiet;
    Click(onScreen, IDOK);
    EXPECT_TRUE(quiet.seen.isEmpty());
    EXPECT_EQ(onScreen.result(), IDOK);
    EXPECT_EQ(ExportSection<settings::ExportImage>().imageSize, settings::SizeCurrent);
}

TEST_F(ExportDialogs, AnUnwritableDestinationKeepsTheDialogOpenWithTheOptionsStored)
{
    CExportToImagesDlg dialog(Image());
    dialog.Create();
    // On Linux /proc is a kernel file system in which not even an administrator can create a
    // folder, so this destination fails whatever rights the test runs with.
    Type(dialog, IDC_EXPORT_FOLDER, QStringLiteral("/proc/no-such-folder"));
    Type(dialog, IDC_EXPORT_PREFIX, QStringLiteral("case-1"));
    ExportDialogRecorder recorder;
    Click(dialog, IDOK);
    EXPECT_EQ(recorder.seen, QStringList{QStringLiteral("Error: You must have write permission.")});
    EXPECT_TRUE(dialog.isVisible());
    // The dialog writes the folder back with a closing slash, even when it then refuses it.
    EXPECT_EQ(Text(dialog, IDC_EXPORT_FOLDER), QStringLiteral("/proc/no-such-folder/"));
    // The prefix is stored although OK was refused, because storing comes before the folder check.
    EXPECT_EQ(ExportSection<settings::ExportImage>().fileNamePrefix, QStringLiteral("case-1"));

    // A missing folder whose parent exists is made.
    const QString made = NewTestFolder(QStringLiteral("parent")) + QStringLiteral("made");
    // The same dialog is used again after the refusal, which shows that a failed OK leaves it in
    // working order. The path is given without its closing slash, and both results below carry
    // one.
    Type(dialog, IDC_EXPORT_FOLDER, made);
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.GetDestinationFolder(), made + QStringLiteral("/"));
    EXPECT_EQ(settings::GetSettingsManager().GetLastSaveFolder(), made + QStringLiteral("/"));
}

TEST_F(ExportDialogs, OpenFileExplorerIsStoredAtTheClick)
{
    // Set to true first so that the box opens checked and one click clears it. The fixture does
    // not reset this section.
    ExportSection<settings::CommonExport>().openFileExplorerAfterExport = true;
    CExportToTextDlg dialog(Image());
    dialog.Create();
    Click(dialog, IDC_EXPORT_OPEN_EXPLORER);
    // Cancel must not bring the old value back: this option is written by the click on the box
    // itself, unlike those that wait for OK.
    Click(dialog, IDCANCEL);
    EXPECT_FALSE(ExportSection<settings::CommonExport>().openFileExplorerAfterExport);
}

// The stored choice is WMV with H.264, and the given support has neither. The dialog moves to MP4
// with h265, the one codec left in the list, and OK stores that replacement in place of the old
// choice.
TEST_F(ExportDialogs, VideoFormatsFollowTheEncodersThisMachineHas)
{
    ExportSection<settings::ExportVideo>().videoFormat = settings::ExportVideo::FormatWmv;
    ExportSection<settings::ExportVideo>().mp4_codec = settings::ExportVideo::CodecH264;
    VideoEncoderSupport onlyHevc;
    onlyHevc.hevcSoftware = true;
    CExportToVideoDlg dialog(Image());
    // Supplies the encoder list by hand, before Create() builds the format and codec controls, so
    // the outcome does not depend on the computer the test runs on.
    dialog.SetEncoderSupport(onlyHevc);
    dialog.Create();
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_VIDEO_MP4));
    EXPECT_FALSE(dialog.GetDlgItem(IDC_VIDEO_WMV)->isEnabled());
    EXPECT_TRUE(dialog.GetDlgItem(IDC_VIDEO_MP4)->isEnabled());
    EXPECT_EQ(ComboTexts(&dialog, IDC_VIDEO_CODEC), QStringList{QStringLiteral("h265")});
    EXPECT_EQ(Text(dialog, IDC_VIDEO_CODEC), QStringLiteral("h265"));
    Click(dialog, IDOK);
    ASSERT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(ExportSection<settings::ExportVideo>().mp4_codec, settings::ExportVideo::CodecH265);
    EXPECT_EQ(ExportSection<settings::ExportVideo>().videoFormat, settings::ExportVideo::FormatMp4);

    // No MP4 encoder at all: a stored MP4 becomes AVI.
    CExportToVideoDlg none(Image());
    // Depends on the OK above having stored MP4. A default VideoEncoderSupport reports no encoder,
    // so that stored format can't be kept.
    none.SetEncoderSupport(VideoEncoderSupport());
    none.Create();
    EXPECT_TRUE(none.IsDlgButtonChecked(IDC_VIDEO_AVI));
    EXPECT_FALSE(none.GetDlgItem(IDC_VIDEO_MP4)->isEnabled());
}

// The levels offered for separate files are those below the chosen scope. Scope 4, all patients,
// offers 0 to 3, so a stored 7 matches none and becomes 1, "Series". Scope 1 leaves just level 0,
// "Image".
TEST_F(ExportDialogs, VideoSeparateFilesLevelOutsideTheScopeBecomesSeries)
{
    // A reference to the live section: what OK stores is visible through it at once, and writing
    // to it sets the options for the next dialog.
    settings::ExportVideo& section = ExportSection<settings::ExportVideo>();
    section.target = 4;
    section.separateFiles = true;
    section.separateFilesTarget = 7;
    CExportToVideoDlg dialog(Image());
    dialog.SetEncoderSupport(VideoEncoderSupport());
    dialog.Create();
    EXPECT_EQ(Text(dialog, IDC_EXPORT_SOURCE), QStringLiteral("All patients"));
    EXPECT_EQ(ComboTexts(&dialog, IDC_VIDEO_SEPARATE_LEVEL), (QStringList{"Image", "Series", "Study", "Patient"}));
    EXPECT_EQ(Text(dialog, IDC_VIDEO_SEPARATE_LEVEL), QStringLiteral("Series"));
    Click(dialog, IDOK);
    ASSERT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(section.separateFilesTarget, 1);

    // "Current series" offers only "Image".
    section.target = 1;
    CExportToVideoDlg series(Image());
    series.SetEncoderSupport(VideoEncoderSupport());
    series.Create();
    EXPECT_EQ(ComboTexts(&series, IDC_VIDEO_SEPARATE_LEVEL), QStringList{QStringLiteral("Image")});
}

TEST_F(ExportDialogs, VideoSizeLabelsAndAviQuality)
{
    CExportToVideoDlg dialog(Image());
    // With no encoder reported the dialog settles on AVI, the format whose compression buttons are
    // used further down.
    dialog.SetEncoderSupport(VideoEncoderSupport());
    dialog.SetActiveView([] { return ExportDialogView{QSize(700, 0), 40.0}; });
    OpenExpanded(dialog, QStringLiteral("ExportToVideoDlg"));
    EXPECT_EQ(Text(dialog, IDC_VIDEO_ORIGINAL_SIZE), QStringLiteral("( 512 x 512 ) px"));
    EXPECT_EQ(Text(dialog, IDC_VIDEO_SCREEN_SIZE), QString()); // a zero side shows nothing
    // 1000 / 40.0 gives 25, which fits the second value of the view being a frame time in
    // milliseconds.
    EXPECT_EQ(Text(dialog, IDC_VIDEO_DEFAULT_RATE), QStringLiteral("25 FPS"));
    // AVI without compression has no quality.
    Click(dialog, IDC_VIDEO_COMPRESSION_NO);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_VIDEO_QUALITY)->isEnabled());
    Click(dialog, IDC_VIDEO_COMPRESSION_YES);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_VIDEO_QUALITY)->isEnabled());
}

// Runs the enable rules twice: as they are applied when a dialog opens from stored options, and as
// they are applied again when the user changes the source or a check box.
TEST_F(ExportDialogs, DicomFrameOptionsFollowScopeAndChecks)
{
    struct Case {
        int scope;
        bool separate;
        int level; // chosen separate-files level
        bool framesToFiles;
        bool separateEnabled, levelEnabled, framesEnabled, currentFrameEnabled;
    };
    // The rows follow four rules. Separate files needs a scope above 0, and its level also needs
    // the box checked. Frames to files needs scope 0, or separate files at level 0. Current frame
    // needs scope 0 with frames to files off. So {2, true, 1} turns frames off because files are
    // split by series, while {2, true, 0} turns it on because each image gets its own file.
    const Case cases[] = {
        {0, false, 1, false, false, false, true, true}, {0, true, 1, false, false, false, true, true},
        {0, false, 1, true, false, false, true, false}, {1, false, 0, false, true, false, false, false},
        {1, true, 0, false, true, true, true, false},   {2, true, 1, false, true, true, false, false},
        {2, true, 0, false, true, true, true, false},   {4, false, 0, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        settings::ExportDicom& section = ExportSection<settings::ExportDicom>();
        section.target = c.scope;
        section.separateFiles = c.separate;
        section.separateFilesTarget = c.level;
        section.exportFrameToSeparateFiles = c.framesToFiles;
        CExportToDicomDlg dialog(Image());
        dialog.Create();
        const std::string name = "scope " + std::to_string(c.scope) + (c.separate ? " separate" : "") + " level " +
                                 std::to_string(c.level) + (c.framesToFiles ? " frames" : "");
        EXPECT_EQ(dialog.GetDlgItem(IDC_DICOM_SEPARATE)->isEnabled(), c.separateEnabled) << name;
        EXPECT_EQ(dialog.GetDlgItem(IDC_DICOM_SEPARATE_LEVEL)->isEnabled(), c.levelEnabled) << name;
        EXPECT_EQ(dialog.GetDlgItem(IDC_DICOM_FRAMES)->isEnabled(), c.framesEnabled) << name;
        EXPECT_EQ(dialog.GetDlgItem(IDC_DICOM_CURRENT_FRAME)->isEnabled(), c.currentFrameEnabled) << name;
    }

    // The handlers re-apply it: "Current image" turns the frame options on.
    ExportSection<settings::ExportDicom>() = settings::ExportDicom();
    ExportSection<settings::ExportDicom>().target = 2;
    CExportToDicomDlg dialog(Image());
    dialog.Create();
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DICOM_CURRENT_FRAME)->isEnabled());
    // Scope 2 becomes 0, so the frame options come on and separate files goes off, without the
    // dialog being opened again.
    Choose(dialog, IDC_EXPORT_SOURCE, QStringLiteral("Current image"));
    EXPECT_TRUE(dialog.GetDlgItem(IDC_DICOM_CURRENT_FRAME)->isEnabled());
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DICOM_SEPARATE)->isEnabled());
    // Checks the box, which was clear by default. Writing all frames to files and writing just the
    // current one exclude each other.
    Click(dialog, IDC_DICOM_FRAMES);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DICOM_CURRENT_FRAME)->isEnabled());
}

// The patient name (0010,0010) and ID (0010,0020) are kept in the same list as the other tags, but
// they are shown in two edits and not as rows, which is why the tree stays empty. On OK they are
// put back into the list.
TEST_F(ExportDialogs, DicomNameAndIdFillTheEditsAndAreStoredIdFirst)
{
    ExportSection<settings::ExportDicom>().tagValues = {{QStringLiteral("DOE^JOHN"), {0x0010, 0x0010}},
                                                        {QStringLiteral("ID-7"), {0x0010, 0x0020}}};
    CExportToDicomDlg dialog(Image());
    OpenExpanded(dialog, QStringLiteral("ExportToDicomDlg"));
    EXPECT_EQ(Text(dialog, IDC_DICOM_PATIENT_NAME), QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(Text(dialog, IDC_DICOM_PATIENT_ID), QStringLiteral("ID-7"));
    EXPECT_EQ(dialog.Item<QTreeWidget>(IDC_DICOM_ATTRIBUTES)->topLevelItemCount(), 0);
    // Edit and Delete work on a selected row, and here there is none.
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DICOM_EDIT_TAG)->isEnabled());
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DICOM_DELETE_TAG)->isEnabled());
    Click(dialog, IDOK);
    ASSERT_EQ(dialog.result(), IDOK);
    // Vectors compare element by element, so the order counts: the values went in as name, ID and
    // must come out as ID, name.
    const std::vector<DicomTagValue> expected = {{QStringLiteral("ID-7"), {0x0010, 0x0020}},
                                                 {QStringLiteral("DOE^JOHN"), {0x0010, 0x0010}}};
    EXPECT_EQ(ExportSection<settings::ExportDicom>().tagValues, expected);
}

// Each OK stores the tags before the folder is refused, so pressing it twice stores them twice.
// The list has to be rebuilt each time; adding to the old one would leave X in it two times.
TEST_F(ExportDialogs, DicomAttributeRowsSurviveARefusedFolderOnce)
{
    ExportSection<settings::ExportDicom>().tagValues = {{QStringLiteral("X"), {0x0008, 0x1030}},
                                                        {QStringLiteral("Y"), {0x0020, 0x0011}}};
    CExportToDicomDlg dialog(Image());
    OpenExpanded(dialog, QStringLiteral("ExportToDicomDlg"));
    auto* list = dialog.Item<QTreeWidget>(IDC_DICOM_ATTRIBUTES);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("(0008,1030)"));
    // Selecting the row by code is enough to enable Delete. Row 1 is Y, so X remains.
    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_DICOM_DELETE_TAG)->isEnabled());
    Click(dialog, IDC_DICOM_DELETE_TAG);
    Type(dialog, IDC_DICOM_FOLDER, QStringLiteral("/proc/no-such-folder"));
    ExportDialogRecorder recorder;
    Click(dialog, IDOK);
    Click(dialog, IDOK);
    EXPECT_EQ(recorder.seen.size(), 2);
    // The name and ID edits were not filled, and empty ones add no entries of their own.
    const std::vector<DicomTagValue> expected = {{QStringLiteral("X"), {0x0008, 0x1030}}};
    EXPECT_EQ(ExportSection<settings::ExportDicom>().tagValues, expected);
}

TEST_F(ExportDialogs, AddingAListedTagUpdatesItsRow)
{
    CExportToDicomDlg dialog(Image());
    OpenExpanded(dialog, QStringLiteral("ExportToDicomDlg"));
    auto* list = dialog.Item<QTreeWidget>(IDC_DICOM_ATTRIBUTES);
    // The tag dialog in its attribute mode: no operation, a value always.
    auto add = [&](const QString& group, const QString& element, const QString& value) {
        // Captured by reference and written while the tag dialog is open. That is valid because
        // the click on Add does not return until that dialog has closed.
        bool okEnabled = false;
        // Has to be arranged before the click on Add, which blocks in the modal dialog; code
        // placed after the click would run too late to fill it in.
        WhenModal([&](QDialog* modal) {
            auto* tag = static_cast<CTemplateDialog*>(modal);
            EXPECT_FALSE(tag->GetDlgItem(IDC_ANON_TAG_OPERATION)->isVisible());
            EXPECT_TRUE(tag->GetDlgItem(IDC_ANON_TAG_VALUE)->isEnabled());
            Type(*tag, IDC_ANON_TAG_GROUP, group);
            Type(*tag, IDC_ANON_TAG_ELEMENT, element);
            Type(*tag, IDC_ANON_TAG_VALUE, value);
            // Read before either button is pressed, while the dialog still shows the state that
            // the typed values led to. When OK is disabled Cancel must be pressed instead, because
            // a click on a disabled button does nothing and the modal dialog would stay open.
            okEnabled = tag->GetDlgItem(IDOK)->isEnabled();
            if (okEnabled)
                Click(*tag, IDOK);
            else
                Click(*tag, IDCANCEL);
        });
        Click(dialog, IDC_DICOM_ADD_TAG);
        return okEnabled;
    };
    // "0x10" with two places left empty is the group 0010.
    ASSERT_TRUE(add(QStringLiteral("0x10"), QStringLiteral("0x1030"), QStringLiteral("72")));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("(0010,1030)"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Patient Weight"));
    // "0x0010" and the earlier "0x10" are the same group, so this tag is already listed as
    // (0010,1030). Its value goes from 72 to 80 in the existing row, and the count stays at 1.
    ASSERT_TRUE(add(QStringLiteral("0x0010"), QStringLiteral("0x1030"), QStringLiteral("80")));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("80"));
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    // An item tag makes no element: OK stays disabled.
    EXPECT_FALSE(add(QStringLiteral("0xFFFE"), QStringLiteral("0xE000"), QString()));
    EXPECT_EQ(list->topLevelItemCount(), 1);
}

// The stored number picks the format when the dialog opens, and the chosen item goes back as a
// number on the way out. IDC_EXPORT_RUN ends the dialog with the same IDOK result as the OK
// button.
TEST_F(ExportDialogs, TextFormatComesAndGoesAsItsNumber)
{
    ExportSection<settings::ExportText>().textFormat = settings::ExportText::FormatCsv;
    CExportToTextDlg dialog(Series());
    dialog.Create();
    EXPECT_EQ(Text(dialog, IDC_TEXT_FORMAT), QStringLiteral("Comma delimited Excel file(.csv)"));
    Choose(dialog, IDC_TEXT_FORMAT, QStringLiteral("Text file(.txt)"));
    Click(dialog, IDC_EXPORT_RUN);
    ASSERT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(ExportSection<settings::ExportText>().textFormat, settings::ExportText::FormatTxt);
    EXPECT_EQ(ExportSection<settings::ExportText>().target, 1); // "Current series", the first item
}

} // namespace

// The quality is one spin box beside the slider (no third box with the same
// number); the two follow each other and the value the dialog keeps.
TEST_F(ExportDialogs, QualityIsOneSpinBoxBesideTheSlider)
{
    CExportToImagesDlg images(Image());
    OpenExpanded(images, QStringLiteral("ExportToImagesDlg"));
    CExportToVideoDlg video(Image());
    video.SetEncoderSupport(VideoEncoderSupport());
    OpenExpanded(video, QStringLiteral("ExportToVideoDlg"));
    // Holds the common base class of both dialogs, so one loop body can check the image and the
    // video dialog by their own control ids.
    struct Case {
        CQVBaseExportDialog* dialog;
        int edit, spin, slider;
    };
    for (const Case& c : {Case{&images, IDC_JPEG_QUALITY, IDC_JPEG_QUALITY_SPIN, IDC_JPEG_QUALITY_SLIDER},
                          Case{&video, IDC_VIDEO_QUALITY, IDC_VIDEO_QUALITY_SPIN, IDC_VIDEO_QUALITY_SLIDER}}) {
        // Adds the edit's id to each failure message, which tells the two passes apart.
        SCOPED_TRACE(c.edit);
        auto* spin = c.dialog->Item<QSpinBox>(c.spin);
        auto* slider = c.dialog->Item<QSlider>(c.slider);
        ASSERT_TRUE(spin && slider);
        // isHidden() reports the control's own state, whereas isVisible() would also be false if
        // the dialog itself were not shown. The edit is hidden but still in use: it takes on the
        // value, as the last check of the loop shows.
        EXPECT_TRUE(c.dialog->GetDlgItem(c.edit)->isHidden());
        EXPECT_FALSE(spin->isHidden());
        EXPECT_FALSE(slider->isHidden());
        // Side by side on one row, the spin box right of the slider.
        EXPECT_GT(spin->geometry().left(), slider->geometry().right());
        // Compares centres, as the two controls may differ in height; up to 5 pixels of offset
        // still count as one row.
        EXPECT_LT(std::abs(spin->geometry().center().y() - slider->geometry().center().y()), 6);
        EXPECT_EQ(spin->value(), slider->value());
        // A spin box signals a change just when the number differs, so 42 must not be the starting
        // value, or the slider and edit would have nothing to follow.
        spin->setValue(42);
        EXPECT_EQ(slider->value(), 42);
        EXPECT_EQ(Text(*c.dialog, c.edit), QStringLiteral("42"));
    }
}
