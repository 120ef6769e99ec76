#pragma once
// The program's small HTTP(S) client: one request per call, performed on the
// calling thread with that thread's handle, whose options are reset after
// each request while its open connections are kept for the next one.
//
// HTTPS always verifies the peer's certificate and host name against the
// system's CA store, or the file and folder that SSL_CERT_FILE and
// SSL_CERT_DIR name; nothing turns that off. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy). Only http and https URLs
// are fetched; redirects are not followed. The password is handed to the
// transport only: it never appears in an error text.

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct HttpRequest {
    enum class Method { Get, Post };

    Method method = Method::Get;
    std::string url; // UTF-8, already percent-encoded where needed
    // "Name: value" lines; "Name:" removes a header the transport would add.
    std::vector<std::string> headers;
    std::string body; // sent with Post
    bool basicAuth = false;
    std::string user;
    std::string password;

    // The whole exchange; 0: no limit.
    std::chrono::milliseconds timeout{0};
    // Until the connection (and TLS) is up; 0: the transport's default.
    std::chrono::milliseconds connectTimeout{0};
    // Fails when not a single byte moved for this long, in whole seconds; 0: never.
    std::chrono::seconds stallTimeout{0};
};

struct HttpResponse {
    // 0 when the exchange completed; otherwise the transport's code and its text.
    int transportError = 0;
    QString transportText;
    long status = 0;         // the HTTP status, 0 when none arrived
    std::string contentType; // the reply's Content-Type header, as sent
    std::string body;        // bytes, no conversion

    bool Completed() const { return transportError == 0; }
    // Completed with a 2xx status.
    bool Succeeded() const { return Completed() && status >= 200 && status < 300; }
};

HttpResponse PerformHttpRequest(const HttpRequest& request);
