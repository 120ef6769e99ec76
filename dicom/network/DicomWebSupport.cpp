/*
 * Builds the HTTP requests for a DICOMweb node and turns its replies into lists or short error
 * texts. MakeRequest adds the node's credentials, and GetDicomJsonList sends such a request and
 * parses the answer. Failures go through DescribeFailure, which joins the shortened address from
 * UrlForDisplay with the reason from ShortReplyReason. Reply text passes through ReplyText on the
 * way, which blanks the node's password, as servers may echo what they were sent. The functions
 * keep no state between calls.
 */
#include "dicom/network/DicomWebSupport.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "settings/SecretStore.h"

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <dcmtk/ofstd/ofcond.h>

namespace dicomweb {

namespace {

void Blank(std::string& text, const std::string& secret)
{
    // An empty search text matches at every position, so the loop below would not end.
    if (secret.empty())
        return;
    // The search resumes behind the three asterisks just written, so a secret that itself consists
    // of asterisks is not found again in its own replacement.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

} // namespace

OFCondition CheckDicomWebNode(const DicomServer& node)
{
    // Looks at the configured kind only; nothing is sent to the node.
    return node.kind == DicomServer::KindDicomWeb ? EC_Normal : EC_IllegalParameter;
}

QString WadoUrl(const DicomServer& node)
{
    QString url = CombineUrl(node.GetUrl(), node.wadoPath);
    // The slash lets callers append a resource name directly.
    AddTrailingSlash(url);
    return url;
}

// Method, headers, body and further timeouts are left to the caller. The stored password is looked
// up only for a node with basic authentication.
HttpRequest MakeRequest(const DicomServer& node, const QString& url, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.url = WStringToString(url, 0);
    request.timeout = timeout;
    if (node.authType == DicomServer::AuthBasic) {
        request.basicAuth = true;
        request.user = WStringToString(node.user, 0);
        request.password = WStringToString(settings::DicomServerPassword(node), 0);
    }
    return request;
}

// Works on bytes, so each byte of a multi-byte UTF-8 character is escaped by itself: "é" (C3 A9)
// becomes "%C3%A9" and a space "%20". Characters such as '=', '/' and ',' stay as they are, so
// this fits query values and not whole URLs.
std::string EncodeQueryValue(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // '&' and '#' would end the value, '%' would start an escape, and many servers read '+' as
        // a space.
        const bool escape = byte <= 0x20 || byte >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+';
        if (escape) {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

QString UrlForDisplay(const QString& url)
{
    // Without the query either: it may carry patient names and would bury the reason.
    const QString withoutQuery = url.left(url.indexOf(QLatin1Char('?')));
    const QUrl parsed(withoutQuery);
    if (!parsed.isValid() || parsed.userInfo().isEmpty())
        return withoutQuery;
    return parsed.toString(QUrl::RemoveUserInfo);
}

QString ReplyText(const DicomServer& node, const HttpResponse& response)
{
    std::string body = response.body;
    if (node.authType == DicomServer::AuthBasic) {
        const std::string password = WStringToString(settings::DicomServerPassword(node), 0);
        const std::string credentials = WStringToString(node.user, 0) + ':' + password;
        if (!password.empty()) {
            // The Base64 form of "user:password", as sent in the Authorization header, goes first:
            // blanking a short password could otherwise break up that text and keep it from
            // matching.
            Blank(body, QByteArray::fromStdString(credentials).toBase64().toStdString());
            Blank(body, password);
        }
    }
    return FromUtf8(body);
}

namespace {

QString StatusPhrase(long status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 409:
        return QStringLiteral("Conflict");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 503:
        return QStringLiteral("Service Unavailable");
    default:
        // Other codes have no phrase, so the reason may end up empty; the message still carries
        // the number.
        return QString();
    }
}

} // namespace

QString ShortReplyReason(const DicomServer& node, const HttpResponse& response)
{
    constexpr qsizetype kMaxLength = 160;
    QString reason;
    // Parsing without exceptions: a body that is not JSON gives a discarded value, neither object
    // nor array, and is treated as plain text below.
    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    if (reply.is_object())
        for (const char* key : {"Message", "message", "error", "Details", "details"})
            if (const auto it = reply.find(key); it != reply.end() && it->is_string() && !it->empty()) {
                reason = FromUtf8(it->get<std::string>());
                break;
            }
    if (reason.isEmpty() && !reply.is_object() && !reply.is_array()) {
        const QString text = ReplyText(node, response).trimmed();
        // A body starting with '<' is markup, such as a proxy's error page, and gives no usable
        // first line; the status phrase is used instead.
        if (!text.startsWith(QLatin1Char('<')))
            reason = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    if (reason.isEmpty())
        reason = StatusPhrase(response.status);
    else {
        HttpResponse blanked;
        blanked.body = ToUtf8(reason);
        // Blanked again after JSON decoding, since escapes in the raw body can hide the password
        // from a plain search. This comes before the cut, which could leave part of it
        // unrecognised.
        reason = ReplyText(node, blanked);
    }
    reason = reason.simplified();
    if (reason.size() > kMaxLength)
        reason = reason.left(kMaxLength - 1) + QChar(0x2026);
    return reason;
}

QString DescribeFailure(const DicomServer& node, const QString& url, const HttpResponse& response)
{
    if (!response.Completed())
        return QStringLiteral("cannot reach %1: %2").arg(UrlForDisplay(url), response.transportText);
    // All values go into one arg() call: with chained calls, a "%20" in the address would be taken
    // for a place marker.
    return QStringLiteral("%1 answered HTTP status code %2, Error: %3")
        .arg(UrlForDisplay(url), QString::number(response.status), ShortReplyReason(node, response));
}

ListReply GetDicomJsonList(const DicomServer& node, const QString& url, std::chrono::milliseconds timeout)
{
    ListReply reply;
    const HttpResponse response = PerformHttpRequest(MakeRequest(node, url, timeout));
    if (!response.Succeeded()) {
        reply.error = DescribeFailure(node, url, response);
        return reply;
    }
    // 204 means no matches and has no body to parse, so it is a success with an empty list.
    if (response.status == 204) {
        reply.ok = true;
        return reply;
    }
    QString why;
    reply.ok = ParseDicomJsonArray(response.body, reply.objects, &why);
    if (!reply.ok)
        reply.error = QStringLiteral("%1 answered no list of DICOM JSON objects: %2").arg(UrlForDisplay(url), why);
    return reply;
}

} // namespace dicomweb
