/*
 * Lets one start per user and display listen on a local socket, while later starts pass it their
 * arguments and working folder. The listener speaks first: it checks the peer's user, sends a
 * greeting, collects a payload with its length in front, runs the handler and acknowledges. The
 * sender blocks through these steps with timed waits, whereas the listener works from signals and
 * needs a running event loop. A start that can neither hand over nor listen runs alone.
 */
#include "app/start/SingleInstance.h"

#include "app/start/InstanceSocket.h"

#include "foundation/InterProcessMutex.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The closing zero of these texts is not sent, hence the "sizeof - 1" at each use: four bytes of
// greeting, three of acknowledgement.
constexpr char kGreeting[] = "QV1\n";
constexpr char kAcknowledgement[] = "OK\n";
constexpr quint32 kMagic = 0x51564831; // "QVH1"
// Arguments and a folder are small; anything larger is not a hand-over.
constexpr quint32 kMaxPayload = 4u * 1024u * 1024u;
// The running instance opens a window and starts a load before it answers.
constexpr int kAcknowledgementTimeoutMs = 30000;

bool PeerIsThisUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

bool ReadExactly(QLocalSocket& socket, qint64 size, int timeoutMs, QByteArray& out)
{
    // The timeout applies to each wait and starts again whenever data arrives, so the whole read
    // may take longer. On failure out is left untouched.
    while (socket.bytesAvailable() < size)
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    out = socket.read(size);
    return true;
}

} // namespace

CSingleInstance::CSingleInstance(QObject* parent) : QObject(parent) {}

CSingleInstance::~CSingleInstance()
{
    Close();
}

CSingleInstance::Start CSingleInstance::HandOverOrListen(const QStringList& arguments, const QString& workingFolder,
                                                         Handler onHandOver, int greetingTimeoutMs)
{
    const QString path = InstanceSocketPath();
    // Two starts at once: one listens, the other finds it.
    InterProcessMutex startLock(QStringLiteral("single-instance-") + InstanceDisplayName());
    // After five seconds the start goes on without the lock, and Unlock then leaves the mutex
    // alone.
    const bool locked = startLock.TimedWait(5000);
    // Declared after startLock and so destroyed before it: every return below releases the mutex
    // while it still exists.
    struct Unlock {
        InterProcessMutex& mutex;
        bool locked;
        ~Unlock()
        {
            if (locked)
                mutex.Release();
        }
    } unlock{startLock, locked};

    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(greetingTimeoutMs)) {
        QByteArray greeting;
        if (!ReadExactly(socket, qint64(sizeof(kGreeting) - 1), greetingTimeoutMs, greeting) ||
            greeting != QByteArray(kGreeting))
            return Start::Alone; // hung or busy: it keeps the name, this start runs alone
        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream << kMagic << arguments << workingFolder;
        }
        QByteArray message;
        {
            // The length does not count its own four bytes: a payload of 200 makes a message of
            // 204, which is what OnReadyRead waits for.
            QDataStream stream(&message, QIODevice::WriteOnly);
            stream << quint32(payload.size());
        }
        message += payload;
        socket.write(message);
        socket.flush();
        // The arguments are delivered; wait until they were carried out. A
        // running instance that takes long has still taken them.
        QByteArray ack;
        ReadExactly(socket, qint64(sizeof(kAcknowledgement) - 1), kAcknowledgementTimeoutMs, ack);
        socket.disconnectFromServer();
        return Start::HandedOver;
    }

    // Nobody listens: a socket file left by an instance that died is stale.
    QLocalServer::removeServer(path);
    // Reached only when connecting failed, so a listener that accepted but did not greet in time
    // keeps its socket file.
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_server.reset();
        return Start::Alone;
    }
    // Kept only by a start that listens; on the other results the handler is dropped without being
    // called.
    m_handler = std::move(onHandOver);
    connect(m_server.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return Start::Listening;
}

void CSingleInstance::Close()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit Close.
    if (!m_server)
        return;
    m_server->close(); // removes the socket file
    m_server.reset();
}

bool CSingleInstance::IsListening() const
{
    return m_server && m_server->isListening();
}

void CSingleInstance::OnNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied here.
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            continue;
        // Connected before the user check, so that a socket aborted there is deleted as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        // The connection ends with the socket that sends the signal, so the captured pointer is
        // not used after its deletion.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        socket->write(kGreeting, qint64(sizeof(kGreeting) - 1));
        socket->flush();
    }
}

void CSingleInstance::OnReadyRead(QLocalSocket* socket)
{
    // Each connection carries one hand-over; further bytes, also those arriving while the handler
    // runs, are ignored.
    if (socket->property("qvHandled").toBool())
        return;
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    quint32 size = 0;
    {
        // Only peeks: if the payload is still incomplete, the next readyRead must find the length
        // in place again.
        QDataStream stream(socket->peek(sizeof(quint32)));
        stream >> size;
    }
    // Refused before its bytes are waited for; a size of exactly 4194304 still passes.
    if (size > kMaxPayload) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32)) + qint64(size))
        return;
    socket->read(sizeof(quint32));
    const QByteArray payload = socket->read(size);
    QDataStream stream(payload);
    quint32 magic = 0;
    QStringList arguments;
    QString workingFolder;
    // The order must mirror the one HandOverOrListen writes. A payload that ends early shows in
    // the stream's status.
    stream >> magic >> arguments >> workingFolder;
    if (stream.status() != QDataStream::Ok || magic != kMagic) {
        socket->abort();
        return;
    }
    // Set before the handler runs, since a modal loop in it can deliver readyRead for this socket
    // again.
    socket->setProperty("qvHandled", true);
    // The handler may run a modal loop in which the sender goes away.
    QPointer<QLocalSocket> guard(socket);
    if (m_handler)
        m_handler(arguments, workingFolder);
    // The acknowledgement follows the handler because the sender waits for the work to be done,
    // not for the delivery.
    if (guard) {
        guard->write(kAcknowledgement, qint64(sizeof(kAcknowledgement) - 1));
        guard->flush();
        guard->disconnectFromServer();
    }
}
