// The window's Copy, Select all and Delete, from its menus and its keys,
// reach the database tab's lists while the tab holds the focus, and only then.
#include "tests/app/AppTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "app/viewer/StartupEnvironment.h"
#include "database/QVDatabase.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseView.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "dicom/network/ui/ResponseLists.h"
#include "foundation/ui/QVTabView.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A new database in a new test folder, holding one CT study for each
// patient (name, id), its UIDs numbered under `uidRoot`.
void OpenDatabaseWith(CQuorvantisApp& app, const QString& folderName,
                      const std::vector<std::pair<std::string, std::string>>& patients, const std::string& uidRoot)
{
    const QString folder = NewTestFolder(folderName);
    ASSERT_TRUE(app.OpenDatabase(folder + QStringLiteral("test.qvdb")));
    QStringList files;
    for (std::size_t i = 0; i < patients.size(); ++i) {
        CtFileFields image;
        image.patientName = patients[i].first;
        image.patientId = patients[i].second;
        image.studyUid = uidRoot + std::to_string(i + 1);
        image.seriesUid = image.studyUid + ".1";
        const QString path = folder + QStringLiteral("s%1.dcm").arg(i + 1);
        ASSERT_TRUE(WriteCtFile(path, image));
        files << path;
    }
    const auto container = ReadPathsQuietly(files);
    ASSERT_TRUE(container);
    ASSERT_EQ(app.GetDatabase()->AddContainer(*container, false), 0);
}

} // namespace

TEST(DatabaseRouting, WindowCopySelectAllAndDeleteReachTheFocusedList)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    InstallStartupEnvironment();
    settings::GetSettingsManager().ResetToDefaults();
    ASSERT_NO_FATAL_FAILURE(OpenDatabaseWith(app, QStringLiteral("database-routing"),
                                             {{"PATIENT^1", "P1"}, {"PATIENT^2", "P2"}, {"PATIENT^3", "P3"}},
                                             "1.2.826.0.1.3680043.2.1143.200."));
    CDatabaseView::NotifyDatabaseChanged();

    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    frame->SetLayoutWindow(CMainFrame::LayoutDatabase, 0, 0, true);
    auto* view = frame->findChild<CDatabaseView*>();
    ASSERT_TRUE(view);
    CResponseStudyListDatabase* list = view->StudyList();
    ASSERT_TRUE(SpinUntil([&] { return list->RowModel()->rowCount() == 3; }, 5000));
    list->setFocus();
    list->SelectOnly(0);
    CCommandRouter* router = frame->GetRouter();

    // From the window's menu.
    ASSERT_TRUE(router->Query(ID_ANNOTATION_SELECT_ALL).enabled);
    router->Execute(ID_ANNOTATION_SELECT_ALL);
    EXPECT_EQ(list->SelectedIds().size(), 3u);
    QGuiApplication::clipboard()->clear();
    router->Execute(ID_ANNOTATION_COPY);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), list->SelectedRowsText());
    EXPECT_EQ(QGuiApplication::clipboard()->text().count(QStringLiteral("PATIENT ")), 3);

    // The same keys as the window's shortcuts, as the window system delivers them.
    list->SelectOnly(1);
    QString asked;
    WhenModal([&](QDialog* d) {
        if (auto* label = DialogBuilder::Find<QLabel>(d, IDC_MSG_TEXT))
            asked = label->text();
        d->reject();
    });
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(asked, QStringLiteral("Do you want to delete selected studies?"));
    EXPECT_EQ(list->RowModel()->rowCount(), 3) << "declined";
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->SelectedIds().size(), 3u);

    // Typing in the search box keeps its own Select all.
    auto* search = view->findChild<QLineEdit*>();
    ASSERT_TRUE(search);
    list->SelectOnly(0);
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("pat"));
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(search->selectedText(), QStringLiteral("pat"));
    EXPECT_EQ(list->SelectedIds().size(), 1u);
    search->clear();

    // The image tab: the window's commands are no longer the lists'.
    list->setFocus();
    list->clearSelection();
    frame->GetTabView()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    router->Execute(ID_ANNOTATION_SELECT_ALL);
    EXPECT_TRUE(list->SelectedIds().empty());
}

// The Local database tab costs a window that opens on its image tab nothing:
// its view is made when the tab is first shown, from the window's command,
// and then lists the database.
TEST(DatabaseRouting, TheDatabaseTabIsMadeWhenFirstShown)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    InstallStartupEnvironment();
    settings::GetSettingsManager().ResetToDefaults();
    ASSERT_NO_FATAL_FAILURE(OpenDatabaseWith(app, QStringLiteral("database-lazy"), {{"LAZY^TAB", "L1"}},
                                             "1.2.826.0.1.3680043.2.1143.201."));

    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_EQ(frame->findChild<CDatabaseView*>(), nullptr);

    frame->GetRouter()->Execute(ID_SHOW_DATABASE);
    auto* view = frame->findChild<CDatabaseView*>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(SpinUntil([&] { return view->StudyList()->RowModel()->rowCount() == 1; }, 5000));
}

// The query dialog and the database window both hold study and series
// lists, of classes of their own: opening one never gives the other the
// wrong lists (the database tab, shown after a query, used to crash).
TEST(DatabaseRouting, TheDatabaseTabAndTheQueryDialogKeepTheirOwnLists)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    InstallStartupEnvironment();
    settings::GetSettingsManager().ResetToDefaults();
    ASSERT_TRUE(app.OpenDatabase(NewTestFolder(QStringLiteral("database-kinds")) + QStringLiteral("test.qvdb")));
    {
        CPacsDownloadDlg query(false);
        query.Create();
        EXPECT_TRUE(DialogBuilder::Find<CResponseStudyList>(&query, IDC_DOWNLOAD_STUDIES));
        EXPECT_TRUE(DialogBuilder::Find<CResponseSeriesList>(&query, IDC_DOWNLOAD_SERIES));
    }
    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    frame->GetRouter()->Execute(ID_SHOW_DATABASE);
    auto* view = frame->findChild<CDatabaseView*>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->StudyList());
    EXPECT_TRUE(view->SeriesList());
    // And the other way round.
    CPacsDownloadDlg again(false);
    again.Create();
    EXPECT_TRUE(DialogBuilder::Find<CResponseStudyList>(&again, IDC_DOWNLOAD_STUDIES));
}
