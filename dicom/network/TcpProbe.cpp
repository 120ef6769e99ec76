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

} // namespace

bool ProbeTcpConnection(QStringView host, std::uint16_t port, const std::atomic<bool>* cancel, QString* failure)
{
    auto fail = [&](const QString& cause) {
        if (failure)
            *failure = QStringLiteral("cannot connect to %1:%2: %3").arg(host.toString()).arg(port).arg(cause);
        return false;
    };

    const std::string name = ToUtf8(host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &addresses.head); rc != 0)
        return fail(rc == EAI_SYSTEM ? ErrnoText(errno) : QString::fromLocal8Bit(::gai_strerror(rc)));

    SocketSet sockets;
    int lastError = ECONNREFUSED;
    std::size_t tried = 0;
    for (const addrinfo* a = addresses.head; a && tried < kMaxAddresses; a = a->ai_next, ++tried) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ::close(fd);
            return true;
        }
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
        if (cancel && cancel->load())
            return fail(QStringLiteral("cancelled"));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return fail(QStringLiteral("no answer within %1 s").arg(kProbeTimeout.count() / 1000));
        const int ready =
            ::poll(sockets.fds.data(), sockets.fds.size(), static_cast<int>(std::min(left, kProbeStep).count()));
        if (ready <= 0)
            continue;
        for (std::size_t i = 0; i < sockets.fds.size();) {
            pollfd& p = sockets.fds[i];
            if (p.revents == 0) {
                ++i;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof(error);
            if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0 && (p.revents & POLLOUT))
                return true;
            lastError = error != 0 ? error : ECONNREFUSED;
            ::close(p.fd);
            sockets.fds.erase(sockets.fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (cancel && cancel->load())
        return fail(QStringLiteral("cancelled"));
    return fail(ErrnoText(lastError));
}
