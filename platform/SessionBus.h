#pragma once
// The desktop's session bus, and never one of our own making. Without an
// address in DBUS_SESSION_BUS_ADDRESS, the D-Bus libraries start a private
// bus ("dbus-launch --autolaunch") on the first connection under X11, and that
// bus outlives the program. KeepSessionBusFromAutolaunching, called first in
// main() while the process has one thread, points the variable at the user's
// bus socket when there is one, and otherwise at an address no library can
// connect to, so every connection fails at once instead.

#include <QByteArray>
#include <QString>

namespace SessionBus {

// The address that stands for "no session bus".
inline constexpr char kNoBusAddress[] = "disabled:";

// The value DBUS_SESSION_BUS_ADDRESS should hold, given its value now and the
// user's runtime folder ($XDG_RUNTIME_DIR, may be empty): the current value
// when it names a bus, the runtime folder's "bus" socket when that exists, or
// kNoBusAddress.
QByteArray AddressWithoutAutolaunch(const QByteArray& current, const QString& runtimeFolder);

// Sets DBUS_SESSION_BUS_ADDRESS as AddressWithoutAutolaunch says. Before any
// thread is started: it changes the environment.
void KeepSessionBusFromAutolaunching();

// Whether DBUS_SESSION_BUS_ADDRESS names a bus to connect to.
bool IsAvailable();

} // namespace SessionBus
