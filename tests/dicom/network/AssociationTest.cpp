#include "FindTestScp.h"
#include "NetworkTestSupport.h"

#include "dicom/network/DicomEchoStandard.h"
#include "dicom/network/DicomQueryStandard.h"
#include "dicom/network/PACS.h"
#include "dicom/network/QVDcmStorageSCU.h"
#include "dicom/network/QVGetScu.h"
#include "dicom/network/QVMoveScu.h"
#include "dicom/network/ScuTimeouts.h"
#include "dicom/network/TcpProbe.h"
#include "tests/support/DicomPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that never accepts. With `full` its accept queue is filled first, so the
// kernel drops every further connection request and a connect waits without an answer, as to a host that
// is switched off; without it connections complete but nothing is ever said on them.
class Listener
{
public:
    explicit Listener(bool full)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd, full ? 0 : 16);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        for (int i = 0; full && i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            fillers.push_back(c);
        }
        std::this_thread::sleep_for(100ms);
    }
    ~Listener()
    {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
    std::uint16_t port = 0;

    // Whether a connection waits in the queue (without `full`); it is taken and closed.
    bool TakeWaitingConnection()
    {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0)
            return false;
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int fd = -1;
    std::vector<int> fillers;
};

struct Outcome {
    RequestResult result;
    Clock::duration took{};
    Clock::time_point end;
};

Outcome Timed(const std::function<RequestResult()>& run)
{
    const Clock::time_point start = Clock::now();
    Outcome o;
    o.result = run();
    o.end = Clock::now();
    o.took = o.end - start;
    return o;
}

RequestResult Query(const DicomServer& node, const std::atomic<bool>& cancel = std::atomic<bool>(false))
{
    std::vector<QueryEntry> rows;
    return PACS::QueryServer(node, StudyKeys(), cancel, rows);
}

class AssociationTest : public ::testing::Test
{
protected:
    void SetUp() override { PublishOwnAeTitle(); }
    void TearDown() override
    {
        PublishOwnAeTitle();
        SetScuTimeoutsForTests(kAcseTimeoutSeconds, kDimseTimeoutSeconds);
    }
};

} // namespace

TEST_F(AssociationTest, EchoSucceedsAgainstEveryPeer)
{
    StoreScpPeer storescp;
    QrScpPeer qrscp;
    OrthancPeer orthanc;
    QString why;
    if (!storescp.Start(QStringLiteral("STORESCP"), {}, &why) || !qrscp.Start(&why) || !orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);

    for (const DicomPeer* peer : std::initializer_list<const DicomPeer*>{&storescp, &qrscp, &orthanc}) {
        const RequestResult r = PACS::EchoServer(ClassicNode(peer->AeTitle(), peer->Port()));
        EXPECT_TRUE(r.Succeeded()) << peer->AeTitle().toStdString() << ": " << r.condition.text();
        EXPECT_EQ(r.dimseStatus, 0);
        EXPECT_TRUE(r.message.isEmpty());
    }

    // storescp accepts no query context; the echo still succeeds, a query says why it cannot run.
    const DicomServer store = ClassicNode(storescp.AeTitle(), storescp.Port());
    const RequestResult query = Query(store);
    EXPECT_EQ(query.condition, DIMSE_NOVALIDPRESENTATIONCONTEXTID) << query.condition.text();
}

TEST_F(AssociationTest, FailuresTellWhereAndWhy)
{
    QrScpPeer qrscp;
    OrthancPeer orthanc;
    orthanc.AddModality(QStringLiteral("qv"), kOwnAeTitle, 4006);
    QString why;
    if (!qrscp.Start(&why) || !orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    SetScuTimeoutsForTests(2, 2);

    const ClosedTcpPort held;
    const std::uint16_t closedPort = held.Port();
    Listener silentHost(true);
    Listener silentListener(false);
    FindTestScp::Behaviour silent;
    silent.silentAfterRequest = true;
    FindTestScp silentAfterFind(std::move(silent));
    ASSERT_TRUE(silentAfterFind.Start());

    std::atomic<bool> cancel{false};
    Clock::time_point cancelledAt;
    const struct {
        const char* name;
        std::function<RequestResult()> run;
        const char* text;                // part of the condition's text
        bool illegalParameter;           // the condition is "Illegal parameter" (module 0, code 1)
        Clock::duration atLeast, atMost; // from the start, or from the cancel when there is one
    } cases[] = {
        // A refusal ends the attempt at once, not after the probe's wait (5 s): half of that wait is the margin
        // for a loaded machine.
        {"closed port", [&] { return PACS::EchoServer(ClassicNode("ANY", closedPort)); }, "connection refused", true,
         0ms, kProbeTimeout / 2},
        // The name is the system resolver's to answer, before any probing: the attempt still ends within the
        // probe's wait, doubled for a loaded machine or a slow resolver.
        {"unknown host name",
         [&] { return PACS::EchoServer(ClassicNode("ANY", 104, "X", QStringLiteral("no-such-host.invalid"))); },
         "cannot connect to no-such-host.invalid:104", true, 0ms, 2 * kProbeTimeout},
        // Cancelled while the probe waits for the silent host, at its third look at the flag, whatever the
        // time the machine took to get there; the probe looks at the flag every step, and ten steps leave
        // room for a loaded machine and stay well below the 2 s time-outs.
        {"cancel in the probe",
         [&] {
             cancel = false;
             ProbeWaitGate().Set([&](int pass, const CTestGate::StopRequested&) {
                 if (pass == 2) {
                     cancelledAt = Clock::now();
                     cancel = true;
                 }
             });
             const RequestResult r = Query(ClassicNode("ANY", silentHost.port), cancel);
             ProbeWaitGate().Set({});
             return r;
         },
         "cancelled", true, 0ms, 10 * kProbeStep},
        {"unknown called AE title at dcmqrscp", [&] { return PACS::EchoServer(ClassicNode("NOBODY", qrscp.Port())); },
         "Called AE Title Not Recognized", false, 0ms, 2s},
        {"unknown called AE title at Orthanc", [&] { return PACS::EchoServer(ClassicNode("NOBODY", orthanc.Port())); },
         "Called AE Title Not Recognized", false, 0ms, 2s},
        {"unregistered calling AE querying Orthanc",
         [&] {
             PublishOwnAeTitle(QStringLiteral("STRANGER"));
             const RequestResult r = Query(ClassicNode(orthanc.AeTitle(), orthanc.Port()));
             PublishOwnAeTitle();
             return r;
         },
         "Peer aborted Association", false, 0ms, 2s},
        {"silent listener", [&] { return PACS::EchoServer(ClassicNode("ANY", silentListener.port)); },
         "DUL network read timeout", false, 2s, 6s},
        {"peer silent after the C-FIND", [&] { return Query(ClassicNode("FINDSCP", silentAfterFind.Port())); },
         "DIMSE No data available (timeout in non-blocking mode)", false, 2s, 6s},
    };
    for (const auto& c : cases) {
        cancelledAt = {};
        Outcome o = Timed(c.run);
        if (cancelledAt != Clock::time_point())
            o.took = o.end - cancelledAt;
        const std::string text = o.result.condition.text();
        SCOPED_TRACE(std::string(c.name) + ": " + text);
        EXPECT_TRUE(o.result.condition.bad());
        EXPECT_NE(text.find(c.text), std::string::npos);
        EXPECT_EQ(o.result.condition == EC_IllegalParameter, c.illegalParameter);
        EXPECT_GE(o.took, c.atLeast);
        EXPECT_LE(o.took, c.atMost);
    }
}

TEST_F(AssociationTest, ProbeWaitsFiveSecondsForASilentHostAndTriesEveryAddress)
{
    Listener silentHost(true);
    QString failure;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(ProbeTcpConnection(u"127.0.0.1", silentHost.port, nullptr, &failure));
    const Clock::duration took = Clock::now() - start;
    EXPECT_GE(took, 4900ms);
    EXPECT_LE(took, 6500ms);
    EXPECT_EQ(failure, QStringLiteral("cannot connect to 127.0.0.1:%1: no answer within 5 s").arg(silentHost.port));

    // A name whose first addresses lead nowhere ("localhost" giving ::1 before 127.0.0.1 on many machines)
    // still reaches a peer listening on a later one, within the same wait.
    Listener ipv4Only(false);
    EXPECT_TRUE(ProbeTcpAddresses({QStringLiteral("::1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")},
                                  ipv4Only.port, nullptr, &failure))
        << failure.toStdString();
    EXPECT_FALSE(
        ProbeTcpAddresses({QStringLiteral("::1"), QStringLiteral("127.0.0.2")}, ipv4Only.port, nullptr, &failure));
    EXPECT_TRUE(ProbeTcpConnection(u"localhost", ipv4Only.port, nullptr, &failure)) << failure.toStdString();
}

TEST_F(AssociationTest, AWebNodeGivenToTheDimseEchoFailsWithoutTraffic)
{
    // A listener that would hold any connection attempt in its queue: after the echo it must have none.
    Listener listener(false);
    const QString url = QStringLiteral("http://127.0.0.1:%1/dicom-web").arg(listener.port);
    const DicomServer listened(url, QStringLiteral("rs"), QStringLiteral("rs"), QStringLiteral("rs"),
                               QStringLiteral("Web"), true, true, 1, 0, 0, QString(), QString());
    EXPECT_EQ(CDicomEchoStandard(listened).Echo().condition, EC_IllegalParameter);
    EXPECT_FALSE(listener.TakeWaitingConnection()) << "the DIMSE echo connected to a web node";

    // Through the entry point the web echo answers instead (nothing listens on port 9).
    const DicomServer web(QStringLiteral("http://127.0.0.1:9/dicom-web"), QStringLiteral("rs"), QStringLiteral("rs"),
                          QStringLiteral("rs"), QStringLiteral("Web"), true, true, 1, 0, 0, QString(), QString());
    const RequestResult dispatched = PACS::EchoServer(web);
    EXPECT_TRUE(dispatched.condition.bad());
    EXPECT_NE(std::string(dispatched.condition.text()).find("cannot reach http://127.0.0.1:9/dicom-web/rs/studies"),
              std::string::npos)
        << dispatched.condition.text();
}

// Every association this program opens sends its short messages at once: echo and query, both retrieves and
// the send. With Nagle's algorithm on, each command, response and last piece of a dataset waited for the
// peer's delayed acknowledgement.
TEST_F(AssociationTest, EveryAssociationSendsWithoutNagle)
{
    StoreScpPeer storescp;
    QString why;
    if (!storescp.Start(QStringLiteral("STORESCP"), {}, &why))
        QV_PEER_UNAVAILABLE(why);

    auto noDelay = [](DcmSCU& scu) {
        const int socket = AssociationSocket(scu);
        int value = -1;
        socklen_t length = sizeof(value);
        if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0)
            return -1;
        return value;
    };
    auto connect = [&](QVScu& scu) { return scu.Connect(ClassicNode(storescp.AeTitle(), storescp.Port())); };
    QVFindScu find;
    QVMoveScu move;
    QVGetScu get;
    CQVDcmStorageSCU store;
    const struct {
        const char* name;
        DcmSCU& scu;
        std::function<OFCondition()> open;
    } cases[] = {
        {"echo and query", find, [&] { return connect(find); }},
        {"C-MOVE", move, [&] { return connect(move); }},
        {"C-GET", get, [&] { return connect(get); }},
        {"send", store,
         [&] {
             store.setPeerHostName("127.0.0.1");
             store.setPeerPort(storescp.Port());
             store.setPeerAETitle(storescp.AeTitle().toLatin1().constData());
             store.setAETitle(kOwnAeTitle.toLatin1().constData());
             OFCondition cond =
                 store.addDicomFile(OFFilename(CtSmall().toLocal8Bit().constData()), ERM_autoDetect, OFFalse);
             if (cond.good())
                 cond = store.addPresentationContexts();
             if (cond.good())
                 cond = store.initNetwork();
             return cond.good() ? store.negotiateAssociation() : cond;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OFCondition opened = c.open();
        ASSERT_TRUE(opened.good()) << opened.text();
        EXPECT_EQ(noDelay(c.scu), 1);
        c.scu.releaseAssociation();
    }
}
