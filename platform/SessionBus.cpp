#include "platform/SessionBus.h"

#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// A D-Bus address value: bytes outside [-0-9A-Za-z_/.\\*] are written as %XX.
QByteArray EscapeAddressValue(const QByteArray& value)
{
    return value.toPercentEncoding("/.\\*", "~", '%');
}

} // namespace

namespace SessionBus {

QByteArray AddressWithoutAutolaunch(const QByteArray& current, const QString& runtimeFolder)
{
    if (!current.trimmed().isEmpty())
        return current;
    // The per-user bus of systemd and dbus-broker lives here; the libraries
    // look for it too, but only after the variable, and the checks of this
    // program read the variable.
    if (!runtimeFolder.isEmpty()) {
        const QByteArray socket = QFileInfo(runtimeFolder + QStringLiteral("/bus")).absoluteFilePath().toLocal8Bit();
        struct stat status {
        };
        if (::stat(socket.constData(), &status) == 0 && S_ISSOCK(status.st_mode))
            return QByteArrayLiteral("unix:path=") + EscapeAddressValue(socket);
    }
    return QByteArray(kNoBusAddress);
}

void KeepSessionBusFromAutolaunching()
{
    const QByteArray address = AddressWithoutAutolaunch(qgetenv("DBUS_SESSION_BUS_ADDRESS"),
                                                        QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
}

bool IsAvailable()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS").trimmed();
    return !address.isEmpty() && address != kNoBusAddress;
}

} // namespace SessionBus
