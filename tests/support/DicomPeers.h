#pragma once
// Real DICOM peers for network tests: DCMTK's storescp and dcmqrscp and
// Orthanc, each started on 127.0.0.1 on a free port chosen at run time, in a
// temporary folder of its own, and stopped by its process id when the
// fixture goes. Start answers false with a reason when the peer cannot
// start (the caller hands it to QV_PEER_UNAVAILABLE); the peer's output is
// kept in a log file in its folder.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

// Whether a peer that cannot start fails the test instead of skipping it: QV_REQUIRE_PEERS=1 (set by
// .ci/run), so a green CI run means the network and security checks against real peers ran.
bool PeersRequired();

// Ends the current test (or its SetUp) when a peer it needs did not start: a failure naming `why` where
// peers are required, a skip with `why` elsewhere (a developer's machine without Orthanc).
#define QV_PEER_UNAVAILABLE(why)                                                                                       \
    do {                                                                                                               \
        if (PeersRequired())                                                                                           \
            GTEST_FAIL() << "a peer this test needs did not start (QV_REQUIRE_PEERS=1): "                              \
                         << QString(why).toStdString();                                                                \
        else                                                                                                           \
            GTEST_SKIP() << QString(why).toStdString();                                                                \
    } while (false)

// A port that nothing listened on a moment ago on 127.0.0.1 (and 0.0.0.0).
std::uint16_t FindFreeTcpPort();
// A port that refuses connections for as long as this object lives: it is
// bound here and never listened on, so no peer another test starts meanwhile
// can take it (a port that was merely free a moment ago can be).
class ClosedTcpPort
{
public:
    ClosedTcpPort();
    ~ClosedTcpPort();
    ClosedTcpPort(const ClosedTcpPort&) = delete;
    ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Whether something accepts TCP connections on 127.0.0.1:port.
bool TcpPortAnswers(std::uint16_t port);

// A program started in a process group of its own; stopped (the whole group) by its process id.
class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `program` with `arguments` in `workFolder`, standard output and error going to `logFile`.
    bool Start(const QString& program, const QStringList& arguments, const QString& workFolder, const QString& logFile);
    // SIGTERM, then SIGKILL after `grace`; waits until the process has ended.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    bool IsRunning();
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
};

// Runs a DCMTK tool to its end; answers whether it exited 0. Its output goes to `output` when given.
bool RunDcmtkTool(const QString& tool, const QStringList& arguments, QString* output = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
// echoscu from `callingAe` to `calledAe` at 127.0.0.1:port.
bool EchoWithDcmtk(std::uint16_t port, const QString& calledAe, const QString& callingAe);
// storescu of the files to `calledAe` at 127.0.0.1:port.
bool StoreWithDcmtk(std::uint16_t port, const QString& calledAe, const QStringList& files, QString* output = nullptr,
                    const QString& callingAe = QStringLiteral("STORESCU"));

// Common part of the three peers: the temporary folder, the process, the log.
class DicomPeer
{
public:
    virtual ~DicomPeer();
    const QString& AeTitle() const { return aeTitle; }
    std::uint16_t Port() const { return port; }
    QString Folder() const { return folder.path(); }
    QString LogText() const;
    // Stops the peer and waits for its end (its folder may then be reused).
    void Stop();
    bool IsRunning() { return process.IsRunning(); }
    pid_t Pid() const { return process.Pid(); }

protected:
    // Starts the program once per free port tried until it answers (TCP, then `ready` if given).
    bool StartOnFreePort(const QString& program, const std::function<QStringList(std::uint16_t)>& arguments,
                         const std::function<bool()>& ready, std::chrono::milliseconds timeout, QString* why);
    QString LogPath() const;

    QTemporaryDir folder;
    PeerProcess process;
    QString aeTitle;
    std::uint16_t port = 0;
};

// storescp storing into Folder()/in; `extraArguments` go before the port (for example "+xa", "--refuse").
class StoreScpPeer : public DicomPeer
{
public:
    bool Start(const QString& aeTitle = QStringLiteral("STORESCP"), const QStringList& extraArguments = {},
               QString* why = nullptr);
    QString StorageFolder() const { return Folder() + QStringLiteral("/in"); }
};

// dcmqrscp with a generated configuration: one storage area per AE title and a host table, run in its
// normal mode (one process per association).
class QrScpPeer : public DicomPeer
{
public:
    // A storage area; quota as the configuration writes it, for example "(200, 1024mb)" or "(1, 1kb)".
    void AddAe(const QString& aeTitle, const QString& quota = QStringLiteral("(200, 1024mb)"));
    // A host table entry: a peer this node may move to, and which may query it by name.
    void AddHost(const QString& name, const QString& aeTitle, const QString& host, std::uint16_t port);
    // Without an AE added, "QRSCP" is added.
    bool Start(QString* why = nullptr);
    // Loads files into one of the storage areas through storescu.
    bool Store(const QStringList& files, const QString& aeTitle = QString());
    QString AreaFolder(const QString& aeTitle) const { return Folder() + QStringLiteral("/") + aeTitle; }

private:
    struct Host {
        QString name, aeTitle, host;
        std::uint16_t port;
    };
    std::vector<std::pair<QString, QString>> areas;
    std::vector<Host> hosts;
};

// Orthanc with storage and index in Folder(), on free DICOM and HTTP ports, reachable from 127.0.0.1 only
// as far as its settings allow ("RemoteAccessAllowed" false; its DICOM port listens on every interface,
// so known modalities are checked by host), AE title "ORTHANC", UTF-8 answers.
class OrthancPeer : public DicomPeer
{
public:
    // A modality Orthanc knows (and lets query and retrieve): `aeTitle` at 127.0.0.1:port.
    void AddModality(const QString& name, const QString& aeTitle, std::uint16_t port);
    // Merged over the generated configuration before the start (JSON merge patch).
    void SetExtraConfiguration(nlohmann::json extra) { extraConfiguration = std::move(extra); }
    // Before the start: loads the DICOMweb plugin under "/dicom-web/" and, when `user` is given, asks HTTP
    // clients for that login. False with a reason when the plugin is not installed.
    bool EnableDicomWeb(const QString& user = QString(), const QString& password = QString(), QString* why = nullptr);
    // "http://127.0.0.1:<HttpPort>/dicom-web/"
    QString DicomWebUrl() const;
    // Ready when it answers a C-ECHO.
    bool Start(QString* why = nullptr);
    bool Store(const QStringList& files);
    // Stores the files over the REST interface, which keeps them byte for byte (curl(1), one process).
    bool StoreOverHttp(const QStringList& files, const QString& user = QString(), const QString& password = QString(),
                       QString* why = nullptr);
    std::uint16_t HttpPort() const { return httpPort; }
    // Every stored instance fetched over the REST interface as it is kept (with the login EnableDicomWeb set),
    // written into `folder` as
    // <Orthanc id>.dcm; answers the paths (empty with a reason in `why` when a request failed).
    QStringList FetchInstances(const QString& folder, QString* why = nullptr) const;

private:
    nlohmann::json modalities = nlohmann::json::object();
    nlohmann::json extraConfiguration = nlohmann::json::object();
    std::uint16_t httpPort = 0;
    QString login; // "user:password" of the HTTP interface, when it asks for one
};

// A TLS front: socat accepting TLS on 127.0.0.1 with a certificate openssl made for `certificateName` (an IP
// address or a host name, in the subject and as the subject alternative name) and relaying to a plain TCP
// port. CertificateFile() is the certificate a client may trust.
class TlsFrontPeer : public DicomPeer
{
public:
    bool Start(std::uint16_t targetPort, const QString& certificateName = QStringLiteral("127.0.0.1"),
               QString* why = nullptr);
    QString CertificateFile() const { return Folder() + QStringLiteral("/cert.pem"); }
};
