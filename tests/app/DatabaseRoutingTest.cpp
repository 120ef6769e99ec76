// The window's Copy, Select all and Delete, from its menus and its keys,
// reach the database tab's lists while the tab holds the focus, and only then.
#include "tests/app/AppTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/model/import/ImportTestSupport.h"

#include "app/MainFrame.h"
#include "app/QuorvantisApp.h"
#include "app/StartupEnvironment.h"
#include "database/QVDatabase.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseView.h"
#include "foundation/ui/QVTabView.h"
#include "model/DicomContainer.h"
#include "model/import/QVImportFactory.h"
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

TEST(DatabaseRouting, WindowCopySelectAllAndDeleteReachTheFocusedList)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    InstallStartupEnvironment();
    settings::GetSettingsManager().ResetToDefaults();
    const QString folder = NewTestFolder(QStringLiteral("database-routing"));
    ASSERT_TRUE(app.OpenDatabase(folder + QStringLiteral("routing.qvdb")));
    QStringList files;
    for (int i = 1; i <= 3; ++i) {
        CtFileFields image;
        image.patientName = "PATIENT^" + std::to_string(i);
        image.patientId = "P" + std::to_string(i);
        image.studyUid = "1.2.826.0.1.3680043.2.1143.200." + std::to_string(i);
        image.seriesUid = image.studyUid + ".1";
        const QString path = folder + QStringLiteral("s%1.dcm").arg(i);
        ASSERT_TRUE(WriteCtFile(path, image));
        files << path;
    }
    const auto container = ReadPathsQuietly(files);
    ASSERT_TRUE(container);
    ASSERT_EQ(app.GetDatabase()->AddContainer(*container, false), 0);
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
    const QString folder = NewTestFolder(QStringLiteral("database-lazy"));
    ASSERT_TRUE(app.OpenDatabase(folder + QStringLiteral("lazy.qvdb")));
    CtFileFields image;
    image.patientName = "LAZY^TAB";
    image.patientId = "L1";
    image.studyUid = "1.2.826.0.1.3680043.2.1143.201.1";
    image.seriesUid = image.studyUid + ".1";
    const QString path = folder + QStringLiteral("lazy.dcm");
    ASSERT_TRUE(WriteCtFile(path, image));
    const auto container = ReadPathsQuietly({path});
    ASSERT_TRUE(container);
    ASSERT_EQ(app.GetDatabase()->AddContainer(*container, false), 0);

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
