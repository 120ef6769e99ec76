/*
 * Takes multipart messages apart and puts them together for DICOMweb exchanges. For a reply,
 * MediaType and ContentTypeParameter read the Content-Type header, and ReadFirstPart uses a
 * boundary to cut the first part out of the body; later parts are not looked at. For an upload,
 * ChooseBoundary finds a boundary that the content does not hold, and BuildStoreBody wraps the
 * content with it, so the choice has to come first and be made on the same content. The functions
 * keep no state between calls.
 */
#include "dicom/network/Multipart.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

constexpr std::string_view kDefaultBoundary = "----dicomwebboundary1234";

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool Holds(std::string_view haystack, std::string_view needle)
{
    return std::search(haystack.begin(), haystack.end(),
                       std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != haystack.end();
}

std::size_t Find(std::string_view haystack, std::string_view needle, std::size_t from)
{
    if (from > haystack.size())
        return std::string_view::npos;
    // The result counts from the start of the haystack, not from `from`: looking for "bc" in
    // "abcabc" from 2 gives 4.
    const auto it = std::search(haystack.begin() + from, haystack.end(),
                                std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return it == haystack.end() ? std::string_view::npos : std::size_t(it - haystack.begin());
}

} // namespace

std::string MediaType(std::string_view contentType)
{
    return Lower(Trim(contentType.substr(0, contentType.find(';'))));
}

// Walks from one ";" to the next and returns the first value whose name matches, ignoring case. An
// empty result means either that the parameter is absent or that its value is empty.
std::string ContentTypeParameter(std::string_view contentType, std::string_view name)
{
    const std::string wanted = Lower(name);
    std::size_t at = contentType.find(';');
    while (at != std::string_view::npos) {
        std::size_t start = at + 1;
        const std::size_t equals = contentType.find('=', start);
        if (equals == std::string_view::npos)
            return std::string();
        const std::string key = Lower(Trim(contentType.substr(start, equals - start)));
        std::size_t valueStart = equals + 1;
        while (valueStart < contentType.size() && (contentType[valueStart] == ' ' || contentType[valueStart] == '\t'))
            ++valueStart;
        std::string value;
        if (valueStart < contentType.size() && contentType[valueStart] == '"') {
            // A quoted string; a backslash quotes the next character.
            std::size_t i = valueStart + 1;
            for (; i < contentType.size() && contentType[i] != '"'; ++i) {
                if (contentType[i] == '\\' && i + 1 < contentType.size())
                    ++i;
                value += contentType[i];
            }
            // Searching on from the closing quote keeps a ";" inside the quotes from ending the
            // parameter: in type="a;b"; boundary=x the next name read is boundary.
            at = contentType.find(';', i);
        } else {
            at = contentType.find(';', valueStart);
            value = std::string(Trim(contentType.substr(
                valueStart, at == std::string_view::npos ? std::string_view::npos : at - valueStart)));
        }
        if (key == wanted)
            return value;
    }
    return std::string();
}

// On failure only the return value and `error` count: when the closing delimiter is missing,
// part.contentType may already be filled.
bool ReadFirstPart(std::string_view body, std::string_view boundary, MultipartPart& part, QString& error)
{
    part = MultipartPart();
    if (boundary.empty()) {
        error = QStringLiteral("the multipart reply names no boundary");
        return false;
    }
    const std::string delimiter = "--" + std::string(boundary);
    // The first delimiter opens the body or follows a preamble on a line of its own.
    std::size_t open = 0;
    if (body.substr(0, delimiter.size()) != delimiter) {
        open = Find(body, "\r\n" + delimiter, 0);
        if (open == std::string_view::npos) {
            error = QStringLiteral("the multipart reply holds no part");
            return false;
        }
        open += 2;
    }
    // Only blanks may follow the delimiter on its line ("--" would close the body at once).
    const std::size_t afterDelimiter = open + delimiter.size();
    const std::size_t lineEnd = Find(body, "\r\n", afterDelimiter);
    // This also rejects a longer boundary that merely starts the same: with boundary "abc", the
    // line "--abcd" leaves "d" behind.
    if (lineEnd == std::string_view::npos || !Trim(body.substr(afterDelimiter, lineEnd - afterDelimiter)).empty()) {
        error = QStringLiteral("the multipart reply holds no part");
        return false;
    }
    // Part headers up to the blank line; none at all when the blank line follows at once.
    const std::size_t headersStart = lineEnd + 2;
    std::size_t contentStart = 0;
    if (body.substr(headersStart, 2) == "\r\n") {
        contentStart = headersStart + 2;
    } else {
        const std::size_t blank = Find(body, "\r\n\r\n", headersStart);
        if (blank == std::string_view::npos) {
            error = QStringLiteral("the multipart reply ends inside the headers of its part");
            return false;
        }
        contentStart = blank + 4;
        // The bound takes in the line end of the last header, so each search in the loop finds
        // one. With headersStart 10 and the single header "A: b", blank is 14, the line ends at
        // 14, the next would start at 16, and the loop stops.
        for (std::size_t line = headersStart; line < blank + 2;) {
            const std::size_t end = Find(body, "\r\n", line);
            const std::string_view header = body.substr(line, end - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string_view::npos && Lower(Trim(header.substr(0, colon))) == "content-type")
                part.contentType = std::string(Trim(header.substr(colon + 1)));
            line = end + 2;
        }
    }
    // The line break before the delimiter belongs to the delimiter, so it is left out of the
    // content. A reply cut off before this point fails instead of passing as a shorter part.
    const std::size_t close = Find(body, "\r\n" + delimiter, contentStart);
    if (close == std::string_view::npos) {
        error = QStringLiteral("the multipart reply ends before its part is closed");
        return false;
    }
    part.content = body.substr(contentStart, close - contentStart);
    return true;
}

std::string ChooseBoundary(std::string_view content)
{
    std::string boundary(kDefaultBoundary);
    while (Holds(content, boundary)) {
        // Starts again from the default each time, so the length stays at 57 characters (24, a "-"
        // and 32 hex digits), within the 70 that multipart allows.
        boundary = std::string(kDefaultBoundary) + '-';
        for (int i = 0; i < 4; ++i)
            boundary +=
                QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0').toStdString();
    }
    return boundary;
}

std::string BuildStoreBody(std::string_view boundary, std::string_view fileName, std::string_view content)
{
    std::string name;
    // A quote would end the quoted file name early and a line break would end the header line, so
    // both are dropped: a"b.dcm becomes ab.dcm.
    for (const char c : fileName)
        if (c != '"' && c != '\r' && c != '\n')
            name += c;
    std::string body;
    // The fixed text around the boundaries, name and content takes 93 bytes, so 128 spares a
    // second copy of a large file.
    body.reserve(content.size() + boundary.size() * 2 + name.size() + 128);
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Type: application/dicom\r\n");
    body.append("Content-Disposition: attachment; filename=\"").append(name).append("\"\r\n");
    body.append("\r\n");
    body.append(content);
    body.append("\r\n--").append(boundary).append("--\r\n");
    return body;
}
