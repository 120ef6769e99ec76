// The Help menu through a real window's router: the help page, the About box,
// the release announcement and the commands a build without addresses or
// update feed switches off.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include "app/desktop/BuildConfig.h"
#include "app/desktop/DesktopEntries.h"
#include "app/desktop/HelpCommands.h"
#include "app/frame/MainFrame.h"
#include "app/viewer/StartupEnvironment.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ui/QVEULADlg.h"
#include "panes/TagEditingDialogs.h"
#include "platform/IdleHook.h"
#include "platform/Profile.h"
#include "platform/Version.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Every help command hands the page to the opener; it is recorded here.
class RecordingOpener
{
public:
    RecordingOpener()
    {
        help::SetLocalPathOpener([this](const QString& path) {
            opened << path;
            return true;
        });
    }
    ~RecordingOpener() { help::SetLocalPathOpener(nullptr); }
    QStringList opened;
};

} // namespace

TEST(HelpCommands, EveryHelpCommandOpensTheGeneratedPage)
{
    RecordingOpener opener;
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    const QString page = help::HelpPagePath();
    ASSERT_FALSE(page.isEmpty());
    for (int id : {ID_HELP_FINDER, ID_CONTEXT_HELP, ID_DEFAULT_HELP, ID_HELP}) {
        opener.opened.clear();
        EXPECT_TRUE(frame->GetRouter()->Execute(id)) << id;
        EXPECT_EQ(opener.opened, QStringList{page}) << id;
    }
    EXPECT_EQ(frame->GetRouter()->Action(ID_HELP)->shortcut(), QKeySequence(Qt::Key_F1));

    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("Download from DICOM server...</td><td></td><td>Download studies from a "
                                             "DICOM server</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<kbd>Shift+F1</kbd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("-scanAndConvert")));
    // Menu items the program makes while a menu opens show what takes their
    // place; every row says what its command does.
    EXPECT_FALSE(html.contains(QStringLiteral("&lt;&lt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<<")));
    EXPECT_FALSE(html.contains(QStringLiteral("<td></td></tr>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Toolbars &gt; Standard</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Cut</td><td><kbd>Ctrl+X</kbd></td><td>Cut (Ctrl+X)</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Send to PACS &gt; All patients &gt; Add DICOM destination</td>")));
}

TEST(HelpCommands, AboutBoxShowsVersionAndBuildDate)
{
    EXPECT_EQ(CAboutDlg::VersionText(ParseVersion(QStringLiteral("3.0.0.40000"))),
              QStringLiteral("Version 3.0 (Build 40000) 64 bit"));
    EXPECT_EQ(CAboutDlg::VersionText(ParseVersion(QStringLiteral("3.1.2.9"))),
              QStringLiteral("Version 3.1.2 (Build 9) 64 bit"));
    DateTimeParts built;
    built.year = 2026;
    built.month = 12;
    built.day = 3;
    built.hour = 9;
    built.minute = 5;
    built.second = 7;
    EXPECT_EQ(CAboutDlg::BuildDateText(built), QStringLiteral("Build date 3 December 2026 - 9:05:07"));
    EXPECT_TRUE(CAboutDlg::BuildDateText(DateTimeParts{}).isEmpty());

    CAboutDlg about;
    WhenModal([](QDialog* d) {
        auto* dialog = static_cast<CAboutDlg*>(d);
        EXPECT_EQ(dialog->GetDlgItemText(IDC_VERSION), CAboutDlg::VersionText(update::ProgramVersion()));
        EXPECT_TRUE(dialog->GetDlgItemText(IDC_BUILD_DATE).startsWith(QStringLiteral("Build date ")));
        EXPECT_EQ(dialog->GetDlgItemText(IDC_PRODUCT_NAME), QStringLiteral("Quorvantis DICOM Viewer"));
        EXPECT_FALSE(dialog->Item<QLabel>(IDC_ABOUT_PICTURE)->pixmap().isNull());
        dialog->Item<QAbstractButton>(IDOK)->click();
    });
    EXPECT_EQ(about.DoModal(), IDOK);
}

TEST(HelpCommands, TheAnnouncementShowsTextAndOnlyALinkOnTheFeedsHost)
{
    CheckForUpdateData data{"Quorvantis DICOM Viewer", "3.0.0.10", "Faster <b>loading</b>",
                            "https://elsewhere.example.net/release", ""};
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    app->alwaysCheckForUpdate = true;
    {
        CQVVersionDlg automatic(data, true);
        WhenModal([](QDialog* d) {
            auto* dialog = static_cast<CQVVersionDlg*>(d);
            EXPECT_TRUE(dialog->GetDlgItemText(IDC_RELEASE_TEXT).contains(QStringLiteral("Faster <b>loading</b>")));
            EXPECT_FALSE(dialog->GetDlgItem(IDC_RELEASE_LINK)->isVisibleTo(dialog));
            auto* box = dialog->Item<QAbstractButton>(IDC_ALWAYS_CHECK_UPDATE);
            EXPECT_TRUE(box->isVisibleTo(dialog));
            EXPECT_TRUE(box->isChecked());
            box->click(); // off: no automatic check from the next start on
            dialog->Item<QAbstractButton>(IDCANCEL)->click();
        });
        automatic.DoModal();
    }
    EXPECT_FALSE(app->alwaysCheckForUpdate);
    {
        CQVVersionDlg manual(data, false);
        WhenModal([](QDialog* d) {
            auto* dialog = static_cast<CQVVersionDlg*>(d);
            EXPECT_FALSE(dialog->GetDlgItem(IDC_ALWAYS_CHECK_UPDATE)->isVisibleTo(dialog));
            dialog->Item<QAbstractButton>(IDCANCEL)->click();
        });
        manual.DoModal();
    }
}

TEST(HelpCommands, AVersionIsAnnouncedAutomaticallyOnce)
{
    WriteProfileString(QString(), QStringLiteral("CheckForUpdateLatest"), QString());
    CheckForUpdateData newer{"Quorvantis DICOM Viewer", "65535.0.0.0", "d", "", ""};
    int shown = 0;
    auto closeNextDialog = [&shown] {
        WhenModal([&shown](QDialog* d) {
            ++shown;
            static_cast<CTemplateDialog*>(d)->EndDialog(IDCANCEL);
        });
    };
    closeNextDialog();
    EXPECT_TRUE(help::ShowNewVersion(newer, false));
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("CheckForUpdateLatest")), QStringLiteral("65535.0.0.0"));
    EXPECT_FALSE(help::ShowNewVersion(newer, false)); // the same version again: silent
    closeNextDialog();
    EXPECT_TRUE(help::ShowNewVersion(newer, true)); // asked by hand: shown again
    EXPECT_EQ(shown, 2);

    CheckForUpdateData same{"Quorvantis DICOM Viewer", QV_VERSION_STRING, "d", "", ""};
    EXPECT_FALSE(help::ShowNewVersion(same, true));
}

TEST(HelpCommands, WithoutConfiguredAddressesTheirCommandsAreOff)
{
    if (update::IsConfigured())
        GTEST_SKIP() << "this build was configured with an update feed";
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    CCommandRouter* router = frame->GetRouter();
    router->UpdateActions();
    EXPECT_FALSE(router->Action(ID_CHECK_FOR_UPDATES)->isEnabled());
    EXPECT_TRUE(router->Action(ID_APP_ABOUT)->isEnabled());
    EXPECT_TRUE(router->Action(ID_LICENSE_AGREEMENT)->isEnabled());
    EXPECT_TRUE(router->Action(ID_DICOM_TAG_DICTIONARY)->isEnabled());
    // The web pages, each in the Help menu and off without its address.
    QStringList helpMenu;
    for (QAction* menu : frame->menuBar()->actions())
        if (menu->menu() && menu->text() == QStringLiteral("&Help"))
            for (QAction* item : menu->menu()->actions())
                helpMenu << item->text();
    for (const auto& [id, address, text] :
         {std::tuple{int(ID_PRODUCT_WEB), QV_WEB_SITE_URL, "Quorvantis on the &web"},
          std::tuple{int(ID_SUPPORT), QV_SUPPORT_URL, "&Support"},
          std::tuple{int(ID_VERSION_HISTORY), QV_VERSION_HISTORY_URL, "&Version History"}}) {
        EXPECT_TRUE(helpMenu.contains(QString::fromLatin1(text))) << text;
        EXPECT_EQ(router->Action(id)->isEnabled(), address[0] != '\0') << text;
    }
}

TEST(HelpCommands, LicenceAndTagDictionaryOpenFromTheMenu)
{
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    const struct {
        int command;
        int dialog;
    } cases[] = {
        {ID_LICENSE_AGREEMENT, IDD_EULA}, {ID_DICOM_TAG_DICTIONARY, IDD_TAG_DICTIONARY}, {ID_APP_ABOUT, IDD_ABOUTBOX}};
    for (const auto& c : cases) {
        int seen = 0;
        QString licence;
        WhenModal([&seen, &licence](QDialog* d) {
            auto* dialog = static_cast<CTemplateDialog*>(d);
            seen = dialog->TemplateId();
            if (auto* eula = qobject_cast<CQVEULADlg*>(d))
                licence = eula->text;
            dialog->EndDialog(IDCANCEL);
        });
        EXPECT_TRUE(frame->GetRouter()->Execute(c.command)) << c.command;
        EXPECT_EQ(seen, c.dialog) << c.command;
        if (c.command == ID_LICENSE_AGREEMENT) {
            EXPECT_TRUE(licence.contains(QStringLiteral("license agreement"))) << licence.toStdString();
        }
    }
}

TEST(HelpCommands, AStartInstallsTheDesktopAndUpdateHooks)
{
    CQuorvantisApp app; // not ScopedApp: that one answers the default-viewer question itself
    InstallStartupEnvironment();
    EXPECT_TRUE(app.hooks.registerShellIntegration);
    EXPECT_TRUE(app.hooks.askDefaultViewer);
    EXPECT_TRUE(app.hooks.startUpdateCheck);
    EXPECT_TRUE(app.hooks.installCrashReporter);
    EXPECT_TRUE(app.hooks.uninstallCrashReporter);
    EXPECT_TRUE(app.hooks.runCrashReportSender);
    ASSERT_TRUE(app.hooks.registerShellIntegration && app.hooks.askDefaultViewer && app.hooks.startUpdateCheck);

    // Run as a start runs them: the desktop entry of this executable is written off the UI thread, and once
    // the opening has settled (nothing opened here) and the entry exists, the default-viewer question is asked.
    settings::Application* options = settings::GetSettingsManager().GetApplication();
    ASSERT_TRUE(options);
    const bool showedQuestion = options->showDefaultViewerDialog;
    options->showDefaultViewerDialog = true;
    const auto restore = qScopeGuard([options, showedQuestion] { options->showDefaultViewerDialog = showedQuestion; });
    const QString entry = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/quorvantis.desktop");
    QFile::remove(entry);
    // Another viewer that the desktop prefers: ours, the only one otherwise, would count as the default; and
    // no default chosen by an earlier test of this process.
    InstallOtherDicomViewerEntry();
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
    QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/mimeapps.list"));
    int asked = 0;
    QTimer* watcher = WhenModal([&asked](QDialog* shown) {
        auto* dialog = static_cast<CTemplateDialog*>(shown);
        asked = dialog->TemplateId();
        dialog->EndDialog(1100); // "Not now": the settings stay as they are
    });
    app.hooks.registerShellIntegration();
    app.hooks.askDefaultViewer();
    app.hooks.startUpdateCheck(); // a build without a feed: returns at once
    EXPECT_TRUE(DrainUntil(
        [&] {
            IdleHook::RunIdlePass();
            return asked != 0;
        },
        std::chrono::seconds(60)));
    delete watcher;
    EXPECT_EQ(asked, IDD_DEFAULT_VIEWER);
    EXPECT_TRUE(desktop::ExecLineOf(entry).contains(QCoreApplication::applicationFilePath()))
        << desktop::ExecLineOf(entry).toStdString();
    EXPECT_TRUE(options->showDefaultViewerDialog);
}

// A start's idle step (the default-viewer question, the update check) belongs to
// the run that asked for it: once that application exited it is dropped, never
// run at a later idle pass, where it would ask its modal question of a process
// whose application is gone, or of the next run in the same process.
TEST(HelpCommands, AStartsIdleStepIsDroppedOnceItsApplicationExited)
{
    bool earlierRan = false;
    {
        CQuorvantisApp earlier;
        WhenOpeningSettled([&earlierRan] { earlierRan = true; });
        earlier.ExitInstance();
        // Passes still run while the exited application object lives on
        // (the rest of its shutdown, a message box of it).
        IdleHook::RunIdlePass();
        EXPECT_FALSE(earlierRan) << "the step ran after its application exited";
    }
    bool laterRan = false;
    CQuorvantisApp later;
    WhenOpeningSettled([&laterRan] { laterRan = true; });
    IdleHook::RunIdlePass(); // nothing is open: the opening has settled
    EXPECT_TRUE(laterRan);
    EXPECT_FALSE(earlierRan) << "the step of an application that exited ran in the next one's idle pass";
    IdleHook::RunIdlePass();
    EXPECT_FALSE(earlierRan);
    later.ExitInstance();
}
