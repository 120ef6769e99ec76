/*
 * Opens local files and folders with the desktop's default application, unless that is known to be
 * this program itself. OpenLocalPath works out the MIME type, passes it to the handler query (an
 * installed one, else xdg-mime in a child process) and leaves the decision to a callback, which
 * hands the path to QDesktopServices or calls the unopened notice. ShowItemInFolder asks the file
 * manager over D-Bus and falls back to OpenLocalPath with the containing folder. The notice and
 * the query are process-wide slots without a lock.
 */
#include "platform/DesktopShell.h"

#include "platform/DefaultViewer.h"
#include "platform/HookRegistry.h"
#include "platform/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <memory>
#include <optional>

namespace {

// xdg-mime is a shell script that reads the desktop's MIME lists: a few
// hundred milliseconds, more on a loaded system; past this it counts as no
// answer.
constexpr int kQueryTimeoutMs = 5000;

// A function-local static is built on first use, so a setter that runs during static
// initialisation finds it ready.
DesktopShell::UnopenedNotice& Notice()
{
    static DesktopShell::UnopenedNotice notice;
    return notice;
}

DesktopShell::HandlerQuery& Query()
{
    static DesktopShell::HandlerQuery query;
    return query;
}

// The test reads the slot at each call, so it follows later changes. The query slot is not
// declared, since an empty one has a working default.
const HookDeclaration kDeclared{"DesktopShell::SetUnopenedNotice", [] { return bool(Notice()); }};

void TellUnopened(const QString& path, bool folder)
{
    if (Notice())
        Notice()(path, folder);
    else
        qWarning("No program other than this one opens %s", qUtf8Printable(path));
}

// Runs `xdg-mime query default TYPE` without waiting; `done` gets its answer
// (empty: no application), or nothing known when xdg-mime is missing, fails
// or takes too long.
void QueryWithXdgMime(const QString& mimeType, DesktopShell::HandlerAnswer done)
{
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (executable.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // Without a parent, the process lives until `finish` calls deleteLater on it.
    auto* process = new QProcess;
    // Shared, so that both signal handlers see the same callback; once it is emptied, a second
    // signal finds the question answered and does nothing.
    auto answer = std::make_shared<DesktopShell::HandlerAnswer>(std::move(done));
    const auto finish = [process, answer](std::optional<QString> entry) {
        if (!*answer)
            return;
        const DesktopShell::HandlerAnswer call = std::move(*answer);
        *answer = nullptr;
        process->deleteLater();
        call(std::move(entry));
    };
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            finish(QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed());
        else
            finish(std::nullopt);
    });
    // Only a failed start is handled here, because QProcess then emits no `finished`; a crash or a
    // kill still arrives through `finished`.
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(std::nullopt);
    });
    // The kill ends in `finished` with CrashExit, so after 5000 ms the answer is "nothing known".
    // With the process as context, an earlier answer that deletes it also cancels the timer.
    QTimer::singleShot(kQueryTimeoutMs, process, [process] { process->kill(); });
    process->start(executable, {QStringLiteral("query"), QStringLiteral("default"), mimeType}, QIODevice::ReadOnly);
}

QString MimeTypeOf(const QFileInfo& info)
{
    if (info.isDir())
        return QStringLiteral("inode/directory");
    return QMimeDatabase().mimeTypeForFile(info).name();
}

} // namespace

void DesktopShell::SetUnopenedNotice(UnopenedNotice notice)
{
    Notice() = std::move(notice);
}

void DesktopShell::SetHandlerQuery(HandlerQuery query)
{
    Query() = std::move(query);
}

bool DesktopShell::OpenLocalPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Taken now and captured by value, since the decision may run after this call has returned.
    const QString absolute = info.absoluteFilePath();
    const bool folder = info.isDir();
    // An answer of "" or "quorvantis.desktop" goes straight to the notice; "other.desktop" goes to
    // openUrl, and the notice follows only if that returns false.
    const auto decide = [absolute, folder](std::optional<QString> entry) {
        // Nothing known of the desktop: its opener decides.
        const bool noOther = entry && (entry->isEmpty() || *entry == QLatin1String(desktop::kDesktopEntryId));
        if (noOther || !QDesktopServices::openUrl(QUrl::fromLocalFile(absolute)))
            TellUnopened(absolute, folder);
    };
    const QString mimeType = MimeTypeOf(info);
    if (Query())
        Query()(mimeType, decide);
    else
        QueryWithXdgMime(mimeType, decide);
    return true;
}

bool DesktopShell::ShowItemInFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const QString absolute = info.absoluteFilePath();
    const QString folder = info.absolutePath();

    if (!SessionBus::IsAvailable())
        return OpenLocalPath(folder);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return OpenLocalPath(folder);

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // No reply within 5000 ms counts as an error, which opens the folder instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError())
            OpenLocalPath(folder);
        w->deleteLater();
    });
    return true;
}
