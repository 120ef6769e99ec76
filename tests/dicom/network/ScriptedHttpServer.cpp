#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Waits until the socket is readable or the wake pipe fires; false on the latter or an error.
bool WaitReadable(int socket, int wake)
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The wake pipe wins even when the socket also has data, so stopping is not held up by a
        // busy client.
        if (n <= 0 || (fds[1].revents & POLLIN))
            return false;
        // Hang-up and error count as readable, so the caller's next call on the socket reports
        // them.
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void SendAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

std::string BuildReply(const ScriptedReply& reply)
{
    // Raw bytes replace the status line, headers and body, but delay and silent still apply
    // because Answer handles those.
    if (!reply.raw.empty())
        return reply.raw;
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const std::string& header : reply.headers)
        text += header + "\r\n";
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + reply.body;
}

} // namespace

ScriptedReply ScriptedReply::Json(std::string body, int status)
{
    // Any status but 200 gets the placeholder reason, so 404 is sent as "404 Status".
    ScriptedReply reply = Status(status, status == 200 ? "OK" : "Status", std::move(body), "application/dicom+json");
    return reply;
}

ScriptedReply ScriptedReply::Status(int status, std::string reason, std::string body, std::string contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.body = std::move(body);
    if (!contentType.empty())
        reply.headers.push_back("Content-Type: " + contentType);
    return reply;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : m_handler(std::move(handler))
{
    if (::pipe(m_wakePipe) != 0)
        return;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Started last, once the listener and pipe are ready. An earlier return leaves no thread and
    // port 0.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    if (m_wakePipe[1] >= 0)
        (void)!::write(m_wakePipe[1], "x", 1);
    // Join the accepting thread first: it appends to m_connections, which must not change during
    // the loop below. Descriptors are closed only after all threads that poll them have ended.
    if (m_thread.joinable())
        m_thread.join();
    for (std::thread& t : m_connections)
        t.join();
    for (int fd : {m_listener, m_wakePipe[0], m_wakePipe[1]})
        if (fd >= 0)
            ::close(fd);
}

std::string ScriptedHttpServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<ScriptedRequest> ScriptedHttpServer::Requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ScriptedHttpServer::SetHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    // A request that has already copied the old handler in Answer still finishes with it.
    m_handler = std::move(handler);
}

void ScriptedHttpServer::Serve()
{
    while (WaitReadable(m_listener, m_wakePipe[0])) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Each connection on its own thread, so a silent reply does not hold up the next request.
        m_connections.emplace_back([this, connection] {
            Answer(connection);
            ::close(connection);
        });
    }
}

void ScriptedHttpServer::Answer(int connection)
{
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::string head = Lower(data.substr(0, headerEnd));
                const std::size_t at = head.find("\r\ncontent-length:");
                // Without this header the body length stays 0. The 17 skipped characters are the
                // line break, the name and the colon.
                if (at != std::string::npos)
                    bodyLength = std::stoul(head.substr(at + 17));
            }
        }
        // With headerEnd at 40 and a length of 5, this needs 49 bytes: 40, the 4-byte blank line
        // and the body.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength)
            break;
        if (!WaitReadable(connection, m_wakePipe[0]))
            return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, std::size_t(n));
    }

    ScriptedRequest request;
    request.received = std::chrono::steady_clock::now();
    request.body = data.substr(headerEnd + 4, bodyLength);
    std::size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, giving 4 characters from 4: "/a?b".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    while (lineEnd < headerEnd) {
        const std::size_t next = data.find("\r\n", lineEnd + 2);
        const std::string line = data.substr(lineEnd + 2, next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            // A repeated header keeps only its last value.
            request.headers[Lower(line.substr(0, colon))] = line.substr(value);
        }
        lineEnd = next;
    }

    Handler current;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the handler runs, so a client that has its reply will find the request
        // in Requests().
        m_requests.push_back(request);
        current = m_handler;
    }
    // Called outside the lock, so a handler may use Requests() or SetHandler(), but it can run on
    // several threads at once.
    const ScriptedReply reply = current ? current(request) : ScriptedReply::Status(404, "Not Found");
    if (reply.silent) {
        pollfd wake{m_wakePipe[0], POLLIN, 0};
        pollfd peer{connection, POLLIN, 0};
        pollfd fds[2] = {wake, peer};
        // Until the server stops or the client hangs up.
        while (::poll(fds, 2, -1) > 0 && !(fds[0].revents & POLLIN)) {
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                // Incoming bytes are read and dropped; left unread, they would make poll return at
                // once forever.
                if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                    break;
            }
        }
        return;
    }
    if (reply.delay.count() > 0) {
        pollfd wake{m_wakePipe[0], POLLIN, 0};
        // Zero means the delay ran out; a wake-up ends the connection without a reply.
        if (::poll(&wake, 1, int(reply.delay.count())) != 0)
            return;
    }
    SendAll(connection, BuildReply(reply));
    ::shutdown(connection, SHUT_WR);
}
