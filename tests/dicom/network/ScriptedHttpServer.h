#pragma once
// A loopback HTTP server whose replies a test writes: it records every
// request (method, target, headers, body) and answers each with the bytes a
// handler returns, so tests can send what real peers never do (broken
// multipart, hostile JSON, odd statuses) and check what went on the wire.
// One request per connection; the connection closes after the reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point received;
};

struct ScriptedReply {
    // The whole reply as bytes; when empty, one is built from the fields below.
    std::string raw;
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    // Waits this long before answering; a silent reply never answers (the connection stays open until the
    // client gives up or the server stops).
    std::chrono::milliseconds delay{0};
    bool silent = false;

    static ScriptedReply Json(std::string body, int status = 200);
    static ScriptedReply Status(int status, std::string reason, std::string body = {},
                                std::string contentType = "text/plain");
};

class ScriptedHttpServer
{
public:
    using Handler = std::function<ScriptedReply(const ScriptedRequest&)>;

    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Listening on 127.0.0.1:Port() once constructed; 0 when the socket could not be made.
    std::uint16_t Port() const { return m_port; }
    std::string BaseUrl() const;

    std::vector<ScriptedRequest> Requests();
    void SetHandler(Handler handler);

private:
    void Serve();
    void Answer(int connection);

    int m_listener = -1;
    int m_wakePipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    Handler m_handler;
    std::vector<ScriptedRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_thread;
};
