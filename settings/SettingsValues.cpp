/*
 * Turns attribute text into booleans, numbers, colours and table words, and back into text, with
 * no reference to a particular section. The number readers take the leading part that parses and
 * answer 0 when there is none, so callers that must tell a missing value from 0 test the text
 * first. The 32-bit readers work in 64 bits and narrow at the end. Word lookups go through a table
 * the caller passes and fall back on a value or word it supplies.
 */
#include "settings/SettingsValues.h"

#include <fmt/format.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace settings {

namespace {

bool IsCSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The index after the C white space that leads `text` and one optional sign;
// `negative` tells whether that sign was a minus.
qsizetype SkipSpaceAndSign(const QString& text, bool& negative)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsCSpace(text[i]))
        ++i;
    negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    return i;
}

std::int32_t ClampToInt32(std::int64_t v)
{
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The process locale may use a decimal comma; the file always uses a point.
locale_t CLocale()
{
    // Created once, on first use, and kept for the life of the process, so every later parse
    // shares it.
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

} // namespace

bool ParseBool(const QString& text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString BoolToString(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::int64_t ParseInt64(const QString& text)
{
    bool negative = false;
    qsizetype i = SkipSpaceAndSign(text, negative);
    const qsizetype n = text.size();
    // Accumulate as a negative number so the most negative value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            break;
        const int d = u - u'0';
        if (!overflow) {
            // Dividing truncates toward zero, so this is the exact limit: for d = 8 it is
            // -922337203685477580, and that value still takes the 8 to reach kMin. After an
            // overflow the loop just runs through the remaining digits.
            if (value < (kMin + d) / 10)
                overflow = true;
            else
                value = value * 10 - d;
        }
    }
    if (overflow)
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative)
        return value;
    // Negating kMin does not fit in 64 bits, so a positive 9223372036854775808 answers the
    // maximum, 9223372036854775807.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int32_t ParseInt(const QString& text)
{
    return ClampToInt32(ParseInt64(text));
}

std::uint32_t ParseUnsigned(const QString& text)
{
    // The text is clamped as a signed 64-bit number first and wrapped afterwards, so "4294967296"
    // gives 0.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ParseInt64(text)));
}

float ParseFloat(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const double v = ::strtod_l(utf8.constData(), nullptr, CLocale());
    return static_cast<float>(v);
}

std::int32_t ParseHex(const QString& text)
{
    bool negative = false;
    qsizetype i = SkipSpaceAndSign(text, negative);
    const qsizetype n = text.size();
    // "0x" counts as a prefix only when a digit follows ("0xg" reads as 0).
    if (i + 2 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && HexDigit(text[i + 2]) >= 0)
        i += 2;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0)
            break;
        // Digits past this bound are dropped to keep the multiplication from overflowing. The
        // value is then far outside 32 bits, so the clamp below gives the same limit.
        if (value <= std::numeric_limits<std::int64_t>::max() / 32)
            value = value * 16 + d;
    }
    return ClampToInt32(negative ? -value : value);
}

QString FormatFixed2(double value)
{
    // Same digits as the C library's "%.2f" (a tie such as 0.125 goes to the
    // even neighbour, 0.12), but always with a decimal point.
    return QString::fromStdString(fmt::format("{:.2f}", value));
}

COLORREF ColorFromHtmlText(const QString& text)
{
    // Stays 0, which is black, if the conversion leaves it untouched.
    COLORREF color = 0;
    ::ColorFromHtml(text, color);
    return color;
}

int ReadWord(const QString& text, WordTable table, int current)
{
    const QString word = text.trimmed();
    for (const Word& w : table)
        if (word.compare(QLatin1String(w.text), Qt::CaseInsensitive) == 0)
            return w.value;
    return current;
}

int ReadWordExact(const QString& text, WordTable table, int fallback)
{
    for (const Word& w : table)
        if (text.compare(QLatin1String(w.text), Qt::CaseInsensitive) == 0)
            return w.value;
    return fallback;
}

QString WriteWord(int value, WordTable table, const char* fallbackWord)
{
    // The first entry with the value wins, so a table that lists a value twice writes the earlier
    // word.
    for (const Word& w : table)
        if (w.value == value)
            return QLatin1String(w.text);
    return QLatin1String(fallbackWord);
}

} // namespace settings
