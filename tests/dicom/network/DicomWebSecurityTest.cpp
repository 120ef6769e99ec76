/*
 * Drives the DICOMweb client through its PACS calls and checks how it fails: against an Orthanc
 * behind two TLS fronts, a socket that accepts and stays silent, and a scripted server that
 * repeats the login it was sent. The checks read the text of the returned conditions, so rewording
 * those messages can break them. The tests change process-wide state (SSL_CERT_FILE, descriptor 2,
 * the network monitor, the storage folder), so they must not run at the same time in one process.
 */
#include "DicomWebTestSupport.h"
#include "NetworkTestSupport.h"
#include "ScriptedHttpServer.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "foundation/UITasks.h"

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// SSL_CERT_FILE for the scope of one check.
class TrustedCertificate
{
public:
    // setenv copies the bytes, so the temporary from toLocal8Bit may die with the statement. The
    // destructor removes the variable and does not bring back an earlier value, so two of these
    // must not be nested.
    explicit TrustedCertificate(const QString& file) { ::setenv("SSL_CERT_FILE", file.toLocal8Bit().constData(), 1); }
    ~TrustedCertificate() { ::unsetenv("SSL_CERT_FILE"); }
};

QString HttpsUrl(std::uint16_t port)
{
    return QStringLiteral("https://127.0.0.1:%1/dicom-web/").arg(port);
}

// A port that takes connections (the kernel completes them) but whose owner never reads or answers.
class SilentListener
{
public:
    // Binding with sin_port still 0 lets the kernel pick a free port, which getsockname then reads
    // back in network byte order. If a step fails, port stays 0, and a test must check for that
    // before using it.
    SilentListener()
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(socket, 16) == 0 && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (socket >= 0)
            ::close(socket);
    }
    int socket = -1;
    std::uint16_t port = 0;
};

} // namespace

// HTTPS verifies the peer: a self-signed certificate fails until SSL_CERT_FILE trusts it, and a trusted
// certificate made out to another name still fails.
TEST(DicomWebTls, PeerAndHostNameAreVerified)
{
    OrthancPeer orthanc;
    TlsFrontPeer front;
    TlsFrontPeer otherName;
    QString why;
    if (!StartDicomWebOrthanc(orthanc, &why) || !front.Start(orthanc.HttpPort(), QStringLiteral("127.0.0.1"), &why) ||
        !otherName.Start(orthanc.HttpPort(), QStringLiteral("pacs.example.org"), &why))
        QV_PEER_UNAVAILABLE(why);
    ASSERT_TRUE(orthanc.Store({CtSmall()}));
    const DicomServer node = WebNode(HttpsUrl(front.Port()), 1, kWebUser, kWebPassword);

    // This echo has to come before SSL_CERT_FILE is set, since it shows that the front's
    // certificate is refused by default.
    const RequestResult untrusted = PACS::EchoServer(node);
    EXPECT_FALSE(untrusted.Succeeded());
    EXPECT_NE(ConditionText(untrusted.condition).indexOf(QStringLiteral("certificate")), -1)
        << untrusted.condition.text();
    {
        TrustedCertificate trust(front.CertificateFile());
        EXPECT_TRUE(PACS::EchoServer(node).Succeeded());
        std::vector<QueryEntry> rows;
        const std::atomic<bool> cancel{false};
        // The search has to bring data back through the TLS front: one row for the one file stored
        // above.
        EXPECT_TRUE(PACS::QueryServer(node, StudyKeys(QStringLiteral("Compressed*")), cancel, rows).Succeeded());
        EXPECT_EQ(rows.size(), 1u);
    }
    {
        TrustedCertificate trust(otherName.CertificateFile());
        const RequestResult wrongName =
            PACS::EchoServer(WebNode(HttpsUrl(otherName.Port()), 1, kWebUser, kWebPassword));
        EXPECT_FALSE(wrongName.Succeeded());
        EXPECT_NE(ConditionText(wrongName.condition).indexOf(QStringLiteral("127.0.0.1")), -1)
            << wrongName.condition.text();
    }
}

// A peer that takes the connection and never answers fails the echo and the search after their three
// seconds, over HTTP and HTTPS alike.
TEST(DicomWebTls, SilentPeerFailsAfterThreeSeconds)
{
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        SCOPED_TRACE(scheme.toStdString());
        const DicomServer node = WebNode(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(silent.port));
        const Clock::time_point start = Clock::now();
        const RequestResult result = PACS::EchoServer(node);
        const auto took = Clock::now() - start;
        EXPECT_FALSE(result.Succeeded());
        // The lower bound shows that the call really waited, where a refused connection would fail
        // at once; it leaves 100 ms for timer rounding. The upper bound rules out a second full
        // wait, as 3 s + 3 s would reach 6 s.
        EXPECT_GE(took, 2900ms);
        EXPECT_LT(took, 6s);
        EXPECT_NE(ConditionText(result.condition).indexOf(QStringLiteral("cannot reach")), -1)
            << result.condition.text();
    }
}

// The password never shows: not in a condition, an error text, an entry or on stderr, even when the peer
// repeats the login in its replies.
TEST(DicomWebTls, PasswordIsNeverShown)
{
    const QString password = QStringLiteral("S3cr3t-p4ss");
    // Replies are chosen so that each call gets as far as a reply carrying the login. The instance
    // listing succeeds with one instance, which leads the retrieve on to fetch it and meet the
    // 404; whatever matches neither path, such as the echo, gets the 401. Both error bodies hold
    // the login twice, as the received header and in plain text.
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        const std::string echo = "You sent: " + request.headers.at("authorization") + " i.e. " +
                                 kWebUser.toStdString() + ":" + password.toStdString();
        if (request.target.find("/instances?") != std::string::npos)
            return ScriptedReply::Json(R"([{"00080018":{"vr":"UI","Value":["1.2.3.4.5"]}}])");
        if (request.target.find("/instances/") != std::string::npos)
            return ScriptedReply::Status(404, "Not Found", echo);
        return ScriptedReply::Status(401, "Unauthorized", echo);
    });
    const DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()), 1, kWebUser, password);

    QTemporaryDir folder;
    const QString errFile = folder.filePath(QStringLiteral("stderr.txt"));
    // Flushed before descriptor 2 is redirected, so that earlier buffered output does not land in
    // the captured file.
    std::fflush(stderr);
    // Keeps the real stderr open under another descriptor, to be put back after the calls.
    const int savedErr = ::dup(2);
    const int errFd = ::open(errFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    ::dup2(errFd, 2);
    ::close(errFd);

    QStringList texts;
    texts << ConditionText(PACS::EchoServer(node).condition);
    std::vector<QueryEntry> rows;
    const std::atomic<bool> cancel{false};
    texts << ConditionText(PACS::QueryServer(node, StudyKeys(), cancel, rows).condition);
    {
        CNetworkMonitor monitor;
        SetNetworkMonitor(&monitor);
        UseFreshStorageFolder();
        RetriveEntry what;
        what.studyInstanceUid = QStringLiteral("1.2.3");
        what.seriesInstanceUid = QStringLiteral("1.2.3.4");
        CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(node.GetDisplayName(), what);
        texts << ConditionText(PACS::RetrieveFromServer(node, QString(), what, cancel, entry).condition);
        QString errorText;
        PACS::SendToServer(node, {CtSmall()}, errorText, cancel, nullptr);
        texts << errorText;
        // Entries are read while the monitor still exists. The retrieve's entry was added by hand
        // above, and the send adds its own.
        for (std::size_t i = 0; i < monitor.GetEntryCount(); ++i)
            texts << monitor.GetEntry(i).errorMessage << monitor.GetEntry(i).address;
        // Queued UI tasks run while the monitor is still registered and alive; it is unregistered
        // before the scope destroys it.
        RunPendingUIThreadTasks();
        SetNetworkMonitor(nullptr);
    }
    // Pushes what is still buffered into the file before descriptor 2 points back to the real
    // stderr; the file is read after that.
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    texts << QString::fromLocal8Bit(FileBytes(errFile));

    // The form a Basic authorization header carries. A leaked header would not contain the plain
    // password, so both forms are searched for.
    const QString basic = QString::fromLatin1((kWebUser + u':' + password).toUtf8().toBase64());
    // Echo, search, retrieve and send give four texts, the two monitor entries two each, and
    // stderr one: 4 + 4 + 1 = 9. The count guards the fixed indexes below, where 0 is the echo and
    // 2 the retrieve.
    ASSERT_EQ(texts.size(), 9);
    EXPECT_NE(texts[0].indexOf(QStringLiteral("HTTP status code 401")), -1) << texts[0].toStdString();
    EXPECT_NE(texts[2].indexOf(QStringLiteral("HTTP status code 404")), -1) << texts[2].toStdString();
    for (const QString& text : texts) {
        EXPECT_EQ(text.indexOf(password), -1) << text.toStdString();
        EXPECT_EQ(text.indexOf(basic), -1) << text.toStdString();
    }
}
