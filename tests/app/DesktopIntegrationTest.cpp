// The desktop entries and MIME package a start keeps up to date, checked with
// the desktop's own tools in this process's private XDG folders; the
// default-viewer answers; the crash report a fatal signal leaves.
#include "tests/support/TestEnvironment.h"

#include "app/desktop/DesktopIntegration.h"
#include "app/desktop/HelpCommands.h"
#include "app/desktop/UpdateCheck.h"
#include "app/frame/MainFrame.h"
#include "app/start/CrashReporter.h"
#include "foundation/Units.h"
#include "platform/DefaultViewer.h"
#include "platform/Version.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Runs the desktop registration, the default-viewer answers, the crash reporter and the version
// texts for real, then reads back the files they leave or asks the desktop's tools what they now
// see. The tests share one home folder and one settings object, so several first delete or reset
// what an earlier test may have left. Tests that cannot work without an outside tool skip when it
// is missing. For a crash, a test starts this same program again with QV_CRASH_CHILD set and a
// filter for one test, so that the signal ends the child and the parent can inspect the report.
QString DataHome()
{
    return TestHomeFolder() + QStringLiteral("/.local/share");
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// in the calling test.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a desktop tool; its exit code and output, or -1 when it is missing.
std::pair<int, QString> Tool(const QString& program, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return {-1, QString()};
    QProcess process;
    // Both channels go into one text, so a complaint a tool prints to standard error also reaches
    // the checks and failure messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable, arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAll()).trimmed()};
}

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    // The old value is read in the initializers, before the body overwrites it. The name is kept
    // as a pointer, so it must outlive the object; the callers pass literals.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_saved(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    // Also runs when a failed ASSERT or a skip leaves the test early, so the changed value does
    // not reach later tests.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_saved;
    // Tells a variable that was set but empty from one that was not set; qgetenv gives an empty
    // array for both.
    bool m_had;
};

} // namespace

TEST(DesktopIntegration, ExecPathsAreQuotedByTheDesktopEntryRules)
{
    // Two layers of escaping meet here: quoting puts a backslash before a dollar sign, a double
    // quote or a backslash, and the file's string rule then doubles each backslash. One backslash
    // in the path thus becomes two by quoting and four in the file, which the literal spells with
    // eight; a dollar sign gets two in the file. A percent sign is doubled because it would start
    // a field code, but does not itself call for quotes, while an apostrophe calls for quotes and
    // no backslash.
    const struct {
        const char* path;
        const char* exec; // as written in the file
    } cases[] = {
        {"/usr/bin/quorvantis", "/usr/bin/quorvantis"},
        {"/opt/my apps/quorvantis", "\"/opt/my apps/quorvantis\""},
        {"/opt/a$b/quorvantis", "\"/opt/a\\\\$b/quorvantis\""},
        {"/opt/100%/quorvantis", "/opt/100%%/quorvantis"},
        {"/opt/x y%/quorvantis", "\"/opt/x y%%/quorvantis\""},
        {"/opt/say \"hi\"/q", "\"/opt/say \\\\\"hi\\\\\"/q\""},
        {"/opt/back\\slash/q", "\"/opt/back\\\\\\\\slash/q\""},
        {"/opt/it's/q", "\"/opt/it's/q\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::ExecArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

TEST(DesktopIntegration, EntriesForAnAwkwardFolderPassTheValidator)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    const QString folder = TestHomeFolder() + QStringLiteral("/entries");
    QDir().mkpath(folder);
    // One path combines a space, a dollar sign, a percent sign and double quotes, so the escapes
    // are tested together and in whole entries.
    const QString executable = QStringLiteral("/opt/My Apps $HOME 100%/\"q\"/quorvantis");
    const std::pair<const char*, QString> entries[] = {
        {"quorvantis.desktop", desktop::DocumentEntryText(executable)},
        {"quorvantis-url.desktop", desktop::UrlEntryText(executable)},
    };
    for (const auto& [name, text] : entries) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Closing flushes the text to disk before the validator, a separate process, opens the
        // file.
        file.close();
        const auto [code, output] = Tool(QStringLiteral("desktop-file-validate"), {path});
        EXPECT_EQ(code, 0) << name << ": " << output.toStdString();
        // The validator can print warnings or hints and still exit with 0, so its silence is
        // checked as well.
        EXPECT_TRUE(output.isEmpty()) << name << ": " << output.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("print"), Qt::CaseInsensitive));
    }
}

TEST(DesktopIntegration, AStartWritesOnlyWhatDiffersAndLeavesInstalledEntriesAlone)
{
    const QString applications = DataHome() + QStringLiteral("/applications/");
    const QString executable = QStringLiteral("/opt/quorvantis one/quorvantis");
    // A first start: no entries and no MIME package of this user yet (earlier tests of this process may have
    // written them).
    QFile::remove(applications + QStringLiteral("quorvantis.desktop"));
    QFile::remove(applications + QStringLiteral("quorvantis-url.desktop"));
    // The package's file name is not assumed: every file in the folder goes, so the first
    // registration has to write one.
    for (const QString& package : QDir(DataHome() + QStringLiteral("/mime/packages")).entryList(QDir::Files))
        QFile::remove(DataHome() + QStringLiteral("/mime/packages/") + package);

    const desktop::RegistrationResult first = desktop::RegisterShellIntegration(executable);
    EXPECT_EQ(first.entriesWritten, 2);
    EXPECT_TRUE(first.mimePackageWritten);
    EXPECT_EQ(desktop::ExecLineOf(applications + QStringLiteral("quorvantis.desktop")),
              QStringLiteral("\"/opt/quorvantis one/quorvantis\" %F"));

    // The same executable again: both entries and the package already match, so nothing may be
    // rewritten.
    const desktop::RegistrationResult second = desktop::RegisterShellIntegration(executable);
    EXPECT_EQ(second.entriesWritten, 0);
    EXPECT_FALSE(second.mimePackageWritten);

    // The executable's path stands in the entries but not in the MIME package, so a move rewrites
    // two files and leaves the third. The new path has no space, and its command line therefore
    // has no quotes.
    const desktop::RegistrationResult moved =
        desktop::RegisterShellIntegration(QStringLiteral("/opt/moved/quorvantis"));
    EXPECT_EQ(moved.entriesWritten, 2);
    EXPECT_FALSE(moved.mimePackageWritten);
    EXPECT_EQ(desktop::ExecLineOf(applications + QStringLiteral("quorvantis-url.desktop")),
              QStringLiteral("/opt/moved/quorvantis %u"));

    // An installation whose system-wide entries start this executable.
    QTemporaryDir system;
    QDir().mkpath(system.path() + QStringLiteral("/applications"));
    for (const auto& [name, text] : {std::pair{QStringLiteral("quorvantis.desktop"),
                                               desktop::DocumentEntryText(QStringLiteral("/usr/bin/quorvantis"))},
                                     std::pair{QStringLiteral("quorvantis-url.desktop"),
                                               desktop::UrlEntryText(QStringLiteral("/usr/bin/quorvantis"))}}) {
        QFile file(system.path() + QStringLiteral("/applications/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // The user's own entries must be gone before the next call; otherwise the check that no file
    // exists would find those of the earlier registrations.
    QFile::remove(applications + QStringLiteral("quorvantis.desktop"));
    QFile::remove(applications + QStringLiteral("quorvantis-url.desktop"));
    // Replaces the whole list of system data folders until the test ends, so entries really
    // installed on the machine cannot affect the result.
    const ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(system.path()));
    EXPECT_EQ(desktop::RegisterShellIntegration(QStringLiteral("/usr/bin/quorvantis")).entriesWritten, 0);
    EXPECT_FALSE(QFile::exists(applications + QStringLiteral("quorvantis.desktop")));
    // Another executable than the installed one gets its own entries.
    EXPECT_EQ(desktop::RegisterShellIntegration(QStringLiteral("/home/me/build/quorvantis")).entriesWritten, 2);
}

TEST(DesktopIntegration, TheMimePackageNamesDcm30AndDmzFiles)
{
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "shared-mime-info or gio (libglib2.0-bin) is not installed";
    // Installs the MIME package for this user; gio, run below as its own process, learns the file
    // name patterns from it.
    desktop::RegisterShellIntegration(QStringLiteral("/usr/bin/quorvantis"));
    const QString folder = TestHomeFolder() + QStringLiteral("/typed/");
    QDir().mkpath(folder);
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"x.dcm30", "application/dicom"},
        {"x.dcm", "application/dicom"},
        {"x.dmz", desktop::kDmzMimeType},
    };
    for (const auto& c : cases) {
        QFile file(folder + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, '\x01')); // binary, so that the name decides
        file.close();
        // Asks for the content type alone, so the output holds little besides the line compared
        // below.
        const auto [code, output] =
            Tool(QStringLiteral("gio"), {QStringLiteral("info"), QStringLiteral("--attributes=standard::content-type"),
                                         folder + QLatin1String(c.name)});
        EXPECT_TRUE(output.contains(QStringLiteral("standard::content-type: ") + QLatin1String(c.type)))
            << c.name << ": " << output.toStdString();
    }
}

// "gio open quorvantis://..." finds the scheme's handler only through the
// user's list (the per-user entries get no desktop-entry cache); a handler
// the user chose stays.
TEST(DesktopIntegration, TheUrlSchemeIsFoundThroughTheUsersList)
{
    const QString list = TestHomeFolder() + QStringLiteral("/.config/mimeapps.list");
    // With no list there is no earlier choice to respect, so registration has to add the handler
    // itself.
    QFile::remove(list);
    desktop::RegisterShellIntegration(QCoreApplication::applicationFilePath());
    // The leading line break ties the match to the start of a line, so the key cannot be found as
    // the tail of a longer one.
    EXPECT_TRUE(ReadFile(list).contains("\nx-scheme-handler/quorvantis=quorvantis-url.desktop"))
        << ReadFile(list).constData();
    const auto [code, output] =
        Tool(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/quorvantis")});
    // A missing gio gives -1 and leaves out only this check; the file checks around it need no
    // tool. Only the first line is compared, since it names the default handler and further lines
    // can list other candidates.
    if (code >= 0)
        EXPECT_TRUE(output.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral(": quorvantis-url.desktop")))
            << output.toStdString();

    const QByteArray chosen = "[Default Applications]\nx-scheme-handler/quorvantis=other.desktop\n";
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(chosen);
    file.close();
    desktop::RegisterShellIntegration(QCoreApplication::applicationFilePath());
    // Compared byte for byte: registration may neither replace the chosen handler nor rewrite or
    // extend the list around it.
    EXPECT_EQ(ReadFile(list), chosen);
    // Leaves no list naming other.desktop for the tests that follow.
    QFile::remove(list);
}

TEST(DesktopIntegration, DefaultViewerAnswers)
{
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    ASSERT_TRUE(app);
    // The settings object is shared by the whole process, so both flags start from known values;
    // otherwise an unchanged flag would prove nothing.
    app->showDefaultViewerDialog = true;
    app->modified = false;

    desktop::ApplyDefaultViewerAnswer(1100); // "Not now": asked again next start
    EXPECT_TRUE(app->showDefaultViewerDialog);
    EXPECT_FALSE(app->modified);

    desktop::ApplyDefaultViewerAnswer(2); // "No": never again, saved at exit
    EXPECT_FALSE(app->showDefaultViewerDialog);
    EXPECT_TRUE(app->modified);
    // The "No" answer cleared this flag. It is set again before the possible skip below, so it
    // does not stay off in the shared settings.
    app->showDefaultViewerDialog = true;

    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    // xdg-mime picks its way of working partly by this variable; an empty value keeps the desktop
    // the tests happen to run under out of that choice.
    const ScopedEnv generic("XDG_CURRENT_DESKTOP", QByteArray());
    // The entry must start a program that exists for xdg-mime to name it.
    desktop::RegisterShellIntegration(QCoreApplication::applicationFilePath());
    // Another viewer comes first, so the check before the answer is false and the later true can
    // only come from answering "Yes".
    InstallOtherDicomViewerEntry();
    EXPECT_FALSE(IsDefaultViewerForExtension(QStringLiteral(".dcm")));
    desktop::ApplyDefaultViewerAnswer(1); // "Yes"
    EXPECT_TRUE(IsDefaultViewerForExtension(QStringLiteral(".dcm")));
    EXPECT_TRUE(IsDefaultViewerForExtension(QStringLiteral(".dcm30")));
    // Asks the system's tool directly, so the result does not rest on the program's own check
    // alone.
    EXPECT_EQ(Tool(QStringLiteral("xdg-mime"),
                   {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/dicom")})
                  .second,
              QStringLiteral("quorvantis.desktop"));
}

// The child half of the next test: dies by the signal after the report.
TEST(CrashReport, ChildDiesBySignal)
{
    // In an ordinary run the variable is not set and the test skips; raising the signal there
    // would end the whole test program.
    if (qgetenv("QV_CRASH_CHILD") != "1")
        GTEST_SKIP() << "runs as the child of CrashReport.OneOwnerOnlyReportAndDeathBySignal";
    // Must come before the signal, which would otherwise end the process without a report.
    ASSERT_TRUE(crash::InstallCrashReporter());
    std::raise(SIGSEGV);
    ADD_FAILURE() << "still alive after SIGSEGV";
}

TEST(CrashReport, OneOwnerOnlyReportAndDeathBySignal)
{
    // Only this test's report in the folder, and none left for a later test.
    const auto removeReports = [] { QDir(crash::ReportFolder()).removeRecursively(); };
    removeReports();
    // The guard removes the reports even when an ASSERT below returns early.
    const auto cleanup = qScopeGuard(removeReports);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Gives the child the parent's home folder, so its report lands where the parent looks for it.
    env.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
    env.insert(QStringLiteral("QV_CRASH_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter keeps the child to the one crashing test; without it the child would reach this
    // test too and start children of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CrashReport.ChildDiesBySignal")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // CrashExit means that a signal ended the child. A handler that wrote the report and then
    // called exit would give NormalExit and fail here.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().constData();

    const QDir folder(crash::ReportFolder());
    const QStringList reports = folder.entryList(QDir::Files);
    ASSERT_EQ(reports.size(), 1) << reports.join(QLatin1Char(' ')).toStdString();
    const QString path = folder.filePath(reports.first());
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits from st_mode. 0600 lets only the owner read and write the
    // file; the folder's 0700 lets only the owner list or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QByteArray report = ReadFile(path);
    EXPECT_TRUE(report.contains("Signal: 11 (SIGSEGV)")) << report.constData();
    EXPECT_TRUE(report.contains("Version: " QV_VERSION_STRING)) << report.constData();
    EXPECT_TRUE(report.contains("Stack:\n")) << report.constData();
    // At least nine line breaks are required, so a report holding just the three texts checked
    // above would fail.
    EXPECT_GT(report.count('\n'), 8) << report.constData();
}

// The version is set once: --version, the title bar, the About box and a
// crash report name the same one, each in its own form.
TEST(Version, EveryPlaceNamesTheSameVersion)
{
    const VersionNumber version = update::ProgramVersion();
    EXPECT_EQ(version.major, QV_VERSION_MAJOR);
    EXPECT_EQ(version.minor, QV_VERSION_MINOR);
    const QString numbers = FormatVersion(version);
    // The title bar and the About box start from major and minor alone; --version and the crash
    // report use the full form in numbers.
    const QString majorMinor = QStringLiteral("%1.%2").arg(version.major).arg(version.minor);

    QProcess program;
    program.start(QStringLiteral(QV_APP_EXECUTABLE), {QStringLiteral("--version")});
    ASSERT_TRUE(program.waitForFinished(30000));
    // The whole standard output must equal this text apart from outer white space, so an extra
    // line printed there fails the test.
    EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()).trimmed(), QStringLiteral("Quorvantis ") + numbers);

    // Settings changed by earlier tests then have no say in the title.
    settings::GetSettingsManager().ResetToDefaults();
    EXPECT_TRUE(CMainFrame::ApplicationTitle().startsWith(QStringLiteral("Quorvantis DICOM Viewer ") + majorMinor +
                                                          QStringLiteral(" (64 bit)")))
        << CMainFrame::ApplicationTitle().toStdString();
    // The build number appears only when it is not zero. Version 3, 1, 0 with revision 25 reads
    // "Version 3.1 (Build 25) 64 bit"; with build 4 it reads "Version 3.1.4 (Build 25) 64 bit".
    EXPECT_EQ(CAboutDlg::VersionText(version),
              QStringLiteral("Version ") + majorMinor +
                  (version.build ? QStringLiteral(".%1").arg(version.build) : QString()) +
                  QStringLiteral(" (Build %1) 64 bit").arg(version.revision));

    // A crash report written by a child of its own.
    const QString dataHome = TestHomeFolder() + QStringLiteral("/version-crash");
    // The lambda holds a reference to dataHome, which is declared before the guard and so still
    // exists when the guard runs it.
    const auto removeDataHome = [&dataHome] { QDir(dataHome).removeRecursively(); };
    removeDataHome();
    const auto cleanup = qScopeGuard(removeDataHome);
    ASSERT_TRUE(QDir().mkpath(dataHome));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
    // A data folder of its own keeps this report apart from those of the other crash test and lets
    // the expected path be written out below.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QV_CRASH_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CrashReport.ChildDiesBySignal")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The folder name itself carries the full version, so finding the report here also checks that
    // name.
    const QDir folder(dataHome + QStringLiteral("/Quorvantis/CrashReports/Quorvantis Viewer_") + numbers);
    const QStringList reports = folder.entryList(QDir::Files);
    ASSERT_EQ(reports.size(), 1) << folder.path().toStdString();
    EXPECT_TRUE(ReadFile(folder.filePath(reports.first())).contains("\nVersion: " + numbers.toLatin1() + "\n"));
}
