/*
 * Tests whether a peer accepts a TCP connection, without sending any data over it. Names or
 * numeric addresses go through getaddrinfo into one list, a non-blocking connect is started for
 * its entries, and the pending sockets are polled together until one connects, none is left, the
 * time is up or the cancel flag is set. The cause travels as text: empty means no failure so far,
 * anything else is wrapped into the caller's message. Every socket opened here is closed here, the
 * one that connected included.
 */
#include "dicom/network/TcpProbe.h"

#include "foundation/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// At most this many addresses of one name are tried.
constexpr std::size_t kMaxAddresses = 16;

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList()
    {
        if (head)
            ::freeaddrinfo(head);
    }
};

// Owns the sockets still pending: what is left in fds when ProbeAddresses returns, the winner
// included, is closed by the destructor. An entry taken out earlier must be closed by hand first.
class SocketSet
{
public:
    ~SocketSet()
    {
        for (const pollfd& p : fds)
            ::close(p.fd);
    }
    std::vector<pollfd> fds;
};

QString ErrnoText(int error)
{
    if (error == ECONNREFUSED)
        return QStringLiteral("connection refused");
    if (error == ETIMEDOUT)
        return QStringLiteral("connection timed out");
    if (error == EHOSTUNREACH || error == ENETUNREACH)
        return QStringLiteral("host unreachable");
    return QString::fromLocal8Bit(std::strerror(error));
}

// A copy of one resolver result, needed because the addrinfo list is freed when Resolve returns.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
    int type = 0;
    int protocol = 0;
};

QString Failure(const QString& host, std::uint16_t port, const QString& cause)
{
    return QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(cause);
}

// Appends the addresses `name` resolves to; the resolver's error text when it fails.
QString Resolve(const std::string& name, std::uint16_t port, int flags, std::vector<Address>& addresses)
{
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    AddressList list;
    // With EAI_SYSTEM the reason is in errno; the other codes have their own text.
    if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list.head); rc != 0)
        return rc == EAI_SYSTEM ? ErrnoText(errno) : QString::fromLocal8Bit(::gai_strerror(rc));
    // The limit counts what earlier calls added to the vector, so a list of numeric addresses
    // shares the 16 places.
    for (const addrinfo* a = list.head; a && addresses.size() < kMaxAddresses; a = a->ai_next) {
        Address address;
        std::memcpy(&address.storage, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof(address.storage)));
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        address.type = a->ai_socktype;
        address.protocol = a->ai_protocol;
        addresses.push_back(address);
    }
    return QString();
}

// Starts a connection to every address at once and waits, in steps, for the first that is made.
bool ProbeAddresses(const std::vector<Address>& addresses, const std::atomic<bool>* cancel, QString& cause)
{
    SocketSet sockets;
    int lastError = ECONNREFUSED;
    for (const Address& a : addresses) {
        const int fd = ::socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Even a non-blocking connect may finish at once. This socket is not in the set yet, so it
        // is closed by hand.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
            ::close(fd);
            return true;
        }
        // EINPROGRESS is the normal answer here; another error rules out this address alone.
        if (errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        sockets.fds.push_back(pollfd{fd, POLLOUT, 0});
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kProbeTimeout;
    while (!sockets.fds.empty()) {
        ProbeWaitGate().Pass();
        if (cancel && cancel->load()) {
            cause = QStringLiteral("cancelled");
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            cause = QStringLiteral("no answer within %1 s").arg(kProbeTimeout.count() / 1000);
            return false;
        }
        // Waits one step at most, and less near the deadline: with 3000 ms left poll gets 100,
        // with 40 ms left it gets 40.
        const int ready =
            ::poll(sockets.fds.data(), sockets.fds.size(), static_cast<int>(std::min(left, kProbeStep).count()));
        // A step without an answer, or an interrupted poll, goes back to the cancel and deadline
        // checks.
        if (ready <= 0)
            continue;
        for (std::size_t i = 0; i < sockets.fds.size();) {
            pollfd& p = sockets.fds[i];
            if (p.revents == 0) {
                ++i;
                continue;
            }
            // POLLOUT alone proves nothing, as a failed connect makes the socket writable too;
            // SO_ERROR tells the two apart.
            int error = 0;
            socklen_t length = sizeof(error);
            if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0 && (p.revents & POLLOUT))
                return true;
            lastError = error != 0 ? error : ECONNREFUSED;
            ::close(p.fd);
            // The next entry moves into place i, so i is not advanced.
            sockets.fds.erase(sockets.fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    cause = cancel && cancel->load() ? QStringLiteral("cancelled") : ErrnoText(lastError);
    return false;
}

} // namespace

CTestGate& ProbeWaitGate()
{
    static CTestGate gate;
    return gate;
}

bool ProbeTcpConnection(QStringView host, std::uint16_t port, const std::atomic<bool>* cancel, QString* failure)
{
    std::vector<Address> addresses;
    QString cause = Resolve(ToUtf8(host), port, 0, addresses);
    if (cause.isEmpty() && ProbeAddresses(addresses, cancel, cause))
        return true;
    if (failure)
        *failure = Failure(host.toString(), port, cause);
    return false;
}

bool ProbeTcpAddresses(const QStringList& numericAddresses, std::uint16_t port, const std::atomic<bool>* cancel,
                       QString* failure)
{
    std::vector<Address> addresses;
    QString cause;
    // The first address that does not parse stops the loop, and then none is probed.
    // AI_NUMERICHOST keeps the resolver from looking up names.
    for (const QString& address : numericAddresses)
        if (cause.isEmpty())
            cause = Resolve(ToUtf8(address), port, AI_NUMERICHOST, addresses);
    if (cause.isEmpty() && ProbeAddresses(addresses, cancel, cause))
        return true;
    if (failure)
        *failure = Failure(numericAddresses.join(QStringLiteral(", ")), port, cause);
    return false;
}
