/*
 * Derives one socket path per user and display, and finds out by a real connect whether a listener
 * is behind it. SingleInstance.cpp takes its path and its lock name from the same functions, so a
 * change here moves the early splash check and the hand-over together.
 */
#include "app/start/InstanceSocket.h"

#include "platform/AppFolders.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

QString InstanceDisplayName()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral("none");
    // The result becomes part of a file name, so a '/' must not survive: ":0" gives "_0", while
    // "wayland-0" stays as it is.
    for (QChar& c : display)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return display;
}

namespace {

// The user's runtime folder when it is a private folder of this user, else
// the per-user private temporary folder.
QString RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        struct stat info {
        };
        // The mask 077 covers the group and other bits: mode 0700 passes, 0750 does not and leads
        // to the temporary folder.
        if (::stat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::getuid() && (info.st_mode & 077) == 0) {
            const QString folder = runtime + QStringLiteral("/Quorvantis");
            if (AppFolders::EnsureFolder(folder)) {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                return folder;
            }
        }
    }
    return AppFolders::PrivateTempFolder();
}

} // namespace

QString InstanceSocketPath()
{
    return RuntimeFolder() + QStringLiteral("/instance-") + InstanceDisplayName() + QStringLiteral(".sock");
}

bool InstanceAnswers(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A longer path would not fit the fixed array. Equal length is refused too, because the
    // zero-filled address must keep one byte as the terminator.
    if (native.isEmpty() || std::size_t(native.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listener accepts at once (the kernel queues the connection); only
    // a full backlog makes this wait.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}
