// The overlay switches, the window title, the default window of every series,
// sending to one configured node, adding files and copying to a folder, in a
// real main window over two series of one patient.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/UrlCatcher.h"

#include "app/frame/FilePickers.h"
#include "app/frame/MainFrame.h"
#include "app/frame/RecentFileList.h"
#include "app/viewer/StartupEnvironment.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/OpenMultipleSeriesDlg.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "panes/BrowserTreeModel.h"
#include "panes/DicomBrowserPane.h"
#include "panes/ViewTree.h"
#include "platform/IdleHook.h"
#include "resources/ResourceIds.h"
#include "settings/CopyToFolder.h"
#include "settings/CustomWindowLevels.h"
#include "settings/DicomServers.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kSendImageFirst = ID_SEND_IMAGE_PLACEHOLDER + 1;
constexpr int kSendSeriesFirst = ID_SEND_SERIES_PLACEHOLDER + 1;
constexpr int kSendAllFirst = ID_SEND_ALL_PLACEHOLDER + 1;

// "AXIAL" a1..a3 and "CORONAL" c1..c2 of DOE^JOHN, no age in the files.
class DocumentOptions : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = NewTestFolder(QStringLiteral("documentoptions"));
        for (int i = 1; i <= 5; ++i) {
            CtFileFields image;
            image.instanceNumber = i;
            image.rows = 16;
            image.columns = 16;
            if (i > 3) {
                image.seriesUid += ".2";
                image.seriesDescription = "CORONAL";
                image.seriesNumber = 2;
            }
            ASSERT_TRUE(WriteCtFile(
                folder + (i > 3 ? QStringLiteral("c%1.dcm").arg(i - 3) : QStringLiteral("a%1.dcm").arg(i)), image));
        }
    }

    void SetUp() override
    {
        // The titles come from the program's composition root.
        InstallStartupEnvironment();
        settings::GetSettingsManager().ResetToDefaults();
        settings::GetSettingsManager().GetDicomServers()->servers.clear();
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    void TearDown() override
    {
        SetFileDialogRunner({});
        settings::GetSettingsManager().GetDicomServers()->servers.clear();
        settings::GetSettingsManager().ResetToDefaults();
    }

    // Opens the folder and shows the first axial image.
    void OpenAndShow()
    {
        CQuorvantisDoc* doc = frame->GetDocument();
        ASSERT_TRUE(LoadTestFolder(*doc, folder, 5));
        const auto* container = dynamic_cast<const CDicomContainer*>(doc->GetMainContainer().get());
        ASSERT_TRUE(container);
        for (CDicomObject* object : AllObjects(*container))
            if (object->GetFileName() == QStringLiteral("a1.dcm"))
                first = object;
        ASSERT_TRUE(first);
        doc->ShowObject(first, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(first))
            image->WaitForLoader();
        ASSERT_EQ(doc->GetCurrentDicomObject(), first);
    }

    // The menu holding the command, or its place when it is a placeholder.
    QMenu* MenuHolding(int commandId) const
    {
        CCommandRouter* router = frame->GetRouter();
        QAction* action = router->Action(commandId);
        for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
            if (menu->actions().contains(action) || router->Placeholder(menu, commandId))
                return menu;
        return nullptr;
    }
    static void AddNodes(std::uint16_t port)
    {
        // Only the third of three is enabled for sending.
        auto& servers = settings::GetSettingsManager().GetDicomServers()->servers;
        for (int i = 0; i < 3; ++i)
            servers.push_back(std::make_unique<DicomServer>(u"STORESCP", u"127.0.0.1", QStringLiteral("Node %1").arg(i),
                                                            port, DicomServer::ProtocolCMove, true, i == 2, 1,
                                                            DicomServer::WildCardsNone));
    }
    bool Enabled(int id) const { return frame->GetRouter()->Query(id).enabled; }
    bool Checked(int id) const { return frame->GetRouter()->Query(id).checked.value_or(false); }

    static inline QString folder;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
    CDicomObject* first = nullptr;
};

} // namespace

// Each command is answered, enabled as its state says and reached from its
// menu (and key); the send entries need a DICOM object in view.
TEST_F(DocumentOptions, CommandsAreHandledEnabledAndInTheirMenus)
{
    AddNodes(104);
    struct Case {
        int id;
        bool withoutObject; // enabled in an empty window
        bool inMenuBar;     // a fixed item (the send entries are made when the menu opens)
    };
    const Case cases[] = {
        {ID_SHOW_OVERLAY, true, true},
        {ID_SHOW_PATIENT_INFORMATION, true, true},
        {kSendImageFirst, false, false},
        {kSendSeriesFirst + 2, false, false},
        {ID_SEND_STUDY_PLACEHOLDER + 1 + 19, false, false},
        {ID_SEND_PATIENT_PLACEHOLDER + 1, false, false},
        {kSendAllFirst + 19, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Enabled(c.id), c.withoutObject);
        if (c.inMenuBar)
            EXPECT_TRUE(MenuHolding(c.id));
    }
    OpenAndShow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(Enabled(c.id));
    }
    // Outside the ranges nothing answers; past the last range comes "Advanced...", the Send dialog.
    EXPECT_FALSE(frame->GetRouter()->Query(kSendImageFirst + 20).enabled);
    EXPECT_EQ(kSendAllFirst + 20, int(ID_SEND_TO_PACS_ADVANCED));
    EXPECT_TRUE(frame->GetRouter()->Query(ID_SEND_TO_PACS_ADVANCED).enabled);

    // The send submenus list the one node enabled for sending, by its place.
    for (const int placeholder : {ID_SEND_IMAGE_PLACEHOLDER, ID_SEND_SERIES_PLACEHOLDER, ID_SEND_ALL_PLACEHOLDER}) {
        QMenu* menu = MenuHolding(placeholder);
        ASSERT_TRUE(menu);
        Q_EMIT menu->aboutToShow();
        std::vector<std::pair<int, bool>> entries;
        for (QAction* action : menu->actions())
            if (action->property("qvGenerated").isValid() && !action->isSeparator())
                entries.emplace_back(action->property("qvCommand").toInt(), action->isEnabled());
        EXPECT_EQ(entries, (std::vector<std::pair<int, bool>>{{placeholder + 1 + 2, true}}));
    }

    // Both switches are checked as the settings are and follow their keys.
    EXPECT_TRUE(Checked(ID_SHOW_OVERLAY));
    EXPECT_TRUE(Checked(ID_SHOW_PATIENT_INFORMATION));
    QTest::keyClick(frame, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_FALSE(settings::GetSettingsManager().GetOverlay()->show);
    EXPECT_FALSE(Checked(ID_SHOW_OVERLAY));
    EXPECT_TRUE(Checked(ID_SHOW_PATIENT_INFORMATION));
    QTest::keyClick(frame, Qt::Key_F9, Qt::ShiftModifier);
    EXPECT_FALSE(settings::GetSettingsManager().GetOverlay()->showPatientData);
    EXPECT_FALSE(Checked(ID_SHOW_PATIENT_INFORMATION));
    QTest::keyClick(frame, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_TRUE(Checked(ID_SHOW_OVERLAY));
}

// With the two series side by side, the title names the series of the view last clicked.
TEST_F(DocumentOptions, TitleFollowsTheClickedView)
{
    OpenAndShow();
    CQuorvantisDoc* doc = frame->GetDocument();
    CDicomObject* coronal = nullptr;
    for (CDicomObject* object : AllObjects(*dynamic_cast<const CDicomContainer*>(doc->GetMainContainer().get())))
        if (object->GetFileName() == QStringLiteral("c1.dcm"))
            coronal = object;
    ASSERT_TRUE(coronal);
    QWidget* axialView = frame->GetActiveViewWidget();
    doc->ShowObject(coronal, true);
    QWidget* coronalView = frame->GetActiveViewWidget();
    ASSERT_TRUE(axialView && coronalView && axialView != coronalView);
    EXPECT_TRUE(doc->GetTitle().endsWith(QStringLiteral(" - CORONAL"))) << doc->GetTitle().toStdString();

    const struct {
        const char* clicked;
        QWidget* view;
        QString ending;
    } clicks[] = {{"axial", axialView, QStringLiteral(" - AXIAL")},
                  {"coronal", coronalView, QStringLiteral(" - CORONAL")}};
    for (const auto& click : clicks) {
        auto* area = qobject_cast<QAbstractScrollArea*>(click.view);
        QTest::mouseClick(area ? area->viewport() : click.view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_EQ(frame->GetActiveViewWidget(), click.view) << click.clicked;
        EXPECT_TRUE(doc->GetTitle().endsWith(click.ending)) << click.clicked << ": " << doc->GetTitle().toStdString();
        EXPECT_TRUE(frame->windowTitle().contains(doc->GetTitle())) << click.clicked;
    }
}

// Name, an empty age and the series description make the title; hiding
// patient information empties it and is on disk at once.
TEST_F(DocumentOptions, TitleFollowsTheOptionsAndHidingPatientInformationIsSavedAtOnce)
{
    OpenAndShow();
    CQuorvantisDoc* doc = frame->GetDocument();
    const CDicomPatient* patient = GetParentPatient(first);
    ASSERT_TRUE(patient);
    ASSERT_FALSE(patient->name.isEmpty());
    EXPECT_TRUE(patient->age.isEmpty());
    EXPECT_EQ(doc->GetTitle(), patient->name + QStringLiteral(" - AXIAL"));
    EXPECT_TRUE(frame->windowTitle().contains(doc->GetTitle()));

    settings::Application* application = settings::GetSettingsManager().GetApplication();
    application->SetTitlePatientName(false);
    doc->UpdateTitle();
    EXPECT_EQ(doc->GetTitle(), QStringLiteral("AXIAL"));
    application->SetTitleType(settings::Application::TitleFileName);
    doc->UpdateTitle();
    EXPECT_EQ(doc->GetTitle(), QStringLiteral("a1.dcm"));

    ASSERT_TRUE(frame->GetRouter()->Execute(ID_SHOW_PATIENT_INFORMATION));
    EXPECT_TRUE(doc->GetTitle().isEmpty());
    EXPECT_FALSE(frame->windowTitle().contains(QStringLiteral("a1.dcm")));
    // Read back from the file: the switch did not wait for the exit.
    settings::GetSettingsManager().Load();
    EXPECT_FALSE(settings::GetSettingsManager().GetOverlay()->showPatientData);
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_SHOW_PATIENT_INFORMATION));
    EXPECT_EQ(doc->GetTitle(), QStringLiteral("a1.dcm"));
}

// A custom default window of 40/400 goes into every series and the image in
// view takes it at once.
TEST_F(DocumentOptions, CustomDefaultWindowRewindowsEverySeries)
{
    OpenAndShow();
    CQuorvantisDoc* doc = frame->GetDocument();
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    levels->SetDefaultWL(settings::CustomWindowLevels::ModeCustom);
    levels->SetCustomWindow({QString(), 400, 40});
    doc->ApplyDefaultWindowLevelToSeries();
    const std::vector<CDicomSeries*> series = CollectSeries(doc->GetMainContainer().get());
    ASSERT_EQ(series.size(), 2u);
    for (const CDicomSeries* one : series) {
        EXPECT_EQ(one->windowMode, 2);
        EXPECT_EQ(one->windowCenter, 40);
        EXPECT_EQ(one->windowWidth, 400);
    }
    std::int32_t center = 0, width = 0;
    dynamic_cast<CDCMImageObject*>(first)->GetWindow(0, center, width);
    EXPECT_EQ(center, 40);
    EXPECT_EQ(width, 400);

    levels->SetDefaultWL(settings::CustomWindowLevels::ModeFullDynamic);
    doc->ApplyDefaultWindowLevelToSeries();
    for (const CDicomSeries* one : series)
        EXPECT_EQ(one->windowMode, 1);
}

// The menu's one entry (the third node) sends the series in view to a real
// storescp; the other series stays home.
TEST_F(DocumentOptions, SeriesEntrySendsTheSeriesToTheThirdNode)
{
    StoreScpPeer peer;
    QString why;
    if (!peer.Start(QStringLiteral("STORESCP"), {}, &why))
        QV_PEER_UNAVAILABLE(why);
    AddNodes(peer.Port());
    OpenAndShow();
    QMenu* menu = MenuHolding(ID_SEND_SERIES_PLACEHOLDER);
    ASSERT_TRUE(menu);
    Q_EMIT menu->aboutToShow();
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
        if (action->property("qvGenerated").isValid() && !action->isSeparator())
            entry = action;
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), settings::GetSettingsManager().GetDicomServers()->servers[2]->GetDisplayName());
    entry->trigger();
    EXPECT_TRUE(DrainUntil([&] { return QDir(peer.StorageFolder()).entryList(QDir::Files).size() >= 3; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(QDir(peer.StorageFolder()).entryList(QDir::Files).size(), 3);
}

// The file commands: enabled by what is shown, each in the File menu (or
// the view menus), handled by the window.
TEST_F(DocumentOptions, FileCommandsAreEnabledByWhatIsShown)
{
    struct Case {
        int id;
        bool withoutObject;
    };
    const Case cases[] = {
        {ID_OPEN_CONTAINING_FOLDER, false}, {ID_FILE_ADD_FOLDER, true},        {ID_FILE_ADD_FILE, true},
        {ID_COPY_IMAGE_TO_FOLDER, false},   {ID_COPY_SERIES_TO_FOLDER, false}, {ID_COPY_STUDY_TO_FOLDER, false},
        {ID_COPY_PATIENT_TO_FOLDER, false}, {ID_COPY_ALL_TO_FOLDER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Enabled(c.id), c.withoutObject);
        EXPECT_TRUE(MenuHolding(c.id));
    }
    OpenAndShow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(Enabled(c.id));
    }
    // The browser's "Add DICOM images" menu reaches the same commands.
    auto* browser = frame->findChild<CDicomBrowserControlBar*>();
    ASSERT_TRUE(browser);
    for (int id : {ID_BROWSER_ADD_IMAGES, ID_FILE_ADD_FILE, ID_FILE_ADD_FOLDER})
        EXPECT_TRUE(browser->Router()->HasAction(id) && browser->Router()->Query(id).enabled) << id;
    // Its "Open multiple series..." on a selected patient falls through to
    // the window's picker.
    IdleHook::RunIdlePass();
    const auto& roots = browser->TreeModel()->ChildrenOf(nullptr);
    ASSERT_FALSE(roots.empty());
    BrowserItem* patientItem = nullptr;
    for (const auto& root : roots)
        if (!browser->TreeModel()->ChildrenOf(root.get()).empty())
            patientItem = browser->TreeModel()->ChildrenOf(root.get()).front().get();
    ASSERT_TRUE(patientItem);
    browser->Tree()->SelectItem(patientItem);
    bool picker = false;
    WhenModal([&picker](QDialog* shown) {
        picker = dynamic_cast<COpenMultipleSeriesDlg*>(shown) != nullptr;
        shown->reject();
    });
    EXPECT_TRUE(browser->Router()->Execute(ID_OPEN_MULTIPLE_SERIES));
    EXPECT_TRUE(picker);
}

// Three files added together are one recent entry, kept as three paths
// even where a name holds '|', and they join what is open.
TEST_F(DocumentOptions, ThreeAddedFilesAreOneRecentEntry)
{
    OpenAndShow();
    const QString added = NewTestFolder(QStringLiteral("documentoptions-added"));
    QStringList files;
    for (const QString& name : {QStringLiteral("x|1.dcm"), QStringLiteral("x2.dcm"), QStringLiteral("x3.dcm")}) {
        CtFileFields image;
        image.patientId = "P2";
        image.patientName = "ROE^JANE";
        image.studyUid += ".9";
        image.seriesUid += ".9";
        image.instanceNumber = int(files.size()) + 1;
        ASSERT_TRUE(WriteCtFile(added + name, image));
        files << added + name;
    }
    int asked = 0;
    SetFileDialogRunner([&](const FileDialogRequest& request) {
        ++asked;
        EXPECT_TRUE(request.open);
        EXPECT_TRUE(request.multiple);
        return FileDialogAnswer{true, files, 0};
    });
    // From the browser's menu, as from the File menu.
    auto* browser = frame->findChild<CDicomBrowserControlBar*>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->Router()->Execute(ID_FILE_ADD_FILE));
    EXPECT_EQ(asked, 1);
    CRecentFileList& recent = scoped.app.GetRecentFileList();
    ASSERT_FALSE(recent.Entries().isEmpty());
    EXPECT_EQ(recent.Entries().first(), files);
    recent.Load();
    EXPECT_EQ(recent.Entries().first(), files);
    // Added, not replaced: five and three objects.
    CQuorvantisDoc* doc = frame->GetDocument();
    EXPECT_TRUE(DrainUntil([&] {
        const auto* container = dynamic_cast<const CDicomContainer*>(doc->GetMainContainer().get());
        return !doc->IsMainLoaderRunning() && container && AllObjects(*container).size() == 8u;
    }));
}

// A fixed-scope copy lays the series' files flat under their own names,
// whatever sub-folder and prefix the Advanced copy stored.
TEST_F(DocumentOptions, CopySeriesIgnoresTheStoredSubFolderAndPrefix)
{
    OpenAndShow();
    settings::CopyToFolder* stored = settings::GetSettingsManager().GetCopyToFolder();
    ASSERT_TRUE(stored);
    stored->SetCreateSubFolder(true);
    stored->SetFileNamePrefix(QStringLiteral("PRE_"));
    stored->SetTarget(settings::TargetAll);
    const QString destination = NewTestFolder(QStringLiteral("documentoptions-copy"));
    SetFileDialogRunner([&](const FileDialogRequest& request) {
        EXPECT_TRUE(request.folders);
        return FileDialogAnswer{true, {destination}, -1};
    });
    // The copy ends by showing its folder: the desktop's answer comes here, not
    // in a later test (where a desktop without a file manager would stop it on
    // a message).
    CUrlCatcher desktop;
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_COPY_SERIES_TO_FOLDER));
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("a1.dcm"), QStringLiteral("a2.dcm"), QStringLiteral("a3.dcm")}));
    ASSERT_EQ(desktop.urls.size(), 1);
    EXPECT_EQ(QFileInfo(desktop.urls.front().toLocalFile()).canonicalFilePath(),
              QFileInfo(destination).canonicalFilePath());
    EXPECT_TRUE(stored->createSubFolder);
    EXPECT_EQ(stored->fileNamePrefix, QStringLiteral("PRE_"));
}
