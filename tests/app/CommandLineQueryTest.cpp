// The command line's node query as start-up carries it out: a URL never
// queries, retrieves or listens; a node that cannot be made queries nothing
// and the program's exit status says the request failed.
#include "tests/app/AppTestSupport.h"

#include "tests/support/DicomPeers.h"

#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

TEST(CommandLineQuery, OnlyATypedRequestWithAUsableNodeReachesTheNetwork)
{
    // Something listening where a port kept in 16 bits would point: 70000 must not become 4464.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const int wrapped = listener.serverPort() + 65536;
    const QString node = QStringLiteral("PEER:127.0.0.1:%1:get").arg(wrapped);

    struct Case {
        const char* name;
        QStringList arguments;
        bool providerStarted;
        int exitStatus;
    };
    const Case cases[] = {
        {"typed", {"-pacsTagValue", "00100020", "12345", "-pacsServer", node}, true, 1},
        {"url",
         {"quorvantis://param=pacsTagValue&value=00100020&value=12345&param=pacsServer&value=" +
          QString::fromLatin1(
              QUrl::toPercentEncoding(QStringLiteral("PEER:127.0.0.1:%1:get").arg(listener.serverPort())))},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int exitStatus = -1;
        bool providerStarted = false;
        {
            ScopedApp s;
            s.app.hooks.startStorageProvider = [&] { providerStarted = true; };
            ASSERT_TRUE(s.app.InitInstance(c.arguments));
            EXPECT_TRUE(s.app.HasMainWindow());
            EXPECT_FALSE(listener.waitForNewConnection(1500)) << "nobody may call the node";
            // Exit waits for the download task, which records how it went.
            s.app.ExitInstance();
            exitStatus = s.app.GetExitStatus();
        }
        EXPECT_EQ(providerStarted, c.providerStarted);
        EXPECT_EQ(exitStatus, c.exitStatus);
    }
}
