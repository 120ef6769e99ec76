// The Options dialog as a user drives it: the commands that open it on a
// page, Apply, Cancel and OK, each page's values through settings.xml and
// the profile and back, the open windows that follow at OK, and Reset.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/DicomPeers.h"

#include "annotations/ui/ColorButton.h"
#include "app/desktop/UpdateCheck.h"
#include "app/frame/MainFrame.h"
#include "app/options/GeneralOptionPage.h"
#include "app/options/OptionDlg.h"
#include "app/options/WindowLevelPage.h"
#include "app/viewer/StartupEnvironment.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/DicomServersList.h"
#include "dicom/network/ui/PacsPage.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceText.h"
#include "graphics/DrawingSettings.h"
#include "graphics/LogFont.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "panes/DicomBrowserPane.h"
#include "platform/AppFolders.h"
#include "platform/ui/OptionPage.h"
#include "platform/ui/OptionPageRegistry.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// SetUp deletes this file, so its presence later in a test shows that something has saved since
// then.
QString SettingsFile()
{
    return AppFolders::SettingsFolder() + QStringLiteral("/settings.xml");
}

// An attribute of the first element of that name in settings.xml, read
// without the program's own parser; nullopt when the file, the element or
// the attribute is missing.
std::optional<QString> FileValue(const QString& element, const QString& attribute)
{
    QFile file(SettingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    // readNextStartElement returns false at a closing tag too, not just at the end of the file, so
    // atEnd decides when the search is over.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == element) {
            // The first element of that name settles the answer. If it lacks the attribute the
            // search ends there, even when a later element of the same name has it.
            if (!xml.attributes().hasAttribute(attribute))
                return std::nullopt;
            return xml.attributes().value(attribute).toString();
        }
        if (!xml.isStartElement())
            xml.readNext();
    }
    return std::nullopt;
}

// The profile's value, read from the INI file itself.
QVariant ProfileValue(const QString& key)
{
    QSettings ini(AppFolders::ConfigFolder() + QStringLiteral("/profile.ini"), QSettings::IniFormat);
    // A missing key gives an invalid QVariant, which toInt reads as 0 and toString as an empty
    // text.
    return ini.value(key);
}

// While alive, answers every modal window other than the Options dialog
// with `answer` (message boxes, the preset dialog), keeping their texts.
class BoxAnswerer
{
public:
    // A modal box runs its own event loop inside the call that opened it, and the timer fires in
    // that loop. The answerer must therefore exist before the button that raises the box is
    // pressed; afterwards would be too late, as the press does not return.
    explicit BoxAnswerer(std::function<void(QDialog*)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The Options dialog is passed over because it can be the active modal window itself,
            // and answering it would close the very dialog under test.
            if (!box || qobject_cast<COptionDlg*>(box) || !box->isVisible())
                return;
            // Texts are taken before the answer, since closing the box may take its labels away. A
            // box that stays open for another tick is recorded again, so callers look for a text
            // with contains and do not count.
            for (QLabel* label : box->findChildren<QLabel*>())
                texts << label->text();
            m_answer(box);
        });
        m_timer.start();
    }
    QStringList texts;

private:
    // Has to close the box it is given. A box left open is offered again at the next tick, and the
    // press that raised it stays blocked.
    std::function<void(QDialog*)> m_answer;
    QTimer m_timer;
};

// The text must match exactly, including the "&" of the shortcut letter, as in "&No". Without a
// match the box is rejected, so a changed label shows up as a failed expectation and not as a
// hanging test.
void ClickButtonWithText(QDialog* box, const QString& text)
{
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
        if (button->text() == text) {
            button->click();
            // Leaves at once, because the click may close the box and the remaining buttons should
            // not be touched after that.
            return;
        }
    box->reject();
}

// Settings live in one manager shared by the whole process, so each test starts from the defaults
// and puts them back when it ends. The tests change controls, press a button, and then compare the
// shared manager, the file and a newly loaded manager.
class OptionsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallStartupEnvironment();
        settings::GetSettingsManager().ResetToDefaults();
        // Removed after the reset, so that a test starts with no settings file on disk.
        QFile::remove(SettingsFile());
    }
    void TearDown() override { settings::GetSettingsManager().ResetToDefaults(); }

    // The dialog on `index`, its page built as a click in the tree builds it.
    static std::unique_ptr<COptionDlg> Open(int index)
    {
        // Shown with show() and not run modally, so the call returns and the test can work the
        // controls itself. The dialog lives as long as the returned pointer.
        auto dialog = std::make_unique<COptionDlg>(nullptr, index);
        dialog->show();
        return dialog;
    }
    // Gives null when the dialog has no such page. Most callers use the result directly, so they
    // may ask just for pages and control ids that exist.
    template <class T> static T* Control(COptionDlg& dialog, int page, int id)
    {
        COptionPage* shown = dialog.GetPage(page);
        return shown ? shown->Item<T>(id) : nullptr;
    }
    // Qt ignores click() on a disabled button, so pressing a disabled Apply would do nothing and
    // report nothing.
    static void Press(COptionDlg& dialog, int button) { dialog.GetButton(button)->click(); }
    // The settings as a fresh start reads them.
    static std::unique_ptr<settings::CSettingsManager> FreshLoad()
    {
        // A second manager, apart from the shared one, knows just what it reads from storage. A
        // value found here has been written out, while the shared manager would also show one that
        // was merely set in memory.
        auto fresh = std::make_unique<settings::CSettingsManager>();
        fresh->Load();
        return fresh;
    }
    // The program reads its settings again, as at the next start.
    static void Restart() { settings::GetSettingsManager().Load(); }

    ScopedApp scoped;
};

} // namespace

// Every opener shows its own page first, with the tree on it.
TEST_F(OptionsDialog, EachOpenerShowsItsPageWithTheTreeOnIt)
{
    CMainFrame* frame = scoped.app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->show();
    auto* view = dynamic_cast<CCommandTarget*>(frame->GetActiveViewWidget());
    ASSERT_TRUE(view);
    auto* pane = frame->GetBrowserPane() ? dynamic_cast<CCommandTarget*>(frame->GetBrowserPane()->widget()) : nullptr;
    ASSERT_TRUE(pane);
    // The openers take different ways in: two go through the window's router, two are sent
    // straight to the pane or the view, and one calls OpenOptionsDialog. That last one can return
    // IDCANCEL because the timer below presses Cancel.
    const struct {
        const char* opener;
        std::function<bool()> run;
        int page;
        const char* caption;
    } cases[] = {
        {"32779 Options", [&] { return frame->GetRouter()->Execute(ID_VIEW_OPTIONS); }, kOptionPageGeneral, "General"},
        {"40057 Measure and annotate options", [&] { return frame->GetRouter()->Execute(ID_MEASURE_OPTIONS); },
         kOptionPageMeasure, "Measure and annotate"},
        {"40054 browser Options", [&] { return pane->OnCmdMsg(ID_BROWSER_OPTIONS); }, kOptionPageDicomBrowser,
         "DICOM Browser"},
        {"32810 cine Options", [&] { return view->OnCmdMsg(ID_CINE_OPTIONS); }, kOptionPageCine, "Cine"},
        {"export's Folder naming", [] { return OpenOptionsDialog(nullptr, kOptionPageExport) == IDCANCEL; },
         kOptionPageExport, "Export"},
    };
    for (const auto& c : cases) {
        // Set anew for each opener, so one that brings up no dialog fails with -1 and cannot pass
        // on the page of the opener before it.
        int shownPage = -1;
        QString treeCaption, pageCaption;
        int treeItems = 0;
        QTimer* watch = new QTimer;
        watch->setInterval(5);
        // The opener blocks in the modal dialog, so the dialog has to be examined from a timer
        // that fires inside its event loop.
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            auto* dialog = qobject_cast<COptionDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before anything else, so that no second tick examines or cancels the same
            // dialog.
            watch->stop();
            shownPage = dialog->GetActiveIndex();
            treeItems = dialog->GetPageTree()->topLevelItemCount();
            if (QTreeWidgetItem* item = dialog->GetPageTree()->currentItem())
                treeCaption = item->text(0);
            pageCaption = dialog->GetPage(shownPage)->Caption();
            // Comes last: everything needed has been copied out by now, and after Cancel the
            // opener is free to destroy the dialog.
            dialog->GetButton(IDCANCEL)->click();
        });
        watch->start();
        EXPECT_TRUE(c.run()) << c.opener;
        // The timer's function holds references to this round's variables, so it must be gone
        // before they are, above all when no dialog came up and it is still running.
        delete watch;
        EXPECT_EQ(shownPage, c.page) << c.opener;
        EXPECT_EQ(treeCaption, QString::fromUtf8(c.caption)) << c.opener;
        EXPECT_EQ(pageCaption, QString::fromUtf8(c.caption)) << c.opener;
        // The start registers the DICOM Nodes page: eleven pages.
        EXPECT_EQ(treeItems, 11) << c.opener;
    }
}

// Cancel writes nothing, Apply writes and stays, a page never shown writes
// nothing; only some pages write the file at once.
TEST_F(OptionsDialog, ApplyCancelAndWhatIsWrittenWhen)
{
    {
        auto dialog = Open(kOptionPageExport);
        Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_ID)->click();
        EXPECT_TRUE(dialog->GetButton(COptionDlg::kApplyButtonId)->isEnabled());
        // The edit was noticed, as Apply became enabled, yet after Cancel there is neither a file
        // nor a changed value in memory.
        Press(*dialog, IDCANCEL);
        EXPECT_FALSE(QFile::exists(SettingsFile()));
        EXPECT_FALSE(settings::GetSettingsManager().GetCommonExport()->patientID);
    }
    {
        auto dialog = Open(kOptionPageExport);
        Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_ID)->click();
        Press(*dialog, COptionDlg::kApplyButtonId);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->GetButton(COptionDlg::kApplyButtonId)->isEnabled());
        // Made after Apply, so Cancel drops this edit alone: the patient ID stays stored and the
        // birthday does not.
        Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_BIRTHDAY)->click();
        Press(*dialog, IDCANCEL);
        EXPECT_EQ(FileValue(QStringLiteral("commonExport"), QStringLiteral("patientID")), QStringLiteral("true"));
        EXPECT_TRUE(settings::GetSettingsManager().GetCommonExport()->patientID);
        EXPECT_FALSE(settings::GetSettingsManager().GetCommonExport()->patientBirthday);
    }

    // OK on one page: the file is written at once exactly for these pages,
    // and no section but the page's is touched.
    const struct {
        int page;
        bool savesAtOnce;
    } pages[] = {{kOptionPageGeneral, false},     {kOptionPageOpenSave, false},      {kOptionPageView, true},
                 {kOptionPageWindowLevel, false}, {kOptionPageDicomBrowser, false},  {kOptionPageCine, true},
                 {kOptionPageMeasure, true},      {kOptionPageCrossReference, true}, {kOptionPageOverlay, true},
                 {kOptionPageExport, true},       {kOptionPageDicomNodes, true}};
    for (const auto& p : pages) {
        // Runs for each page, because a file or a modified mark left by the page before would be
        // taken for this page's work.
        settings::GetSettingsManager().ResetToDefaults();
        QFile::remove(SettingsFile());
        auto dialog = Open(p.page);
        Press(*dialog, IDOK);
        EXPECT_FALSE(dialog->isVisible()) << p.page;
        EXPECT_EQ(QFile::exists(SettingsFile()), p.savesAtOnce) << p.page;
        // The mark is still set after OK on the View page although that page has written the file
        // by then, so it can be used to tell which section a page touched.
        const bool viewTouched = settings::GetSettingsManager().GetView()->modified;
        EXPECT_EQ(viewTouched, p.page == kOptionPageView) << p.page;
        EXPECT_EQ(settings::GetSettingsManager().GetCommonExport()->modified, p.page == kOptionPageExport) << p.page;
    }
}

// The DICOM Nodes page's values reach settings.xml at OK, not only at exit: the program's own AE title and
// port, and the node list.
TEST_F(OptionsDialog, DicomNodesPageWritesAtOk)
{
    // A free port is looked up instead of a fixed one, so the test does not depend on what else
    // runs on the machine. It is the program's own port; 104 below belongs to the remote node.
    const std::uint16_t port = FindFreeTcpPort();
    auto dialog = Open(kOptionPageDicomNodes);
    auto* page = dynamic_cast<CPacsPage*>(dialog->GetPage(kOptionPageDicomNodes));
    ASSERT_TRUE(page && page->NodeList());
    page->SetDlgItemText(IDC_PACS_AE_TITLE, QStringLiteral("CHANGEDAE"));
    page->SetDlgItemText(IDC_PACS_PORT, QString::number(port));
    // The node goes straight into the list's model, so no further dialog for entering it has to be
    // answered.
    page->NodeList()->Model()->Append(DicomServer(QStringLiteral("ARCHIVE"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("archive"), 104, DicomServer::ProtocolCMove, true,
                                                  true, 1, DicomServer::WildCardsBoth));
    Press(*dialog, IDOK);
    EXPECT_EQ(FileValue(QStringLiteral("client"), QStringLiteral("AETitle")), QStringLiteral("CHANGEDAE"));
    EXPECT_EQ(FileValue(QStringLiteral("client"), QStringLiteral("port")), QString::number(port));
    // FileValue reads the first dicomServer element, so this holds as long as the default settings
    // bring no node of their own ahead of it.
    EXPECT_EQ(FileValue(QStringLiteral("dicomServer"), QStringLiteral("aeTitle")), QStringLiteral("ARCHIVE"));
    // Makes sure no storage receiver is left listening on the port when later tests run.
    StopStorageSCP();
}

TEST_F(OptionsDialog, ViewPageRoundTrip)
{
    // Zero, an empty field and letters fall back to 100, while a number that is too large is cut
    // to 5000.
    const struct {
        const char* typed;
        int stored;
    } zooms[] = {{"250", 250}, {"0", 100}, {"", 100}, {"abc", 100}, {"9999", 5000}};
    // Settings are not reset between the rows. After 250 has been stored, "0" still gives 100, so
    // the fallback is the default zoom and not the last good value.
    for (const auto& z : zooms) {
        auto dialog = Open(kOptionPageView);
        Control<QComboBox>(*dialog, kOptionPageView, IDC_ZOOM_CUSTOM_PERCENT)->setEditText(QString::fromUtf8(z.typed));
        Press(*dialog, IDOK);
        EXPECT_EQ(FreshLoad()->GetView()->customZoomPercentage, z.stored) << z.typed;
    }

    settings::GetSettingsManager().ResetToDefaults();
    ASSERT_EQ(settings::GetSettingsManager().GetView()->splitViewRow, -1) << "the built-in rows";
    auto dialog = Open(kOptionPageView);
    // The stored -1 stands for the built-in number of rows, and the box shows that number, 2. OK
    // then stores the 2 shown, as checked below.
    EXPECT_EQ(Control<QComboBox>(*dialog, kOptionPageView, IDC_SPLIT_ROWS)->currentText(), QStringLiteral("2"));
    Control<QComboBox>(*dialog, kOptionPageView, IDC_INTERPOLATION)->setCurrentText(QStringLiteral("None"));
    Control<QAbstractButton>(*dialog, kOptionPageView, IDC_STARTUP_IMAGE_VIEW)->click();
    Control<QComboBox>(*dialog, kOptionPageView, IDC_ZOOM_CUSTOM_PERCENT)->setEditText(QStringLiteral("250"));
    // Choosing the image view at startup makes the rows box useless and disables it, but its value
    // is still saved.
    EXPECT_FALSE(Control<QComboBox>(*dialog, kOptionPageView, IDC_SPLIT_ROWS)->isEnabled());
    Press(*dialog, IDOK);
    EXPECT_EQ(FileValue(QStringLiteral("view"), QStringLiteral("interpolation")), QStringLiteral("none"));
    const auto fresh = FreshLoad();
    // The same choice has three forms: "None" in the box, "none" in the file and 4 in memory.
    EXPECT_EQ(fresh->GetView()->interpolation, 4);
    EXPECT_EQ(fresh->GetView()->splitViewRow, 2);
    Restart();
    auto reopened = Open(kOptionPageView);
    EXPECT_EQ(Control<QComboBox>(*reopened, kOptionPageView, IDC_INTERPOLATION)->currentText(), QStringLiteral("None"));
    EXPECT_EQ(Control<QComboBox>(*reopened, kOptionPageView, IDC_ZOOM_CUSTOM_PERCENT)->currentText(),
              QStringLiteral("250"));
}

TEST_F(OptionsDialog, BrowserPageRoundTrip)
{
    auto dialog = Open(kOptionPageDicomBrowser);
    Control<QComboBox>(*dialog, kOptionPageDicomBrowser, IDC_SORT_SERIES)
        ->setCurrentText(QStringLiteral("File name descending"));
    // Ticks the four levels one after another. Hiding them all would leave the tree with nothing
    // to show, so the image level, clicked last, ends up not hidden while the other three are.
    for (int id : {IDC_HIDE_PATIENTS, IDC_HIDE_STUDIES, IDC_HIDE_SERIES, IDC_HIDE_IMAGES})
        Control<QCheckBox>(*dialog, kOptionPageDicomBrowser, id)->click();
    Press(*dialog, IDOK);
    // The browser page writes at exit.
    settings::GetSettingsManager().Save();
    // The file keeps the sort order as a word, and loading turns it back into the number 7 checked
    // below.
    EXPECT_EQ(FileValue(QStringLiteral("dicomBrowser"), QStringLiteral("sortSeriesBy")),
              QStringLiteral("fileNameDesc"));
    const auto fresh = FreshLoad();
    EXPECT_EQ(fresh->GetDicomBrowser()->sortSeriesBy, 7);
    EXPECT_TRUE(fresh->GetDicomBrowser()->hidePatientLevel && fresh->GetDicomBrowser()->hideStudyLevel &&
                fresh->GetDicomBrowser()->hideSeriesLevel);
    EXPECT_FALSE(fresh->GetDicomBrowser()->hideImageLevel) << "one level stays shown";
    Restart();
    auto reopened = Open(kOptionPageDicomBrowser);
    EXPECT_FALSE(Control<QCheckBox>(*reopened, kOptionPageDicomBrowser, IDC_HIDE_IMAGES)->isChecked());
}

TEST_F(OptionsDialog, CinePageRoundTripAndItsRangeCheck)
{
    // One value on each side of the allowed range of 1 to 100.
    for (const char* rate : {"0", "150"}) {
        auto dialog = Open(kOptionPageCine);
        Control<QLineEdit>(*dialog, kOptionPageCine, IDC_CINE_FRAME_RATE)->setText(QString::fromUtf8(rate));
        // Must be in place before OK, because the message blocks the press until it is answered.
        // It lives to the end of the round and so also answers a message raised by the attempt to
        // leave the page.
        BoxAnswerer boxes([](QDialog* box) { box->reject(); });
        Press(*dialog, IDOK);
        EXPECT_TRUE(dialog->isVisible()) << rate;
        EXPECT_TRUE(boxes.texts.contains(QStringLiteral("Enter an integer between 1 and 100."))) << rate;
        // Leaving the page is refused too.
        EXPECT_FALSE(dialog->SetActivePage(kOptionPageGeneral)) << rate;
        // The refused change of page must leave the dialog where it was, with the wrong rate still
        // there to correct.
        EXPECT_EQ(dialog->GetActiveIndex(), kOptionPageCine);
    }
    auto dialog = Open(kOptionPageCine);
    Control<QComboBox>(*dialog, kOptionPageCine, IDC_CINE_TARGET)->setCurrentText(QStringLiteral("All patients"));
    Control<QLineEdit>(*dialog, kOptionPageCine, IDC_CINE_FRAME_RATE)->setText(QStringLiteral("30"));
    Press(*dialog, IDOK);
    EXPECT_EQ(FileValue(QStringLiteral("animations"), QStringLiteral("target")), QStringLiteral("all"));
    EXPECT_EQ(FreshLoad()->GetAnimation()->framePerSecond, 30u);
}

TEST_F(OptionsDialog, MeasurePageRoundTrip)
{
    // The slider holds whole numbers, so 2.5 is shown as 2. OK then stores 2.0 although nobody
    // moved the slider: the page writes what its controls show.
    settings::GetSettingsManager().GetAnnotation()->SetThickness(2.5f);
    auto dialog = Open(kOptionPageMeasure);
    EXPECT_EQ(Control<QSlider>(*dialog, kOptionPageMeasure, IDC_OPTION_THICKNESS)->value(), 2);
    Press(*dialog, IDOK);
    EXPECT_FLOAT_EQ(FreshLoad()->GetAnnotation()->thickness, 2.0f);

    const int statistics[] = {IDC_INFO_BOX_MEAN, IDC_INFO_BOX_SDEV, IDC_INFO_BOX_MIN_MAX, IDC_INFO_BOX_MEDIAN,
                              IDC_INFO_BOX_SUM};
    dialog = Open(kOptionPageMeasure);
    Control<QSlider>(*dialog, kOptionPageMeasure, IDC_OPTION_THICKNESS)->setValue(30);
    // The box offers the smallest step and the settings keep the number of decimals, so "0.0001"
    // becomes 4.
    Control<QComboBox>(*dialog, kOptionPageMeasure, IDC_MEASURE_PRECISION)->setCurrentText(QStringLiteral("0.0001"));
    Control<QCheckBox>(*dialog, kOptionPageMeasure, IDC_INFO_BOX_SDEV)->click(); // off
    // Showing the name alone disables the statistics boxes without unticking them. Their state is
    // still saved, which is why the deviation comes back off and the mean on.
    Control<QCheckBox>(*dialog, kOptionPageMeasure, IDC_INFO_BOX_NAME_ONLY)->click();
    for (int id : statistics)
        EXPECT_FALSE(Control<QCheckBox>(*dialog, kOptionPageMeasure, id)->isEnabled()) << id;
    Press(*dialog, IDOK);
    const auto fresh = FreshLoad();
    EXPECT_FLOAT_EQ(fresh->GetAnnotation()->thickness, 30.0f);
    EXPECT_EQ(fresh->GetAnnotation()->precision, 4);
    EXPECT_TRUE(fresh->GetAnnotation()->showInfoBoxNameOnly);
    EXPECT_FALSE(fresh->GetAnnotation()->showInfoBoxSDev);
    EXPECT_TRUE(fresh->GetAnnotation()->showInfoBoxMean);
    Restart();
    auto reopened = Open(kOptionPageMeasure);
    EXPECT_EQ(Control<QComboBox>(*reopened, kOptionPageMeasure, IDC_MEASURE_PRECISION)->currentText(),
              QStringLiteral("0.0001"));
    // After a reload the mean box is disabled but still ticked, so the user gets the old choice
    // back when the name-only option is switched off.
    EXPECT_FALSE(Control<QCheckBox>(*reopened, kOptionPageMeasure, IDC_INFO_BOX_MEAN)->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*reopened, kOptionPageMeasure, IDC_INFO_BOX_MEAN)->isChecked());
}

TEST_F(OptionsDialog, CrossReferenceOverlayAndExportPagesRoundTrip)
{
    // Kept for comparison: hiding the boundary lines disables the colour button, and the stored
    // colour must come through OK unchanged.
    const COLORREF boundary = settings::GetSettingsManager().GetAnnotation()->crossReferenceBoundaryColor;
    auto dialog = Open(kOptionPageCrossReference);
    Control<QCheckBox>(*dialog, kOptionPageCrossReference, IDC_SHOW_BOUNDARY_LINES)->click();
    for (int id : {IDC_BOUNDARY_LINES_COLOR, IDC_BOUNDARY_SLICE_THICKNESS, IDC_BOUNDARY_LINES_COLOR_LABEL})
        EXPECT_FALSE(dialog->GetPage(kOptionPageCrossReference)->GetDlgItem(id)->isEnabled()) << id;
    // The dialog stays open while pages change, so edits on three pages are pending together and a
    // single OK has to write them all.
    dialog->SetActivePage(kOptionPageOverlay);
    auto* fonts = Control<QFontComboBox>(*dialog, kOptionPageOverlay, IDC_OVERLAY_FONT);
    ASSERT_TRUE(fonts);
    // The face may not be installed on the machine, so it is chosen and checked just where the
    // list has it.
    const bool haveFace = fonts->findText(QStringLiteral("DejaVu Sans")) >= 0;
    if (haveFace)
        fonts->setCurrentIndex(fonts->findText(QStringLiteral("DejaVu Sans")));
    dialog->SetActivePage(kOptionPageExport);
    // This click must come before the next one. Turning off the patient folder disables the part
    // boxes, and a disabled box ignores clicks.
    Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_ID)->click();
    Control<QCheckBox>(*dialog, kOptionPageExport, IDC_CREATE_PATIENT_FOLDER)->click();
    for (int id : {IDC_FOLDER_PATIENT_NAME, IDC_FOLDER_PATIENT_ID, IDC_FOLDER_PATIENT_BIRTHDAY})
        EXPECT_FALSE(Control<QCheckBox>(*dialog, kOptionPageExport, id)->isEnabled()) << id;
    Press(*dialog, IDOK);

    auto fresh = FreshLoad();
    EXPECT_FALSE(fresh->GetAnnotation()->showBoundaryCrossReferencingLines);
    EXPECT_EQ(fresh->GetAnnotation()->crossReferenceBoundaryColor, boundary);
    if (haveFace)
        EXPECT_EQ(fresh->GetOverlay()->font.szFaceName, QStringLiteral("DejaVu Sans"));
    EXPECT_FALSE(fresh->GetCommonExport()->createPatientFolder);
    // Name and ID are still on although no patient folder is made: disabling the boxes does not
    // clear the choices in them.
    EXPECT_TRUE(fresh->GetCommonExport()->patientName);
    EXPECT_TRUE(fresh->GetCommonExport()->patientID);

    // A face the list does not select is kept.
    settings::CharFormat font = settings::GetSettingsManager().GetOverlay()->font;
    font.szFaceName = QStringLiteral("No Such Face");
    settings::GetSettingsManager().GetOverlay()->SetFont(font);
    dialog = Open(kOptionPageOverlay);
    // Index -1 means that no face is selected. OK must then keep the stored name and not write an
    // empty one.
    Control<QFontComboBox>(*dialog, kOptionPageOverlay, IDC_OVERLAY_FONT)->setCurrentIndex(-1);
    Press(*dialog, IDOK);
    EXPECT_EQ(FreshLoad()->GetOverlay()->font.szFaceName, QStringLiteral("No Such Face"));
}

// The stored default face ("Consolas") is missing on Linux; the overlay is
// drawn with a monospaced stand-in, and the font box shows that face. OK
// without another choice keeps the stored face.
TEST_F(OptionsDialog, OverlayFontBoxShowsTheFaceDrawn)
{
    ASSERT_EQ(settings::GetSettingsManager().GetOverlay()->font.szFaceName, QStringLiteral("Consolas"));
    LogFont drawn;
    // Takes the same steps as the overlay, from the current style to a font description and then
    // to a Qt font, so the test learns which face really stands in on this machine.
    MakeOverlayLogFont(drawn, -1, 1.0, 96, CurrentOverlayStyle().font);
    const QString face = FontFromLogFont(drawn).family();
    if (face == QStringLiteral("Consolas"))
        GTEST_SKIP() << "this machine has the stored face";
    auto dialog = Open(kOptionPageOverlay);
    auto* fonts = Control<QFontComboBox>(*dialog, kOptionPageOverlay, IDC_OVERLAY_FONT);
    ASSERT_TRUE(fonts);
    // The box can show just what its list contains. Without the face there is nothing to compare,
    // so the test is skipped and does not fail.
    if (fonts->findText(face) < 0)
        GTEST_SKIP() << face.toStdString() << " is not in the font list";
    EXPECT_EQ(fonts->currentText(), face);
    Press(*dialog, IDOK);
    // The box showed another face than the stored one, so writing its text at OK without checking
    // for a change would have replaced "Consolas".
    EXPECT_EQ(FreshLoad()->GetOverlay()->font.szFaceName, QStringLiteral("Consolas"));
}

TEST_F(OptionsDialog, WindowLevelPageRoundTripAndDeletingEveryPreset)
{
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    levels->RemoveAll();
    // Presets are given here as width and then level: 1500 wide around -600.
    levels->Append({QStringLiteral("Lung"), 1500, -600});
    levels->Append({QStringLiteral("Bone"), 2000, 300});
    levels->modified = true;
    settings::GetSettingsManager().Save();

    auto dialog = Open(kOptionPageWindowLevel);
    auto* page = static_cast<CWindowLevelPage*>(dialog->GetPage(kOptionPageWindowLevel));
    ASSERT_EQ(page->RowCount(), 2);
    // Entry 2 is the custom window, and choosing it enables the width and level fields.
    Control<QComboBox>(*dialog, kOptionPageWindowLevel, IDC_DEFAULT_WL)->setCurrentIndex(2);
    EXPECT_TRUE(page->GetDlgItem(IDC_CUSTOM_WIDTH)->isEnabled());
    page->SetDlgItemText(IDC_CUSTOM_LEVEL, QStringLiteral("-40"));
    // A width of 0 cannot be used and is raised to 1, while the negative level is valid and is
    // kept as -40.
    page->SetDlgItemText(IDC_CUSTOM_WIDTH, QStringLiteral("0"));
    // The row takes level before width, the other way round from the presets above: this one has
    // level 10 and width -5. It is left out at OK, so the two valid presets remain.
    page->AppendRow(QStringLiteral("Odd"), QStringLiteral("10"), QStringLiteral("-5"));
    Press(*dialog, IDOK);
    settings::GetSettingsManager().Save();
    auto fresh = FreshLoad();
    EXPECT_EQ(fresh->GetCustomWindowLevels()->customWindow.center, -40);
    EXPECT_EQ(fresh->GetCustomWindowLevels()->customWindow.width, 1);
    EXPECT_EQ(fresh->GetCustomWindowLevels()->presets.size(), 2u) << "the negative width is dropped";

    // Deleting every preset is a change the next start sees.
    Restart();
    dialog = Open(kOptionPageWindowLevel);
    page = static_cast<CWindowLevelPage*>(dialog->GetPage(kOptionPageWindowLevel));
    while (page->RowCount() > 0) {
        // Deleting works on the selected row, so the new first row is selected again each time
        // until none is left.
        page->SelectRow(0);
        page->OnDelete();
    }
    EXPECT_FALSE(page->GetDlgItem(IDC_PRESET_DELETE)->isEnabled());
    EXPECT_FALSE(page->GetDlgItem(IDC_PRESET_CHANGE)->isEnabled());
    Press(*dialog, IDOK);
    settings::GetSettingsManager().Save(); // at exit
    // An empty list has to be stored as such. If it were read as "nothing saved", the deleted
    // presets could return at the next start.
    EXPECT_TRUE(FreshLoad()->GetCustomWindowLevels()->presets.empty());
}

TEST_F(OptionsDialog, GeneralPageTitlePartsAndAssociations)
{
    std::vector<QString> calls;
    std::map<QString, bool> isDefault{{QStringLiteral(".dcm"), true}, {QStringLiteral(".dcm30"), false}};
    CGeneralOptionPage::SetAssociations({[&](const QString& e) { return isDefault[e]; },
                                         [&](const QString& e, bool) { calls.push_back(QStringLiteral("set ") + e); },
                                         [&](const QString& e) { calls.push_back(QStringLiteral("remove ") + e); },
                                         [] {}});

    settings::GetSettingsManager().GetApplication()->SetShowDefaultViewerDialog(false);
    auto dialog = Open(kOptionPageGeneral);
    EXPECT_TRUE(Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_ASSOCIATE_DCM)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_ASSOCIATE_DCM30)->isChecked());
    Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_TITLE_SERIES_NAME)->click(); // off
    Control<QAbstractButton>(*dialog, kOptionPageGeneral, IDC_TITLE_FILE_NAME)->click();
    // With the file name as title the part boxes are disabled but keep their state: after loading,
    // the series name is still off and the patient name still on.
    for (int id :
         {IDC_TITLE_PATIENT_NAME, IDC_TITLE_PATIENT_AGE, IDC_TITLE_SERIES_NAME, IDC_TITLE_ACQUISITION_DATE_TIME})
        EXPECT_FALSE(Control<QCheckBox>(*dialog, kOptionPageGeneral, id)->isEnabled()) << id;
    Press(*dialog, IDOK);
    EXPECT_TRUE(calls.empty()) << "the association boxes were not touched";
    settings::GetSettingsManager().Save(); // at exit
    auto fresh = FreshLoad();
    EXPECT_EQ(fresh->GetApplication()->titleType, settings::Application::TitleFileName);
    EXPECT_FALSE(fresh->GetApplication()->titleSeriesName);
    EXPECT_TRUE(fresh->GetApplication()->titlePatientName);
    EXPECT_FALSE(fresh->GetApplication()->showDefaultViewerDialog);

    // ".dcm30" shares its MIME type with ".dcm": leaving it out must not take
    // back the ".dcm" the user keeps.
    isDefault[QStringLiteral(".dcm30")] = true;
    dialog = Open(kOptionPageGeneral);
    Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_ASSOCIATE_DCM30)->click(); // off, ".dcm" stays on
    Press(*dialog, IDOK);
    // Setting ".dcm" again without any "remove .dcm30" is the whole expected record, since a
    // removal would also hit the shared MIME type.
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("set .dcm")}));
    calls.clear();
    // The recorded functions change no state, so the type given up above is marked by hand as no
    // longer the default before the next dialog reads it.
    isDefault[QStringLiteral(".dcm30")] = false;

    dialog = Open(kOptionPageGeneral);
    Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_ASSOCIATE_DCM)->click(); // off: both off now
    Press(*dialog, IDOK);
    // With both boxes off nothing has to be kept, so each extension is removed, ".dcm" first.
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("remove .dcm"), QStringLiteral("remove .dcm30")}));
    // Set to false at the top and still false after the first OK, where the boxes were untouched.
    // Once the associations have been changed it is on again.
    EXPECT_TRUE(settings::GetSettingsManager().GetApplication()->showDefaultViewerDialog);

    // Without the desktop's functions the boxes are disabled.
    CGeneralOptionPage::SetAssociations({});
    // The functions were taken out just before, which also matters for later tests: they refer to
    // variables that end with this one.
    dialog = Open(kOptionPageGeneral);
    EXPECT_FALSE(Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_ASSOCIATE_DCM)->isEnabled());
}

// A build without an update feed cannot check: the box is off, unticked,
// says why, and OK keeps the stored choice.
TEST_F(OptionsDialog, CheckForUpdateIsOffWithoutAFeed)
{
    if (update::IsConfigured())
        GTEST_SKIP() << "this build was configured with an update feed";
    // The stored choice is on while the disabled box is shown unticked. An OK that simply copied
    // the box would turn the choice off, and the last check would catch that.
    settings::GetSettingsManager().GetApplication()->SetAlwaysCheckForUpdate(true);
    auto dialog = Open(kOptionPageGeneral);
    auto* box = Control<QCheckBox>(*dialog, kOptionPageGeneral, IDC_CHECK_FOR_UPDATE);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->toolTip(), LoadResString(IDS_NO_UPDATE_FEED));
    Press(*dialog, IDOK);
    EXPECT_TRUE(settings::GetSettingsManager().GetApplication()->alwaysCheckForUpdate);
}

TEST_F(OptionsDialog, OpenSavePageKeepsFoldersThatExistInTheProfile)
{
    const QString existing = NewTestFolder(QStringLiteral("options-open"));
    auto dialog = Open(kOptionPageOpenSave);
    auto* open = Control<QLineEdit>(*dialog, kOptionPageOpenSave, IDC_OPEN_FOLDER);
    const QString before = open->text();
    Control<QCheckBox>(*dialog, kOptionPageOpenSave, IDC_USE_LAST_OPEN)->click(); // off
    EXPECT_TRUE(open->isEnabled());
    // Unticking the box has already marked the page as changed. The mark is cleared so that the
    // next checks show the effect of the folder field alone.
    dialog->GetPage(kOptionPageOpenSave)->SetModified(false);
    open->setText(QStringLiteral("/no/such/folder"));
    // setText does not send editingFinished; Qt sends it on Enter or when the field loses focus.
    // The test sends it itself to start the folder check.
    Q_EMIT open->editingFinished();
    // A folder that does not exist is replaced by the previous text, and the page does not count
    // as changed.
    EXPECT_EQ(open->text(), before);
    EXPECT_FALSE(dialog->GetPage(kOptionPageOpenSave)->IsModified());
    open->setText(existing);
    Q_EMIT open->editingFinished();
    EXPECT_TRUE(dialog->GetPage(kOptionPageOpenSave)->IsModified());
    Press(*dialog, IDOK);
    EXPECT_EQ(ProfileValue(QStringLiteral("UseLastOpen")).toInt(), 0);
    // The switch for saving was not touched and stays 1, so the two "use last folder" choices are
    // written independently.
    EXPECT_EQ(ProfileValue(QStringLiteral("UseLastSave")).toInt(), 1);
    EXPECT_EQ(ProfileValue(QStringLiteral("LastOpenDir")).toString(), existing);
    EXPECT_EQ(FreshLoad()->GetLastOpenFolder(), existing);
}

// Reset asks first: "&No" keeps everything, "&Yes" restores the factory
// settings and closes as Cancel.
TEST_F(OptionsDialog, ResetAsksThenRestoresTheFactorySettings)
{
    CMainFrame* frame = scoped.app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    // The document keeps the bare pointer it is given, so the observer is detached at the end,
    // before it goes out of scope.
    CRecordingObserver heard;
    frame->GetDocument()->Attach(&heard);
    settings::GetSettingsManager().GetView()->SetCustomZoomPercentage(321);
    ASSERT_TRUE(settings::GetSettingsManager().GetTemplateStore()->Add(QStringLiteral("Mine")));
    // Saved so that a settings file exists which Reset has to delete, holding a changed zoom and a
    // template of the user's own.
    settings::GetSettingsManager().Save();
    ASSERT_TRUE(QFile::exists(SettingsFile()));

    auto dialog = Open(kOptionPageExport);
    // This edit stays pending. "&No" must leave it on the page, and "&Yes" must drop it without
    // storing it.
    Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_ID)->click();
    {
        // Each answerer has a block of its own, so the one for "&No" is gone before the one for
        // "&Yes" starts. Together they would both answer the same question.
        BoxAnswerer no([](QDialog* box) { ClickButtonWithText(box, QStringLiteral("&No")); });
        dialog->GetButton(IDC_OPTIONS_RESET)->click();
        EXPECT_TRUE(no.texts.contains(
            QStringLiteral("Are you sure you want to overwrite the current settings with the factory default?")));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Control<QCheckBox>(*dialog, kOptionPageExport, IDC_FOLDER_PATIENT_ID)->isChecked());
    EXPECT_EQ(settings::GetSettingsManager().GetView()->customZoomPercentage, 321);

    {
        BoxAnswerer yes([](QDialog* box) { ClickButtonWithText(box, QStringLiteral("&Yes")); });
        dialog->GetButton(IDC_OPTIONS_RESET)->click();
    }
    EXPECT_FALSE(dialog->isVisible());
    // The dialog reports Cancel after a reset, so its pending edits are not written over the
    // restored defaults.
    EXPECT_EQ(dialog->result(), IDCANCEL);
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    EXPECT_EQ(settings::GetSettingsManager().GetView()->customZoomPercentage, 100);
    EXPECT_FALSE(settings::GetSettingsManager().GetCommonExport()->patientID) << "the pending edit is dropped";
    const settings::CAnonymizeTemplateStore* templates = settings::GetSettingsManager().GetTemplateStore();
    EXPECT_FALSE(templates->Contains(QStringLiteral("Mine")));
    EXPECT_NE(templates->GetDefault(), nullptr);
    // Open windows must hear of the restored settings, once and not once per section.
    EXPECT_EQ(heard.Count(HintAnnotationStyleChanged), 1);
    frame->GetDocument()->Detach(&heard);
}

// Two windows with a series each: both follow OK on every page that
// concerns open windows, and the default window only when it changed.
TEST_F(OptionsDialog, BothOpenWindowsFollowAtOk)
{
    const QString folder = NewTestFolder(QStringLiteral("options-windows"));
    CtFileFields image;
    image.rows = 16;
    image.columns = 16;
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("a1.dcm"), image));
    std::vector<CMainFrame*> frames;
    // Held by pointer because the documents keep each observer's address; observers stored
    // directly would move when the vector grows.
    std::vector<std::unique_ptr<CRecordingObserver>> observers;
    for (int i = 0; i < 2; ++i) {
        CMainFrame* frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(LoadTestFolder(*frame->GetDocument(), folder, 1));
        CDicomObject* first = nullptr;
        const auto* container = dynamic_cast<const CDicomContainer*>(frame->GetDocument()->GetMainContainer().get());
        ASSERT_TRUE(container);
        // The loop keeps the last object it meets, but the folder holds one image, so that is the
        // first as well.
        for (CDicomObject* object : AllObjects(*container))
            first = object;
        ASSERT_TRUE(first);
        frame->GetDocument()->ShowObject(first, false);
        frames.push_back(frame);
        observers.push_back(std::make_unique<CRecordingObserver>());
        frame->GetDocument()->Attach(observers.back().get());
    }
    // Exactly one notice per window is wanted: none means the window was missed, two that it would
    // do the work twice.
    auto heardByBoth = [&](unsigned hint) {
        return std::all_of(observers.begin(), observers.end(), [hint](const auto& o) { return o->Count(hint) == 1; });
    };
    auto forget = [&] {
        for (auto& o : observers)
            o->heard.clear();
    };

    const struct {
        int page;
        unsigned hint;
    } notified[] = {{kOptionPageView, HintViewOptionsChanged},
                    {kOptionPageDicomBrowser, HintBrowserOptionsChanged},
                    {kOptionPageMeasure, HintAnnotationStyleChanged},
                    {kOptionPageOverlay, HintAnnotationStyleChanged}};
    // Nothing is changed on these pages, so OK by itself must notify. The records are emptied
    // first, as two of the pages send the same hint.
    for (const auto& n : notified) {
        forget();
        auto dialog = Open(n.page);
        Press(*dialog, IDOK);
        EXPECT_TRUE(heardByBoth(n.hint)) << n.page;
    }

    // Titles follow the title options.
    const QString before = frames[1]->windowTitle();
    auto dialog = Open(kOptionPageGeneral);
    Control<QAbstractButton>(*dialog, kOptionPageGeneral, IDC_TITLE_FILE_NAME)->click();
    Press(*dialog, IDOK);
    for (CMainFrame* frame : frames) {
        EXPECT_NE(frame->windowTitle(), before);
        EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("a1.dcm"))) << frame->windowTitle().toStdString();
    }

    // A preset-only change re-windows nothing; custom 40/400 every series.
    forget();
    dialog = Open(kOptionPageWindowLevel);
    static_cast<CWindowLevelPage*>(dialog->GetPage(kOptionPageWindowLevel))
        ->AppendRow(QStringLiteral("Brain"), QStringLiteral("40"), QStringLiteral("80"));
    Press(*dialog, IDOK);
    // Series are windowed anew when the default window changes. A longer preset list does not
    // change it, so no window may hear this hint.
    for (const auto& o : observers)
        EXPECT_EQ(o->Count(HintWindowLevelOptionsChanged), 0);
    dialog = Open(kOptionPageWindowLevel);
    Control<QComboBox>(*dialog, kOptionPageWindowLevel, IDC_DEFAULT_WL)->setCurrentIndex(2);
    dialog->GetPage(kOptionPageWindowLevel)->SetDlgItemText(IDC_CUSTOM_LEVEL, QStringLiteral("40"));
    dialog->GetPage(kOptionPageWindowLevel)->SetDlgItemText(IDC_CUSTOM_WIDTH, QStringLiteral("400"));
    Press(*dialog, IDOK);
    EXPECT_TRUE(heardByBoth(HintWindowLevelOptionsChanged));
    // Goes through the trees of both windows: each series must have taken on mode 2, the custom
    // entry, with level 40 and width 400.
    for (CMainFrame* frame : frames)
        for (CDicomSeries* series : CollectSeries(frame->GetDocument()->GetMainContainer().get())) {
            EXPECT_EQ(series->windowMode, 2);
            EXPECT_EQ(series->windowCenter, 40);
            EXPECT_EQ(series->windowWidth, 400);
        }
    // The observers end with this function while the fixture's application and its documents live
    // on, so the documents must let go of them here.
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i]->GetDocument()->Detach(observers[i].get());
}

// The dialog keeps its size whichever page is chosen: it is sized once for
// its largest page (choosing DICOM Nodes made it jump wider).
TEST_F(OptionsDialog, KeepsItsSizeOnEveryPage)
{
    auto dialog = Open(kOptionPageGeneral);
    // Lets the pending layout finish, so that the size taken next is the settled one and not a
    // first guess.
    QCoreApplication::processEvents();
    const QSize first = dialog->size();
    for (int page = 0; page < kOptionPageCount; ++page) {
        // A page number without a registered page has nothing to show and is passed over.
        if (!dialog->GetPage(page))
            continue;
        ASSERT_TRUE(dialog->SetActivePage(page)) << page;
        QCoreApplication::processEvents();
        // Compared with the size at the start and not with the page before, so small changes that
        // add up would be noticed too.
        EXPECT_EQ(dialog->size(), first) << qPrintable(dialog->GetPage(page)->Caption());
        // The page fits the area it was given.
        const QWidget* shown = dialog->GetPage(page);
        // An unchanged dialog could still squeeze a page, so each page must also get at least its
        // own minimum size.
        EXPECT_GE(shown->width(), shown->minimumWidth()) << page;
        EXPECT_GE(shown->height(), shown->minimumHeight()) << page;
    }
}
