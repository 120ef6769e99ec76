#include "dicom/network/HttpClient.h"

#include "foundation/SystemLibrary.h"

#include <curl/curl.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// libcurl and its two dozen libraries (TLS, Kerberos, LDAP, SSH, ...) are
// opened at the first request, not at every start of the program; curl's
// header still gives the types and constants. The variadic setopt/getinfo
// are called through pointers of their declared type.
struct Curl {
    static constexpr const char* kLibrary = "libcurl.so.4";

    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

    bool Resolve(SystemLibrary& library)
    {
        if (!(library.Resolve("curl_global_init", global_init) && library.Resolve("curl_easy_init", easy_init) &&
              library.Resolve("curl_easy_reset", easy_reset) && library.Resolve("curl_easy_setopt", easy_setopt) &&
              library.Resolve("curl_easy_perform", easy_perform) &&
              library.Resolve("curl_easy_getinfo", easy_getinfo) &&
              library.Resolve("curl_easy_strerror", easy_strerror) &&
              library.Resolve("curl_easy_cleanup", easy_cleanup) &&
              library.Resolve("curl_slist_append", slist_append) &&
              library.Resolve("curl_slist_free_all", slist_free_all)))
            return false;
        // Once per process, before the first handle.
        global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }
};

// One transfer handle per thread, reset after every request: a request starts from no options at all, while
// the handle's connection cache keeps the connection to a node open for the thread's next request (a new
// connection per instance costs a peer like Orthanc about 4 ms, as much as the transfer of a 512 KiB image).
class ThreadHandle
{
public:
    explicit ThreadHandle(const Curl& curl) : m_curl(curl) {}
    ~ThreadHandle()
    {
        if (m_handle)
            m_curl.easy_cleanup(m_handle);
    }
    CURL* Get()
    {
        if (!m_handle)
            m_handle = m_curl.easy_init();
        return m_handle;
    }

private:
    const Curl& m_curl;
    CURL* m_handle = nullptr;
};

struct ListDeleter {
    const Curl* curl = nullptr;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

struct Transfer {
    const Curl* curl = nullptr;
    CURL* handle = nullptr;
    std::string* body = nullptr;
    bool reserved = false;
};

// Appends the received bytes; the first call makes room for the announced length, so a large instance is not
// copied over and over while it grows.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        if (!transfer->reserved) {
            transfer->reserved = true;
            curl_off_t length = -1;
            if (transfer->curl->easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0 && static_cast<std::uint64_t>(length) < transfer->body->max_size())
                transfer->body->reserve(static_cast<size_t>(length));
        }
        transfer->body->append(data, bytes);
    } catch (const std::exception&) {
        return 0; // out of memory: the transfer fails with a write error
    }
    return bytes;
}

const char* Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

HttpResponse PerformHttpRequest(const HttpRequest& request)
{
    HttpResponse response;
    const Curl* curl = LoadSystemFunctions<Curl>(&response.transportText);
    if (!curl) {
        response.transportError = CURLE_FAILED_INIT;
        return response;
    }
    thread_local ThreadHandle threadHandle(*curl);
    CURL* h = threadHandle.Get();
    if (!h) {
        response.transportError = CURLE_FAILED_INIT;
        response.transportText = QString::fromUtf8(curl->easy_strerror(CURLE_FAILED_INIT));
        return response;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{curl, h, &response.body, false};

    curl->easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // worker threads: time-outs must not raise SIGALRM
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = Environment("SSL_CERT_FILE"))
        curl->easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* folder = Environment("SSL_CERT_DIR"))
        curl->easy_setopt(h, CURLOPT_CAPATH, folder);

    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{curl});
    for (const std::string& line : request.headers) {
        curl_slist* next = curl->slist_append(headers.get(), line.c_str());
        if (!next)
            continue;
        headers.release();
        headers.reset(next);
    }
    if (request.method == HttpRequest::Method::Post) {
        curl->easy_setopt(h, CURLOPT_POST, 1L);
        curl->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (request.basicAuth) {
        curl->easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl->easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
        curl->easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    }

    if (request.timeout.count() > 0)
        curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connectTimeout.count() > 0)
        curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.stallTimeout.count() > 0) {
        curl->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
    }

    const CURLcode code = curl->easy_perform(h);
    curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* contentType = nullptr;
    if (curl->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    if (code != CURLE_OK) {
        response.transportError = code;
        response.transportText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl->easy_strerror(code));
    }
    // The options point into this call's frame (error buffer, headers, body, sink): drop them all now, so
    // that closing a kept connection later can never write through them.
    curl->easy_reset(h);
    return response;
}
