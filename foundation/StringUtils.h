#pragma once
// Text conversion and small string helpers shared by every layer.
//
// Wide text is QString (UTF-16); narrow text is std::string holding UTF-8
// (the "ANSI" code page of this program is UTF-8) or the bytes of a code page
// named by its Windows number (see CodePages.h). None of these functions
// reports an error: a conversion answers empty text or text with U+FFFD,
// a formatter that cannot apply its arguments answers its format unchanged.

#include "foundation/ColorRef.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Encoding conversions

// Converts at most `length` UTF-16 units (up to the first U+0000 within them)
// into the code page `codePage` (0 = UTF-8). Characters the code page cannot
// hold become '?'. A null `text` gives empty text.
std::string WideToMultiByteBuffer(const QChar* text, qsizetype length, int codePage);
// Converts at most `length` UTF-8 bytes (up to the first zero byte) to UTF-16;
// invalid sequences become U+FFFD. A null `text` gives empty text.
QString AnsiToWideBuffer(const char* text, qsizetype length);

// Whole-string forms; the result ends at the first zero unit/byte.
std::string WStringToString(QStringView text, int codePage);
QString StringToWString(std::string_view text);

// UTF-16 <-> UTF-8. Unpaired surrogates and invalid bytes become U+FFFD.
std::string ToUtf8(QStringView text);
QString FromUtf8(const char* bytes, std::size_t count);
QString FromUtf8(std::string_view bytes);

// ---------------------------------------------------------------------------
// URL query text

struct QueryPair {
    QString key;
    QString value;
    bool operator==(const QueryPair&) const = default;
};

// "%hh" (either case) becomes that byte, a '%' without two hex digits stays,
// '+' becomes a blank; the collected bytes are read as UTF-8.
QString UrlDecode(std::string_view text);
// Split at every '&', then each piece at its first '=', both sides decoded.
std::vector<QueryPair> ParseQueryString(std::string_view text);
// Every piece between '&' is returned, empty ones too ("" gives one piece).
std::vector<std::string> SplitQueryPairs(std::string_view text);
// Key before the first '=', value after it; no '=' gives an empty value.
std::pair<std::string, std::string> SplitKeyValue(std::string_view text);

// ---------------------------------------------------------------------------
// printf-style formatting through one type-checked formatter.
//
// Accepts the usual conversions (%d %i %u %x %X %o %c %s %f %e %g %p and
// %%), flags, width and precision. Windows length modifiers found in stored
// texts ("%I64d", "%Iu", "%ls") are accepted too. Text arguments may be
// QString, QStringView, std::string (UTF-8), const char* (UTF-8) or QChar.
// A format whose directives do not fit the arguments gives the format text
// unchanged instead of undefined behaviour.

class FormatArg
{
public:
    enum class Kind { Signed, Unsigned, Double, Text, Pointer };

    template <typename T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) FormatArg(T v)
        : kind(Kind::Signed), i(static_cast<long long>(v))
    {
    }
    template <typename T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FormatArg(T v)
        : kind(Kind::Unsigned), u(static_cast<unsigned long long>(v))
    {
    }
    template <typename T>
    requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(bool v) : kind(Kind::Signed), i(v ? 1 : 0) {}
    FormatArg(char c) : kind(Kind::Signed), i(static_cast<unsigned char>(c)) {}
    FormatArg(QChar c) : kind(Kind::Text), text(ToUtf8(QStringView(&c, 1))) {}
    FormatArg(double v) : kind(Kind::Double), d(v) {}
    FormatArg(float v) : kind(Kind::Double), d(v) {}
    FormatArg(const QString& s) : kind(Kind::Text), text(ToUtf8(s)) {}
    FormatArg(QStringView s) : kind(Kind::Text), text(ToUtf8(s)) {}
    FormatArg(const char16_t* s) : kind(Kind::Text), text(s ? ToUtf8(QStringView(s)) : std::string()) {}
    FormatArg(const std::string& s) : kind(Kind::Text), text(s) {}
    FormatArg(std::string_view s) : kind(Kind::Text), text(s) {}
    FormatArg(const char* s) : kind(Kind::Text), text(s ? s : "") {}
    FormatArg(const void* p) : kind(Kind::Pointer), ptr(p) {}

    Kind kind;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0.0;
    const void* ptr = nullptr;
    std::string text;
};

QString FormatStringV(QStringView format, std::span<const FormatArg> args);

template <typename... Args> QString FormatString(QStringView format, const Args&... args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatStringV(format, std::span<const FormatArg>(list.data(), list.size()));
}

// ---------------------------------------------------------------------------
// Splitting, joining, trimming, searching

// Every piece between separators (empty ones too) plus the text after the
// last one; with `trim` each piece loses surrounding white space.
// Empty text gives one empty piece; a null QString gives no piece.
QStringList SplitString(const QString& text, QChar separator, bool trim);
// Pieces between separators with empty pieces dropped.
QStringList SplitWString(QStringView text, QChar separator);
QString JoinStrings(const QString& separator, const QStringList& items);
// Removes leading and trailing U+0020 only; tabs and other white space stay.
QString TrimSpaces(const QString& text);
// RFC 4180: a field holding a comma, a quote or a line break is quoted, its
// quotes doubled.
QString CsvField(const QString& field);
// A field as a spreadsheet must not run it: a cell starting with "=", "+",
// "-" or "@" is a formula there, so it gets a leading "'" first.
QString CsvCell(const QString& value);
QString RemoveChars(const QString& text, const QString& characters);
// Compares the first prefix.size() characters; an empty prefix answers true.
bool StartsWith(const QString& text, const QString& prefix, bool ignoreCase);
// First position where pattern matches text ignoring case, or -1.
qint64 FindNoCase(QStringView text, QStringView pattern);

// Leading decimal integer of the text: leading white space and a sign are
// allowed, reading stops at the first other character, 0 without a digit.
// Saturates at the limits of a 32-bit int.
int LeadingInt(QStringView text);

// ---------------------------------------------------------------------------
// GUIDs, hexadecimal and colours

// 36 characters, lower case, groups 8-4-4-4-12, no braces.
QString GuidToString(const QUuid& guid);
// Hexadecimal with an optional "0x"/"0X"; not hexadecimal gives 0,
// above 0xFFFF gives 0xFFFF.
quint16 ParseHexWord(QStringView text);
QString ByteToHex(quint8 value);
// '0'-'9', 'A'-'F'; any other value gives U+0000.
QChar HexDigit(int value);

// One or more ASCII letters or digits.
QRegularExpression MakeAlphanumericRegex();

// ---------------------------------------------------------------------------
// Mount points of optical discs that are mounted now, each with a trailing '/'.
QStringList GetOpticalDrives();
