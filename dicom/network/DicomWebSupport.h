#pragma once
// What every DICOMweb request shares: the URL of each service, the login, the
// time-outs, how a value goes into a query, which UIDs may go into a path, and
// how a failed exchange is described to the user.

#include "dicom/network/DicomJson.h"
#include "dicom/network/HttpClient.h"
#include "settings/DicomServer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>
#include <QStringView>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace dicomweb {

using namespace std::chrono_literals;

inline constexpr auto kEchoTimeout = 3000ms;
inline constexpr auto kQueryTimeout = 3000ms;
inline constexpr auto kListTimeout = 10000ms; // series and instance lists before a retrieve
inline constexpr auto kInstanceTimeout = 600000ms;
// A store may take long for a large file on a slow link: only the connection has a short limit, then the
// upload fails when nothing moves for this long.
inline constexpr auto kStoreConnectTimeout = 3000ms;
inline constexpr auto kStoreStallTimeout = std::chrono::seconds(30);

// What Connect answers for a DICOMweb request: no connection is made, only the node's kind is checked
// (the toolkit's "Illegal parameter" for any other kind).
OFCondition CheckDicomWebNode(const DicomServer& node);

// Base URL of the retrieve service, with a trailing "/".
QString WadoUrl(const DicomServer& node);

// A GET of `url` with the node's login (Basic authentication with its user and the password of the node, or
// of the secret store when the node holds none).
HttpRequest MakeRequest(const DicomServer& node, const QString& url, std::chrono::milliseconds timeout);

// A query value as it goes after "=": "&", "#", "%", "+", blanks, control characters and every byte of a
// non-ASCII character are percent-encoded; everything else, the wildcards "*" and "?", the "-" of ranges
// and the "^" of person names included, stays as it is.
std::string EncodeQueryValue(std::string_view utf8);

// The URL as texts may show it: without its query and without any user or password it carries.
QString UrlForDisplay(const QString& url);

// The reply body as text for the user, with the node's password (and its Basic credentials) blanked in case
// a peer echoes them.
QString ReplyText(const DicomServer& node, const HttpResponse& response);

// Why the server refused a request, as one short line: the message of a JSON error reply ("Message",
// "message", "error", "Details"), else the first line of a text reply, else the HTTP reason; at most 160
// characters, secrets blanked as ReplyText does.
QString ShortReplyReason(const DicomServer& node, const HttpResponse& response);

// Why an exchange with `url` failed: the transport's reason, or the HTTP status with the reply's short reason.
QString DescribeFailure(const DicomServer& node, const QString& url, const HttpResponse& response);

// A GET whose reply must be a list of DICOM JSON objects: a 2xx reply holding a JSON array of objects, or
// 204 for an empty list. On failure `error` says why and `objects` is empty.
struct ListReply {
    bool ok = false;
    std::vector<DicomJsonObject> objects;
    QString error;
};
ListReply GetDicomJsonList(const DicomServer& node, const QString& url, std::chrono::milliseconds timeout);

} // namespace dicomweb
