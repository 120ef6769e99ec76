/*
 * Tests which D-Bus session address the program settles on when the environment may not give one.
 * The first half passes a current address and a runtime folder straight to the choosing function.
 * The second half sets the real environment variables, which the whole process sees, and checks
 * that the choice is written back and that availability follows from it.
 */
#include "platform/SessionBus.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening-capable Unix socket file at `path`; answers its descriptor.
int BindSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The structure starts zeroed and the copy leaves the last byte alone, so the path stays
    // terminated.
    std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot bind " << native.constData();
    return fd;
}

} // namespace

// Without a bus address the libraries would start a bus of their own under
// X11; the variable always names the user's bus or an address that fails.
TEST(SessionBus, TheAddressNamesTheUsersBusOrNone)
{
    const QString withBus = TestHomeFolder() + QStringLiteral("/run time");
    const QString withoutBus = TestHomeFolder() + QStringLiteral("/run-empty");
    const QString withFile = TestHomeFolder() + QStringLiteral("/run-file");
    const auto removeFolders = [&] {
        for (const QString& folder : {withBus, withoutBus, withFile})
            QDir(folder).removeRecursively();
    };
    // A socket file left by an earlier run would refuse the bind.
    removeFolders();
    const auto cleanup = qScopeGuard(removeFolders);
    for (const QString& folder : {withBus, withoutBus, withFile})
        ASSERT_TRUE(QDir().mkpath(folder));
    // Binding alone creates the socket file. Nothing listens on it, so the address has to be
    // chosen without a working connection.
    const int fd = BindSocket(withBus + QStringLiteral("/bus"));
    QFile plain(withFile + QStringLiteral("/bus"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    struct Case {
        QByteArray current;
        QString runtime;
        QByteArray expected;
    };
    // A space must be escaped in a D-Bus address, so the folder "run time" appears as run%20time.
    const QByteArray escapedBus = QFile::encodeName(withBus).replace(" ", "%20") + "/bus";
    // A given address wins even where the runtime folder has no bus. Blanks count as no address,
    // and a plain file named bus counts as no bus.
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", withoutBus, "unix:path=/run/user/1000/bus"},
        {"", withBus, "unix:path=" + escapedBus},
        {"  ", withBus, "unix:path=" + escapedBus},
        {"", withoutBus, "disabled:"},
        {"", withFile, "disabled:"}, // not a socket
        {"", QString(), "disabled:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBus::AddressWithoutAutolaunch(c.current, c.runtime), c.expected)
            << c.current.constData() << " " << c.runtime.toStdString();
    ::close(fd);

    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(withoutBus));
    EXPECT_FALSE(SessionBus::IsAvailable());
    SessionBus::KeepSessionBusFromAutolaunching();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
    EXPECT_FALSE(SessionBus::IsAvailable());
    // An address that is not "disabled:" must count as available, whether or not this machine has
    // such a socket.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    EXPECT_TRUE(SessionBus::IsAvailable());
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // A null value means that the variable was unset, which is not the same as set but empty.
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
