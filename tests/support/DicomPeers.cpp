/*
 * Runs real DICOM servers and helper programs as child processes for network tests. Each peer's
 * Start supplies a program name and a function that builds the arguments for a given port;
 * DicomPeer::StartOnFreePort picks the port, launches the program through PeerProcess and polls
 * until it answers, trying again on another port if it does not. Configuration files are written
 * inside that function, because the port is known only then. Settings such as areas, hosts,
 * modalities and DICOMweb therefore have to be made before Start. Stopping acts on the whole
 * process group of the peer.
 */
#include "tests/support/DicomPeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <mutex>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How many free ports a start tries before it gives up: another test may take a port between the check
// and the peer's own bind.
constexpr int kPortAttempts = 5;

// PATH comes first. The fixed folders help where PATH lacks /usr/sbin, as is common for ordinary
// users. The result is empty when the program is in neither.
QString FindProgram(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    return path;
}

} // namespace

bool PeersRequired()
{
    // Only the exact value "1" counts; unset or "true" means no.
    return qEnvironmentVariable("QV_REQUIRE_PEERS") == QLatin1String("1");
}

std::uint16_t FindFreeTcpPort()
{
    // Below the system's range of ephemeral ports (32768-60999 on Linux): a
    // port the kernel chose for a bind to port 0 is as likely the local end
    // of the next outgoing connection of a test running beside this one.
    // A random start per call keeps tests started together apart.
    constexpr unsigned kFirst = 20000;
    // The highest port is 20000 + 11999 = 31999, just below 32768.
    constexpr unsigned kCount = 12000;
    // The generator is shared by all callers and changes with each draw, so threads must take
    // turns.
    static std::mutex guard;
    static std::mt19937 pick{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        std::uint16_t port = 0;
        {
            const std::lock_guard lock(guard);
            port = std::uint16_t(kFirst + pick() % kCount);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binding to all addresses fails if the port is taken on any one of them. The socket is
        // closed again at once, so the port is free only at this moment and the caller must be
        // ready to retry.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (bound)
            return port;
    }
    return 0;
}

// Holds a port that is bound but never listened on: connections to it are refused, and no other
// process can take it while the object lives.
ClosedTcpPort::ClosedTcpPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel choose, so the number has to be asked for afterwards. If either call
    // fails, m_port keeps its initial value.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

ClosedTcpPort::~ClosedTcpPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Makes a complete connection and drops it, so the peer sees a client that says nothing. A peer
// that serves a single connection would be used up by this.
bool TcpPortAnswers(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

// --- PeerProcess -------------------------------------------------------------

PeerProcess::~PeerProcess()
{
    Stop();
}

bool PeerProcess::Start(const QString& program, const QStringList& arguments, const QString& workFolder,
                        const QString& logFile)
{
    // One object runs one child at a time. A true result below means only that the process was
    // launched, not that it is ready.
    Stop();
    // All strings are in place before pointers to them are taken; growing the vector later would
    // move them and leave argv dangling.
    std::vector<std::string> args{program.toStdString()};
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = logFile.toStdString();
    // Append mode keeps the output of earlier attempts, so the log tells of every start that
    // failed.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added: standard error can only follow standard output
    // once that has been opened.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string folder = workFolder.toStdString();
    // Changes the folder in the child alone; the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so a stop also reaches the children a peer forks per association.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // 0 makes the child the leader of a new group whose id is its own pid, which is what
    // kill(-pid) elsewhere relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    // posix_spawn does not search PATH, so the program must be given as a path. It returns the
    // error number itself and does not set errno.
    const int rc = ::posix_spawn(&child, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    pid = child;
    return true;
}

bool PeerProcess::IsRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    // This also collects the exit status of an ended child. The pid may be reused after that, so
    // it is forgotten right away and a later Stop does nothing.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        ::kill(-pid, SIGKILL); // children it left behind
        pid = -1;
        return false;
    }
    return true;
}

void PeerProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    // The group gets this long to end after SIGTERM; then it is killed.
    const Clock::time_point deadline = Clock::now() + grace;
    int status = 0;
    // 0 means still running. The pid or an error ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        QThread::msleep(20);
    }
    ::kill(-pid, SIGKILL); // children still ending an association
    // Makes a repeated call, such as the one from the destructor, return at once.
    pid = -1;
}

// --- DCMTK tools ---------------------------------------------------------------

bool RunDcmtkTool(const QString& tool, const QStringList& arguments, QString* output, std::chrono::milliseconds timeout)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A tool that is not installed gives an empty name, the start fails, and the answer is false
    // with the output left untouched.
    p.start(FindProgram(tool), arguments);
    if (!p.waitForStarted(10000))
        return false;
    const bool finished = p.waitForFinished(static_cast<int>(timeout.count()));
    if (!finished) {
        // The second wait collects the killed process, so what it printed before the timeout can
        // still be read.
        p.kill();
        p.waitForFinished(5000);
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool EchoWithDcmtk(std::uint16_t port, const QString& calledAe, const QString& callingAe)
{
    // echoscu gives up connecting after 5 seconds; the 15 seconds outside bound the whole run.
    return RunDcmtkTool(QStringLiteral("echoscu"),
                        {QStringLiteral("-to"), QStringLiteral("5"), QStringLiteral("-aet"), callingAe,
                         QStringLiteral("-aec"), calledAe, QStringLiteral("127.0.0.1"), QString::number(port)},
                        nullptr, 15s);
}

bool StoreWithDcmtk(std::uint16_t port, const QString& calledAe, const QStringList& files, QString* output,
                    const QString& callingAe)
{
    QStringList args{QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), calledAe, QStringLiteral("127.0.0.1"),
                     QString::number(port)};
    args += files;
    return RunDcmtkTool(QStringLiteral("storescu"), args, output, 120s);
}

// --- DicomPeer -----------------------------------------------------------------

DicomPeer::~DicomPeer()
{
    // Stops the process before any member is destroyed, as it still writes its log into the
    // folder.
    process.Stop();
}

QString DicomPeer::LogPath() const
{
    return folder.filePath(QStringLiteral("peer.log"));
}

QString DicomPeer::LogText() const
{
    QFile f(LogPath());
    // A log that is missing or cannot be read gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void DicomPeer::Stop()
{
    process.Stop();
}

bool DicomPeer::StartOnFreePort(const QString& programName, const std::function<QStringList(std::uint16_t)>& arguments,
                                const std::function<bool()>& ready, std::chrono::milliseconds timeout, QString* why)
{
    auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Without a folder there is no place for the log or the configuration, so nothing is started.
    if (!folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString program = FindProgram(programName);
    if (program.isEmpty())
        return fail(programName + QStringLiteral(" is not installed (scripts/install-deps.sh installs it)"));
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // Stored in the member before the callbacks run, because a ready check reads the port from
        // there.
        port = FindFreeTcpPort();
        // A failed search for a port or a failed launch uses up one attempt.
        if (port == 0 || !process.Start(program, arguments(port), folder.path(), LogPath()))
            continue;
        // The time limit applies to each attempt: with 15 seconds and 5 attempts, a peer that
        // never answers takes about 75 seconds to fail.
        const Clock::time_point deadline = Clock::now() + timeout;
        bool listening = false;
        // A peer that finds its port taken exits, which ends the loop early and leads straight to
        // the next port.
        while (process.IsRunning() && Clock::now() < deadline) {
            // Once the port has answered it is not probed again; from then on only the peer's own
            // ready check is repeated.
            if (!listening)
                listening = TcpPortAnswers(port);
            if (listening && (!ready || ready()))
                return true;
            QThread::msleep(50);
        }
        // The peer that did not get ready must be gone before the next one is launched from the
        // same folder.
        process.Stop();
    }
    // The end of the log usually holds the reason, so only the last 2000 characters go into the
    // message.
    return fail(programName + QStringLiteral(" did not start: ") + LogText().right(2000));
}

// --- storescp ------------------------------------------------------------------

bool StoreScpPeer::Start(const QString& title, const QStringList& extraArguments, QString* why)
{
    aeTitle = title;
    // Made before the launch, since storescp is told to write its files there.
    QDir().mkpath(StorageFolder());
    return StartOnFreePort(
        QStringLiteral("storescp"),
        [&](std::uint16_t p) {
            QStringList args{QStringLiteral("-aet"), aeTitle, QStringLiteral("--output-directory"), StorageFolder()};
            // Options have to come before the port, which is the last, positional argument.
            args += extraArguments;
            args << QString::number(p);
            return args;
        },
        {}, 15s, why);
}

// --- dcmqrscp ------------------------------------------------------------------

void QrScpPeer::AddAe(const QString& title, const QString& quota)
{
    areas.emplace_back(title, quota);
}

void QrScpPeer::AddHost(const QString& name, const QString& title, const QString& host, std::uint16_t hostPort)
{
    hosts.push_back(Host{name, title, host, hostPort});
}

bool QrScpPeer::Start(QString* why)
{
    // A server without any area could store nothing, so one is added by default.
    if (areas.empty())
        AddAe(QStringLiteral("QRSCP"));
    // The first area added is the one that Store uses when no title is given.
    aeTitle = areas.front().first;
    for (const auto& area : areas)
        QDir().mkpath(AreaFolder(area.first));
    const QString config = folder.filePath(QStringLiteral("dcmqrscp.cfg"));
    // Runs again for every attempt, since the port is part of the file; truncating removes the
    // text of the attempt before.
    auto writeConfig = [&](std::uint16_t p) {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QString text = QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                      "HostTable BEGIN\n")
                           .arg(p);
        for (const Host& h : hosts)
            text += QStringLiteral("%1 = (%2, %3, %4)\n").arg(h.name, h.aeTitle, h.host).arg(h.port);
        text += QStringLiteral("HostTable END\nVendorTable BEGIN\nVendorTable END\nAETable BEGIN\n");
        // Each line reads title, folder, RW for read and write access, quota, and ANY for the
        // peers allowed to use the area.
        for (const auto& area : areas)
            text += QStringLiteral("%1 %2 RW %3 ANY\n").arg(area.first, AreaFolder(area.first), area.second);
        text += QStringLiteral("AETable END\n");
        f.write(text.toUtf8());
    };
    return StartOnFreePort(
        QStringLiteral("dcmqrscp"),
        [&](std::uint16_t p) {
            writeConfig(p);
            return QStringList{QStringLiteral("-c"), config};
        },
        {}, 15s, why);
}

bool QrScpPeer::Store(const QStringList& files, const QString& title)
{
    return StoreWithDcmtk(port, title.isEmpty() ? aeTitle : title, files);
}

// --- Orthanc -------------------------------------------------------------------

void OrthancPeer::AddModality(const QString& name, const QString& title, std::uint16_t modalityPort)
{
    // The entry is keyed by name, so a second call with the same name replaces the first. It takes
    // effect at the next Start, when the configuration is written.
    modalities[name.toStdString()] = nlohmann::json::array({title.toStdString(), "127.0.0.1", modalityPort});
}

bool OrthancPeer::Start(QString* why)
{
    aeTitle = QStringLiteral("ORTHANC");
    const QString config = folder.filePath(QStringLiteral("orthanc.json"));
    auto writeConfig = [&](std::uint16_t dicomPort) {
        httpPort = FindFreeTcpPort();
        // Neither port is in use yet, so the random choice could give the same number twice.
        while (httpPort == dicomPort)
            httpPort = FindFreeTcpPort();
        nlohmann::json c = {
            {"Name", "QuorvantisTest"},
            {"StorageDirectory", folder.filePath(QStringLiteral("storage")).toStdString()},
            {"IndexDirectory", folder.filePath(QStringLiteral("index")).toStdString()},
            {"HttpPort", httpPort},
            {"DicomPort", dicomPort},
            {"RemoteAccessAllowed", false},
            {"AuthenticationEnabled", false},
            {"DicomAet", aeTitle.toStdString()},
            {"DicomCheckCalledAet", true},
            {"DefaultEncoding", "Utf8"},
            {"DicomModalities", modalities},
            {"DicomCheckModalityHost", true},
            {"Plugins", nlohmann::json::array()},
        };
        // Applied last, so extra settings win over the ones above. Objects merge key by key, while
        // an array such as Plugins is replaced as a whole.
        c.merge_patch(extraConfiguration);
        QFile f(config);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray::fromStdString(c.dump(2)));
    };
    // An open port is not enough here: the start counts only once an echo succeeds. Called titles
    // are checked by this configuration, so the echo has to use aeTitle.
    return StartOnFreePort(
        QStringLiteral("Orthanc"),
        [&](std::uint16_t p) {
            writeConfig(p);
            return QStringList{config};
        },
        [&] { return EchoWithDcmtk(port, aeTitle, QStringLiteral("ECHOSCU")); }, 60s, why);
}

bool OrthancPeer::Store(const QStringList& files)
{
    return StoreWithDcmtk(port, aeTitle, files);
}

bool OrthancPeer::StoreOverHttp(const QStringList& files, const QString& user, const QString& password, QString* why)
{
    // Backslashes are doubled before quotes are escaped; the other way round, the backslashes
    // added for the quotes would be doubled too. For example, a"b becomes "a\"b".
    auto quoted = [](QString text) {
        return QLatin1Char('"') +
               text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                   .replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
               QLatin1Char('"');
    };
    // One curl run sends all files, with the options in a file. This keeps long lists and the
    // password off the command line.
    const QString config = folder.filePath(QStringLiteral("upload.cfg"));
    QFile list(config);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QString& file : files) {
        // "next" separates the options of one URL from those of the one before.
        QString entry = file == files.first() ? QString() : QStringLiteral("next\n");
        // The @ in front of the file name tells curl to send the content of that file, and "fail"
        // makes an HTTP error status count as an error.
        entry += QStringLiteral("url = %1\ndata-binary = %2\nheader = \"Content-Type: application/dicom\"\n"
                                "output = \"/dev/null\"\nfail\n")
                     .arg(quoted(QStringLiteral("http://127.0.0.1:%1/instances").arg(httpPort)),
                          quoted(QLatin1Char('@') + file));
        if (!user.isEmpty())
            entry += QStringLiteral("user = %1\n").arg(quoted(user + QLatin1Char(':') + password));
        list.write(entry.toUtf8());
    }
    // Closing flushes the buffered text, which curl must find complete.
    list.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(FindProgram(QStringLiteral("curl")),
               {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--config"), config});
    const bool ok = curl.waitForFinished(600000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    if (!ok && why)
        *why = QStringLiteral("curl could not store the files in Orthanc: ") + QString::fromLocal8Bit(curl.readAll());
    // The file may hold the password, so it goes whether or not the upload worked.
    QFile::remove(config);
    return ok;
}

QStringList OrthancPeer::FetchInstances(const QString& targetFolder, QString* why) const
{
    // An optional separates a failed request from a successful one with an empty body, which is
    // what a download through --output leaves on standard output.
    auto get = [&](const QString& path, const QStringList& extra) {
        QProcess curl;
        curl.start(FindProgram(QStringLiteral("curl")),
                   QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail")} +
                       extra + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path)});
        const bool ok =
            curl.waitForFinished(60000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
        if (!ok && why)
            *why = QStringLiteral("curl could not fetch %1 from Orthanc: %2")
                       .arg(path, QString::fromLocal8Bit(curl.readAllStandardError()));
        return ok ? std::optional<QByteArray>(curl.readAllStandardOutput()) : std::nullopt;
    };
    const QStringList auth = login.isEmpty() ? QStringList() : QStringList{QStringLiteral("--user"), login};
    const std::optional<QByteArray> list = get(QStringLiteral("/instances"), auth);
    if (!list)
        return {};
    // With exceptions switched off, bad JSON gives a discarded value, which is not an array and so
    // ends in the empty result below.
    const nlohmann::json ids = nlohmann::json::parse(list->toStdString(), nullptr, false);
    if (!ids.is_array())
        return {};
    QStringList paths;
    for (const auto& id : ids) {
        const QString name = QString::fromStdString(id.get<std::string>());
        const QString path = QDir(targetFolder).filePath(name + QStringLiteral(".dcm"));
        // The first failed download ends the whole fetch with an empty list, though files fetched
        // before it stay in the target folder. An empty list also comes back when nothing is
        // stored, so callers tell the cases apart by the text in why.
        if (!get(QStringLiteral("/instances/%1/file").arg(name), auth + QStringList{QStringLiteral("--output"), path}))
            return {};
        paths << path;
    }
    return paths;
}

bool OrthancPeer::EnableDicomWeb(const QString& user, const QString& password, QString* why)
{
    // The wildcard also matches library names with a version suffix.
    const QStringList plugins =
        QDir(QStringLiteral("/usr/lib/orthanc")).entryList({QStringLiteral("libOrthancDicomWeb.so*")}, QDir::Files);
    if (plugins.isEmpty()) {
        if (why)
            *why = QStringLiteral("Orthanc's DICOMweb plugin is not installed (scripts/install-deps.sh installs "
                                  "orthanc-dicomweb)");
        return false;
    }
    nlohmann::json extra = {
        {"Plugins", nlohmann::json::array({QStringLiteral("/usr/lib/orthanc/").append(plugins.first()).toStdString()})},
        {"DicomWeb", {{"Enable", true}, {"Root", "/dicom-web/"}}},
    };
    // Without a user, authentication stays off as in the basic configuration.
    if (!user.isEmpty()) {
        extra["AuthenticationEnabled"] = true;
        // The inner pair becomes a JSON object with the user name as key and the password as
        // value.
        extra["RegisteredUsers"] = {{user.toStdString(), password.toStdString()}};
        login = user + QLatin1Char(':') + password;
    }
    // Only collected here; Start merges it into the file it writes, so this call has to come
    // first.
    extraConfiguration.merge_patch(extra);
    return true;
}

QString OrthancPeer::DicomWebUrl() const
{
    // The HTTP port is chosen during Start and may change with each attempt, so the address is
    // valid only afterwards.
    return QStringLiteral("http://127.0.0.1:%1/dicom-web/").arg(httpPort);
}

// --- TLS front ------------------------------------------------------------------

bool TlsFrontPeer::Start(std::uint16_t targetPort, const QString& certificateName, QString* why)
{
    const QString openssl = FindProgram(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        if (why)
            *why = QStringLiteral("openssl is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    in_addr ip{};
    const bool isAddress = ::inet_pton(AF_INET, certificateName.toLatin1().constData(), &ip) == 1;
    const QString san =
        (isAddress ? QStringLiteral("subjectAltName=IP:") : QStringLiteral("subjectAltName=DNS:")) + certificateName;
    const QString key = Folder() + QStringLiteral("/key.pem");
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    // Makes a self-signed certificate valid for two days. The key is left without a passphrase, as
    // socat has nobody to ask for one.
    make.start(openssl,
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + certificateName, QStringLiteral("-addext"), san, QStringLiteral("-keyout"),
                key, QStringLiteral("-out"), CertificateFile()});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(make.readAll());
        return false;
    }
    // socat ends TLS here and passes the plain bytes on to targetPort. With "fork" it serves each
    // connection in a child and goes on listening; without it, the probe that waits for the port
    // would use up the only connection.
    return StartOnFreePort(
        QStringLiteral("socat"),
        [&](std::uint16_t p) {
            return QStringList{QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=%2,key=%3")
                                   .arg(p)
                                   .arg(CertificateFile(), key),
                               QStringLiteral("TCP:127.0.0.1:%1").arg(targetPort)};
        },
        {}, 15s, why);
}
