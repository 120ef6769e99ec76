// What main() decides and shows before the viewer module loads: whether the
// splash shows early, and the splash module that shows it.
#include "tests/app/AppTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/start/EarlyStart.h"
#include "app/start/InstanceSocket.h"
#include "app/start/SplashModule.h"
#include "settings/XMLSettingsFactory.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLocalServer>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

bool Decide(QStringList arguments)
{
    arguments.prepend(QStringLiteral("quorvantis"));
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    return ShowsSplashEarly(int(bytes.size()), argv.data());
}

std::vector<QWidget*> Splashes()
{
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QuorvantisViewsSplashWnd") && widget->isVisible())
            found.push_back(widget);
    return found;
}

} // namespace

TEST(EarlyStart, TheSplashShowsEarlyOnlyForAViewerStartWithNoInstanceToHandOverTo)
{
    const QString settingsFile = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    const QString in = NewTestFolder(QStringLiteral("early-in"));
    const QString file = in + QStringLiteral("ct.dcm");
    const QString socket = InstanceSocketPath();

    struct Case {
        const char* name;
        QStringList arguments;
        const char* settings; // null: none written
        bool listening;       // a running instance listens on this display's socket
        bool early;
    };
    const Case cases[] = {
        {"a file to open", {file}, nullptr, false, true},
        {"nothing to open", {}, nullptr, false, true},
        {"the crash-report sender", {QStringLiteral("-crash")}, nullptr, false, false},
        {"a factory reset, asked first", {file, QStringLiteral("--factory-reset")}, nullptr, false, false},
        {"an unattended run",
         {QStringLiteral("-anonymize"), QStringLiteral("-in"), in, QStringLiteral("-out"), in + QStringLiteral("out")},
         nullptr,
         false,
         false},
        {"the splash off", {file}, "<settings><application showSplash=\"false\"/></settings>", false, false},
        {"a running instance takes the arguments", {file}, nullptr, true, false},
        {"a running instance, one instance off",
         {file},
         "<settings><application singleInstance=\"false\"/></settings>",
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(settingsFile);
        if (c.settings) {
            ASSERT_TRUE(WriteBytes(settingsFile, c.settings));
        }
        QLocalServer server;
        if (c.listening) {
            QLocalServer::removeServer(socket);
            ASSERT_TRUE(server.listen(socket));
        }
        EXPECT_EQ(Decide(c.arguments), c.early);
    }
    QFile::remove(settingsFile);
}

// The decision only looks at the file: a broken one stays where it is, with
// nothing said, for the viewer's load to report and move aside.
TEST(EarlyStart, ABrokenSettingsFileIsLeftForTheViewerToReport)
{
    const QString settingsFile = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    const QByteArray broken = "<settings><application showSplash=\"false\"";
    ASSERT_TRUE(WriteBytes(settingsFile, broken));
    QStringList reported;
    settings::SetErrorReporter([&reported](const QString& message) { reported << message; });

    EXPECT_TRUE(Decide({NewTestFolder(QStringLiteral("early-broken")) + QStringLiteral("ct.dcm")}));
    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), broken);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();

    settings::SetErrorReporter({});
    file.close();
    QFile::remove(settingsFile);
}

TEST(EarlyStart, OnlyAListeningSocketAnswers)
{
    const QString folder = NewTestFolder(QStringLiteral("early-socket"));
    EXPECT_FALSE(InstanceAnswers(folder + QStringLiteral("missing.sock")));
    EXPECT_FALSE(InstanceAnswers(folder + QString(200, QLatin1Char('x')) + QStringLiteral(".sock")));

    // The file an instance that died leaves behind: bound, nobody listening.
    const QString stale = folder + QStringLiteral("stale.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(stale);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(stale));
    EXPECT_FALSE(InstanceAnswers(stale));

    QLocalServer server;
    const QString live = folder + QStringLiteral("live.sock");
    ASSERT_TRUE(server.listen(live));
    EXPECT_TRUE(InstanceAnswers(live));
}

// The viewer's start-up asks for the splash again after main() showed it:
// one window, which takes the status lines and goes when closed.
TEST(SplashModule, ShowsOneSplashUntilClosed)
{
    QString error;
    const SplashModuleApi* splash = LoadSplashModule(&error);
    ASSERT_TRUE(splash) << error.toStdString();
    splash->show();
    splash->show();
    ASSERT_EQ(Splashes().size(), 1u);
    EXPECT_EQ(Splashes().front()->size(), QSize(524, 345));
    splash->setStatus(QStringLiteral("Starting..."));
    splash->close();
    EXPECT_TRUE(Splashes().empty());
    splash->setStatus(QStringLiteral("Starting..."));
    splash->close();
}

// The viewer reads the settings again after main() decided: a splash turned
// off in between does not stay on the screen.
TEST(SplashModule, ASplashTurnedOffSinceMainShowedItGoes)
{
    const QString settingsFile = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    const SplashModuleApi* splash = LoadSplashModule();
    ASSERT_TRUE(splash);
    splash->show();
    ASSERT_EQ(Splashes().size(), 1u);
    ASSERT_TRUE(WriteBytes(settingsFile, "<settings><application showSplash=\"false\"/></settings>"));
    {
        ScopedApp s;
        ASSERT_TRUE(s.app.InitInstance({}));
        EXPECT_TRUE(Splashes().empty());
    }
    QFile::remove(settingsFile);
}

// A message about the settings comes before the splash step: a splash main()
// showed would stay above it and hide it, so it goes first and comes back at
// its step.
TEST(SplashModule, AMessageAboutTheSettingsIsNotHiddenByTheSplash)
{
    const QString settingsFile = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    const SplashModuleApi* splash = LoadSplashModule();
    ASSERT_TRUE(splash);
    splash->show();
    ASSERT_TRUE(WriteBytes(settingsFile, "<settings><application"));
    int splashesUnderTheMessage = -1;
    QString message;
    WhenModal([&](QDialog* box) {
        splashesUnderTheMessage = int(Splashes().size());
        for (QLabel* label : box->findChildren<QLabel*>())
            message += label->text();
        box->reject();
    });
    {
        ScopedApp s;
        ASSERT_TRUE(s.app.InitInstance({}));
    }
    EXPECT_TRUE(message.contains(QStringLiteral("settings.xml"))) << message.toStdString();
    EXPECT_EQ(splashesUnderTheMessage, 0);
    QFile::remove(settingsFile);
}
