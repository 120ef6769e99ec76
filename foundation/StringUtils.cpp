/*
 * Converts, parses, formats and splits text, and lists the mounted optical discs. Two paths run
 * through several functions here: a query string is cut at its separators before UrlDecode sees
 * the parts, and a format goes to UTF-8, through NormaliseDirectives and the printf formatter, and
 * back to UTF-16. The other functions are mostly short and stand alone. Nothing is kept between
 * calls, so they can be used in any order.
 */
#include "foundation/StringUtils.h"

#include "foundation/CodePages.h"

#include <fmt/args.h>
#include <fmt/printf.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

// ---------------------------------------------------------------------------
// Encoding conversions

std::string WideToMultiByteBuffer(const QChar* text, qsizetype length, int codePage)
{
    if (!text || length <= 0)
        return {};
    qsizetype n = 0;
    // `length` is only an upper bound, so a fixed buffer can be passed with its full size. ToUtf8
    // has no such stop and hands over the whole view.
    while (n < length && text[n] != QChar(0))
        ++n;
    const QByteArray bytes = EncodeCodePage(QStringView(text, n), codePage);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString AnsiToWideBuffer(const char* text, qsizetype length)
{
    if (!text || length <= 0)
        return {};
    qsizetype n = 0;
    while (n < length && text[n] != '\0')
        ++n;
    return QString::fromUtf8(text, n);
}

std::string WStringToString(QStringView text, int codePage)
{
    return WideToMultiByteBuffer(text.data(), text.size(), codePage);
}

QString StringToWString(std::string_view text)
{
    return AnsiToWideBuffer(text.data(), qsizetype(text.size()));
}

std::string ToUtf8(QStringView text)
{
    const QByteArray bytes = EncodeCodePage(text, CodePage::Utf8);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString FromUtf8(const char* bytes, std::size_t count)
{
    // The result here is a null QString, which SplitString answers with no piece instead of one
    // empty piece.
    if (!bytes || count == 0)
        return {};
    return QString::fromUtf8(bytes, qsizetype(count));
}

QString FromUtf8(std::string_view bytes)
{
    return FromUtf8(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// URL query text

namespace {

// Gives -1 for a character that is no hexadecimal digit; callers have to test for it before they
// combine digits.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString UrlDecode(std::string_view text)
{
    // Bytes are collected first and decoded together at the end, because one character may be
    // spread over several escapes: "%C3%A9" is two bytes but the single letter U+00E9.
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a "%4" at the very end is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, the slash.
                bytes.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
            // Only the '%' is consumed; the next two characters get their own turn and may start
            // an escape themselves, so "%%41" gives "%A".
            bytes.push_back(c);
        } else if (c == '+') {
            bytes.push_back(' ');
        } else {
            bytes.push_back(c);
        }
    }
    return FromUtf8(bytes);
}

std::vector<std::string> SplitQueryPairs(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) {
            // After a trailing '&' `start` equals the size, which substr accepts: "a&" gives "a"
            // and "".
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, amp - start));
        start = amp + 1;
    }
    return pieces;
}

std::pair<std::string, std::string> SplitKeyValue(std::string_view text)
{
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return {std::string(text), std::string()};
    // Later '=' signs belong to the value: "a=b=c" gives "a" and "b=c".
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

std::vector<QueryPair> ParseQueryString(std::string_view text)
{
    std::vector<QueryPair> pairs;
    // Splitting has to come before decoding, or an escaped separator would cut a value apart:
    // "a=b%26c" is one pair with the value "b&c". An empty piece yields a pair with both sides
    // empty.
    for (const std::string& piece : SplitQueryPairs(text)) {
        const auto [key, value] = SplitKeyValue(piece);
        pairs.push_back({UrlDecode(key), UrlDecode(value)});
    }
    return pairs;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

// Rewrites the Windows length modifiers that stored texts may carry ("I64",
// "I32", "I", and "l"/"h" before s, c, S, C) into forms the formatter knows,
// "%S"/"%C" into "%s"/"%c", and "%c" of a text argument (a QChar) into "%s".
std::string NormaliseDirectives(const std::string& format, std::span<const FormatArg> args)
{
    // Index of the argument the next directive will take. It has to keep step with the formatter,
    // since the kind of that argument decides whether "%c" is rewritten.
    std::size_t argIndex = 0;
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        out.push_back(c);
        if (c != '%')
            continue;
        // A literal percent sign takes no argument, and both characters are passed over so that
        // the second one does not open a directive.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
            out.push_back(format[j++]);
        const auto widthDigits = [&] {
            while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '*')) {
                // A '*' takes its width or precision from the arguments. For "%*c" with 5 and a
                // QChar, the index moves to 1 here, and the 'c' is then matched with the QChar.
                if (format[j] == '*')
                    ++argIndex;
                out.push_back(format[j++]);
            }
        };
        widthDigits();
        if (j < format.size() && format[j] == '.') {
            out.push_back(format[j++]);
            widthDigits();
        }
        std::string length;
        // "%I64d" becomes "%lld", "%I32u" becomes "%u" and "%Iu" becomes "%zu". The bare 'I' is
        // tested last; otherwise the '6' of "I64" would be taken for the conversion letter.
        if (format.compare(j, 3, "I64") == 0) {
            length = "ll";
            j += 3;
        } else if (format.compare(j, 3, "I32") == 0) {
            j += 3;
        } else if (j < format.size() && format[j] == 'I') {
            length = "z";
            ++j;
        } else {
            while (j < format.size() && std::string_view("hlLjzt").find(format[j]) != std::string_view::npos)
                length.push_back(format[j++]);
        }
        if (j < format.size()) {
            char conv = format[j];
            if (conv == 'S')
                conv = 's';
            else if (conv == 'C')
                conv = 'c';
            if (conv == 'c' && argIndex < args.size() && args[argIndex].kind == FormatArg::Kind::Text)
                conv = 's';
            // Text arguments are already narrow UTF-8, so a wide or short marker has no meaning:
            // "%ls" becomes "%s".
            if (conv == 's' || conv == 'c')
                length.clear();
            ++argIndex;
            out += length;
            out.push_back(conv);
            i = j;
        } else {
            // The format ended inside a directive; what was read is kept, and the loop ends after
            // this round.
            out += length;
            i = j - 1;
        }
    }
    return out;
}

} // namespace

// Arguments enter the store in their given order, one entry each, which is what the index in
// NormaliseDirectives counts on. Text is UTF-8 on both sides, so only the finished result is
// converted back.
QString FormatStringV(QStringView format, std::span<const FormatArg> args)
{
    const std::string narrow = NormaliseDirectives(ToUtf8(format), args);
    fmt::dynamic_format_arg_store<fmt::printf_context> store;
    for (const FormatArg& arg : args) {
        switch (arg.kind) {
        case FormatArg::Kind::Signed:
            store.push_back(arg.i);
            break;
        case FormatArg::Kind::Unsigned:
            store.push_back(arg.u);
            break;
        case FormatArg::Kind::Double:
            store.push_back(arg.d);
            break;
        case FormatArg::Kind::Text:
            store.push_back(arg.text);
            break;
        case FormatArg::Kind::Pointer:
            store.push_back(arg.ptr);
            break;
        }
    }
    try {
        const std::string result = fmt::vsprintf(fmt::string_view(narrow), store);
        return FromUtf8(result);
    } catch (const std::exception&) {
        // Directives that do not fit the arguments (a %d given text, too few
        // arguments): show the text as it stands rather than garbage.
        return format.toString();
    }
}

// ---------------------------------------------------------------------------
// Splitting, joining, trimming, searching

QStringList SplitString(const QString& text, QChar separator, bool trim)
{
    QStringList pieces;
    if (text.isNull())
        return pieces;
    qsizetype start = 0;
    while (true) {
        const qsizetype pos = text.indexOf(separator, start);
        QString piece = text.mid(start, pos < 0 ? -1 : pos - start);
        // Keeps empty pieces from being null: a null piece split again by this function would give
        // no piece at all, an empty one gives one.
        if (piece.isNull())
            piece = QStringLiteral("");
        pieces.append(trim ? piece.trimmed() : piece);
        if (pos < 0)
            break;
        start = pos + 1;
    }
    return pieces;
}

QStringList SplitWString(QStringView text, QChar separator)
{
    QStringList pieces;
    // The pieces are views into `text`, so each is copied into a string of its own before it is
    // returned.
    for (const QStringView piece : text.split(separator, Qt::SkipEmptyParts))
        pieces.append(piece.toString());
    return pieces;
}

QString JoinStrings(const QString& separator, const QStringList& items)
{
    return items.join(separator);
}

QString TrimSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    // Stopping at `begin` makes a text of blanks alone come out empty.
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

// `characters` is a set of UTF-16 units compared with case; their order and repeats make no
// difference.
QString RemoveChars(const QString& text, const QString& characters)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        if (!characters.contains(c))
            result.append(c);
    return result;
}

bool StartsWith(const QString& text, const QString& prefix, bool ignoreCase)
{
    if (prefix.isEmpty())
        return true;
    // left() returns the whole text when that is shorter than the prefix, and the comparison then
    // fails on the length.
    const QStringView head = QStringView(text).left(prefix.size());
    return head.compare(prefix, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

qint64 FindNoCase(QStringView text, QStringView pattern)
{
    // An empty pattern is not found, whereas StartsWith accepts an empty prefix.
    if (text.isEmpty() || pattern.isEmpty() || pattern.size() > text.size())
        return -1;
    for (qsizetype start = 0; start + pattern.size() <= text.size(); ++start) {
        qsizetype k = 0;
        // Compares unit by unit, so the position returned is valid in the original text. A letter
        // whose upper case needs two characters does not match its spelled-out form.
        while (k < pattern.size() && text[start + k].toUpper() == pattern[k].toUpper())
            ++k;
        if (k == pattern.size())
            return start;
    }
    return -1;
}

int LeadingInt(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace()))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + (text[i].unicode() - '0');
        // Capping after each digit keeps a long run of digits from overflowing. The cap is
        // 2147483648, one above INT_MAX, so that "-2147483648" keeps its exact value; without a
        // minus sign the final clamp brings it down to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
        ++i;
    }
    if (negative)
        value = -value;
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------------------
// GUIDs, hexadecimal and colours

QString GuidToString(const QUuid& guid)
{
    return guid.toString(QUuid::WithoutBraces).toLower();
}

quint16 ParseHexWord(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // Skipping the prefix leaves "0x" alone without a digit, which gives 0.
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
        (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        i += 2;
    unsigned long value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The range test comes before the narrowing to char: U+0141 cut to one byte would be 0x41
        // and pass for the digit 'A'.
        const int digit = c < 128 ? HexValue(char(c)) : -1;
        if (digit < 0)
            break;
        any = true;
        value = value * 16 + unsigned(digit);
        // Once past the limit the value is pinned just above it, so more digits can neither
        // overflow it nor bring it back into range. "12345" ends here as 0x10000 and is returned
        // as 0xFFFF.
        if (value > 0xFFFF)
            value = 0x10000;
    }
    if (!any)
        return 0;
    return value > 0xFFFF ? quint16(0xFFFF) : quint16(value);
}

// Skips the first character, normally '#', without looking at it, and counts a character that is
// no hexadecimal digit as 0. Empty text therefore gives black, and of more than six digits the
// last six decide.
void ColorFromHtml(QStringView text, COLORREF& color)
{
    unsigned long long value = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const int digit = c < 128 ? HexValue(char(c)) : -1;
        value = value * 16 + unsigned(digit < 0 ? 0 : digit);
    }
    const unsigned red = (value >> 16) & 0xFF;
    const unsigned green = (value >> 8) & 0xFF;
    const unsigned blue = value & 0xFF;
    // HTML puts red in the highest of the three bytes, COLORREF in the lowest: "#FF8000" has red
    // 255, green 128, blue 0 and becomes 0x0080FF.
    color = COLORREF(red | (green << 8) | (blue << 16));
}

QString ByteToHex(quint8 value)
{
    return QString(HexDigit(value >> 4)) + HexDigit(value & 0x0F);
}

QString ColorToHtml(COLORREF color)
{
    // Writes the lowest byte first because it holds red, the reverse of ColorFromHtml: 0x0080FF
    // gives "#FF8000".
    return QLatin1Char('#') + ByteToHex(quint8(color & 0xFF)) + ByteToHex(quint8((color >> 8) & 0xFF)) +
           ByteToHex(quint8((color >> 16) & 0xFF));
}

QChar HexDigit(int value)
{
    if (value >= 0 && value <= 9)
        return QChar(char16_t('0' + value));
    if (value >= 10 && value <= 15)
        return QChar(char16_t('A' + value - 10));
    return QChar(0);
}

QRegularExpression MakeAlphanumericRegex()
{
    // The pattern is not anchored, so it also finds a run inside a longer text; a caller that
    // wants the whole text to match has to ask for that.
    return QRegularExpression(QStringLiteral("[0-9a-zA-Z]+"));
}

// ---------------------------------------------------------------------------

namespace {

// /proc/self/mounts escapes blanks and a few other bytes as \ooo.
QString UnescapeMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            // Three octal digits make one byte: "\040" is 4 * 8 = 32, a blank.
            out.push_back(char(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return QFile::decodeName(QByteArray::fromStdString(out));
}

} // namespace

// Reads the mount table anew on each call. If it cannot be opened, the first getline fails and the
// list stays empty.
QStringList GetOpticalDrives()
{
    QStringList drives;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // Reading by white space works because blanks within a mount point are escaped; the
        // unescaping must therefore wait until the fields are apart.
        if (!(fields >> device >> mountPoint >> type))
            continue;
        // rfind with position 0 is a prefix test. Either sign is enough, so a disc image mounted
        // through a loop device is listed for its file system type.
        const bool opticalDevice = device.rfind("/dev/sr", 0) == 0 || device.rfind("/dev/cdrom", 0) == 0;
        const bool opticalFs = type == "iso9660" || type == "udf";
        if (!opticalDevice && !opticalFs)
            continue;
        QString path = UnescapeMountField(mountPoint);
        if (!path.endsWith(QLatin1Char('/')))
            path.append(QLatin1Char('/'));
        // The same folder can appear in several lines of the table when mounts are stacked on it.
        if (!drives.contains(path))
            drives.append(path);
    }
    return drives;
}

QString CsvField(const QString& field)
{
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\r')) &&
        !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, which must itself stay single: a"b
    // becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvCell(const QString& value)
{
    // The apostrophe goes in before the quoting, so it ends up inside the quotes as the cell's
    // first character: =A1,B1 becomes "'=A1,B1". Negative numbers get it too: -5 becomes '-5.
    if (!value.isEmpty() && QStringView(u"=+-@").contains(value.front()))
        return CsvField(QLatin1Char('\'') + value);
    return CsvField(value);
}
