/*
 * Keeps the user's desktop entries, MIME package and icon in step with the running executable, and
 * puts the default-viewer question. Registration builds the wanted texts, passes over what a
 * system-wide folder already provides, and writes only files whose content differs; the slower
 * follow-up work hangs on whether something was written. The question moves between threads: the
 * setting is read first, a background task queries the desktop, the UI thread asks, and a yes goes
 * back to a background task.
 */
#include "app/desktop/DesktopIntegration.h"

#include "app/desktop/DesktopEntries.h"
#include "foundation/UITasks.h"
#include "platform/AppFolders.h"
#include "platform/DefaultViewer.h"
#include "platform/StartupTrace.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Applies to starting and to finishing separately, so with the last second after a kill the waits
// in RunTool can add up to about 21 seconds.
constexpr int kToolTimeoutMs = 10000;

QString DataHome()
{
    return AppFolders::XdgDataHome();
}

QStringList SystemDataFolders()
{
    // An unset variable and an empty one both lead to the two standard folders.
    QString value = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (value.isEmpty())
        value = QStringLiteral("/usr/local/share/:/usr/share/");
    QStringList folders;
    // Relative entries are dropped, as they would depend on the working directory. Cleaning
    // removes the final slash, so "/usr/share/" becomes "/usr/share" and callers append paths that
    // begin with one.
    for (const QString& folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders << QDir::cleanPath(folder);
    return folders;
}

// An unreadable file gives the same empty result as an empty one, so callers that must tell them
// apart test for existence themselves.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `text` unless the file holds exactly it; true when written.
bool WriteIfDifferent(const QString& path, const QString& text)
{
    const QByteArray data = text.toUtf8();
    // False covers both "already up to date" and "could not be written", so callers do their
    // follow-up work only after a real change.
    if (QFileInfo::exists(path) && ReadAll(path) == data)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The data goes to a temporary file that replaces the target on commit. Leaving early, as
    // after a short write, discards it and keeps the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    return file.commit();
}

void RunTool(const QString& program, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return;
    QProcess process;
    // With all three streams on the null device the tool cannot wait for input or mix its messages
    // into the program's output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(executable, arguments);
    // A tool that failed to start skips this block. One that overruns is killed, then waited for
    // briefly so that the process is gone before its QProcess is destroyed.
    if (process.waitForStarted(kToolTimeoutMs) && !process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

// True when a system-wide copy of the entry starts the same executable: an
// installed program is then left to its installer's files.
bool SystemEntryStarts(const QString& entryId, const QString& execLine)
{
    for (const QString& folder : SystemDataFolders()) {
        const QString path = folder + QStringLiteral("/applications/") + entryId;
        // The whole Exec value must match, field code included, so an entry for a copy of the
        // program at another path does not count.
        if (QFileInfo::exists(path) && desktop::ExecLineOf(path) == execLine)
            return true;
    }
    return false;
}

// Cuts the value out of a generated text in the form ExecLineOf reads from a file:
// "Exec=/opt/viewer %F" gives "/opt/viewer %F".
QString EntryExecLine(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

} // namespace

namespace desktop {

RegistrationResult RegisterShellIntegration(const QString& executable)
{
    RegistrationResult result;
    const QString applications = DataHome() + QStringLiteral("/applications");
    const std::pair<QString, QString> entries[] = {
        {QString::fromLatin1(kDesktopEntryId), DocumentEntryText(executable)},
        {QString::fromLatin1(kUrlEntryId), UrlEntryText(executable)},
    };
    for (const auto& [id, text] : entries) {
        // Judged per entry: one may be left to the system while the other is written for the user.
        if (SystemEntryStarts(id, EntryExecLine(text)))
            continue;
        if (WriteIfDifferent(applications + QLatin1Char('/') + id, text))
            ++result.entriesWritten;
    }
    // The program's own scheme goes to its entry for every opener: xdg-open
    // finds the entry by its MIME type, GIO only through the user's list.
    SetDefaultApplicationIfUnset(QStringLiteral("x-scheme-handler/quorvantis"), QString::fromLatin1(kUrlEntryId));
    const QString package = MimePackageText();
    bool systemPackage = false;
    // Only a byte-for-byte equal package counts; a system-wide one with other content still leads
    // to a user copy.
    for (const QString& folder : SystemDataFolders())
        systemPackage = systemPackage || ReadAll(folder + QStringLiteral("/mime/packages/") +
                                                 QLatin1String(kMimePackageName)) == package.toUtf8();
    if (!systemPackage) {
        const QString mime = DataHome() + QStringLiteral("/mime");
        result.mimePackageWritten =
            WriteIfDifferent(mime + QStringLiteral("/packages/") + QLatin1String(kMimePackageName), package);
        // The database is built from the packages folder, so it is refreshed after the package is
        // in place, and it takes the parent "mime" folder as argument.
        if (result.mimePackageWritten)
            RunTool(QStringLiteral("update-mime-database"), {mime});
    }
    if (result.entriesWritten > 0) {
        // The entries name their icon; a program run without installation
        // brings its own copy (an installed one is found system-wide).
        const QString icon = DataHome() + QStringLiteral("/icons/hicolor/48x48/apps/quorvantis.png");
        QFile picture(QStringLiteral(":/qv/images/icon/128.png"));
        // An icon already in the user's folder is kept, whatever its content.
        if (!QFileInfo::exists(icon) && picture.open(QIODevice::ReadOnly)) {
            QDir().mkpath(QFileInfo(icon).absolutePath());
            QSaveFile copy(icon);
            if (copy.open(QIODevice::WriteOnly) && copy.write(picture.readAll()) > 0)
                copy.commit();
        }
        // No update-desktop-database here: a desktop-entry cache in the
        // user's folder would make xdg-mime take the program for the
        // default viewer before the user chose it.
    }
    return result;
}

// Any answer other than 1 or 2, such as 1100, changes nothing, so the question can come again at
// the next start.
void ApplyDefaultViewerAnswer(int answer)
{
    if (answer == 1) {
        // The desktop is told once, after both.
        SetDefaultViewerForExtension(QStringLiteral(".dcm"), false);
        SetDefaultViewerForExtension(QStringLiteral(".dcm30"), false);
        RefreshShellAssociations();
    } else if (answer == 2) {
        if (settings::Application* app = settings::GetSettingsManager().GetApplication())
            app->SetShowDefaultViewerDialog(false);
    }
}

void AskDefaultViewer(std::function<void()> waitFor, std::function<int()> ask)
{
    const settings::Application* app = settings::GetSettingsManager().GetApplication();
    // Without a settings object the question counts as switched on.
    if (app && !app->showDefaultViewerDialog)
        return;
    // The callables are moved into the task because it can outlive this call.
    RunBackgroundTask([waitFor = std::move(waitFor), ask = std::move(ask)](std::stop_token stop) {
        if (waitFor)
            waitFor();
        // `waitFor` gets no stop token, so a stop requested meanwhile is noticed only here, before
        // the desktop is queried.
        if (stop.stop_requested())
            return;
        TraceStartupStep("default-viewer check");
        // Both extensions must already open with the program to skip the question; if just one
        // does, the user is still asked.
        if (IsDefaultViewerForExtension(QStringLiteral(".dcm")) &&
            IsDefaultViewerForExtension(QStringLiteral(".dcm30")))
            return;
        RunOnUIThread(
            [ask] {
                // Read again because the setting may have been switched off while the background
                // task waited.
                const settings::Application* settings = settings::GetSettingsManager().GetApplication();
                if (settings && !settings->showDefaultViewerDialog)
                    return true;
                const int answer = ask();
                // Setting the default starts helper programs: not on the UI thread.
                if (answer == 1)
                    RunBackgroundTask([](std::stop_token) { ApplyDefaultViewerAnswer(1); });
                else
                    ApplyDefaultViewerAnswer(answer);
                return true;
            },
            UITaskKey::Notice);
    });
}

} // namespace desktop
