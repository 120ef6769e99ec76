#include "foundation/CodePages.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

struct CodePageName {
    int codePage;
    const char* name;
};

// Windows code-page numbers that outside data uses, with the glibc iconv
// names of the same encodings.
constexpr CodePageName kCodePages[] = {
    {0, "UTF-8"},
    {65001, "UTF-8"},
    {65000, "UTF-7"},
    {20127, "ASCII"},
    {437, "CP437"},
    {850, "CP850"},
    {866, "CP866"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {20932, "EUC-JP"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    // 50220 and 50222 take the ISO-2022-JP variant that also reads JIS X 0212
    // (ESC $ ( D) and half-width katakana (ESC ( I); plain ISO-2022-JP text
    // decodes the same through it.
    {50220, "ISO-2022-JP-2"},
    {50221, "ISO-2022-JP-3"},
    {50222, "ISO-2022-JP-2"},
    {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},
    {51932, "EUC-JP"},
    {51936, "GB2312"},
    {51949, "EUC-KR"},
    {54936, "GB18030"},
};

bool IsUtf8(int codePage)
{
    return codePage == 0 || codePage == 65001;
}

// One iconv descriptor per (code page, direction) and thread.
class ConverterCache
{
public:
    ~ConverterCache()
    {
        for (auto& [key, cd] : m_converters)
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }

    // Returns (iconv_t)-1 when iconv cannot convert this code page.
    iconv_t Get(int codePage, bool toUnicode)
    {
        const long long key = (static_cast<long long>(codePage) << 1) | (toUnicode ? 1 : 0);
        auto it = m_converters.find(key);
        if (it != m_converters.end()) {
            // Back to the initial shift state for stateful encodings.
            if (it->second != reinterpret_cast<iconv_t>(-1))
                iconv(it->second, nullptr, nullptr, nullptr, nullptr);
            return it->second;
        }
        const char* name = CodePageToIconvName(codePage);
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
        if (name)
            cd = toUnicode ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        m_converters.emplace(key, cd);
        return cd;
    }

private:
    std::unordered_map<long long, iconv_t> m_converters;
};

ConverterCache& Cache()
{
    thread_local ConverterCache cache;
    return cache;
}

void AppendUtf16(QString& out, const char* data, std::size_t bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        out.append(QChar(static_cast<char16_t>(p[i] | (p[i + 1] << 8))));
}

// Returns a stateful encoder to its initial state and appends the bytes that
// takes (an escape back to ASCII).
void AppendShiftReset(QByteArray& result, iconv_t cd, std::vector<char>& buffer)
{
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    result.append(buffer.data(), qsizetype(buffer.size() - outLeft));
}

} // namespace

const char* CodePageToIconvName(int codePage)
{
    for (const auto& entry : kCodePages)
        if (entry.codePage == codePage)
            return entry.name;
    return nullptr;
}

bool IsCodePageSupported(int codePage)
{
    if (IsUtf8(codePage))
        return true;
    return Cache().Get(codePage, true) != reinterpret_cast<iconv_t>(-1);
}

QString DecodeCodePage(const char* bytes, std::size_t count, int codePage)
{
    if (!bytes || count == 0)
        return {};
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    if (!IsUtf8(codePage))
        cd = Cache().Get(codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Qt's decoder gives one U+FFFD per invalid byte as iconv does here;
        // a leading byte-order mark is kept, as every other code page does.
        QStringDecoder utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return utf8(QByteArrayView(bytes, qsizetype(count)));
    }

    QString result;
    result.reserve(qsizetype(count));
    std::vector<char> buffer(4 * count + 16);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = count;
    while (inLeft > 0) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        AppendUtf16(result, buffer.data(), buffer.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // One U+FFFD per byte that cannot be decoded: EILSEQ, an invalid
        // byte (decoding goes on after it); EINVAL, a sequence cut off at the
        // end (all its bytes).
        if (errno == EINVAL) {
            result.append(QString(qsizetype(inLeft), QChar(QChar::ReplacementCharacter)));
            break;
        }
        result.append(QChar(QChar::ReplacementCharacter));
        ++in;
        --inLeft;
    }
    // Flush a stateful decoder (nothing is expected, but keep it clean).
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    AppendUtf16(result, buffer.data(), buffer.size() - outLeft);
    return result;
}

QByteArray EncodeCodePage(QStringView text, int codePage, bool* lossy)
{
    if (lossy)
        *lossy = false;
    if (text.isEmpty())
        return {};
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    if (!IsUtf8(codePage))
        cd = Cache().Get(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // UTF-8: replace unpaired surrogates by U+FFFD ourselves so the
        // result is always valid UTF-8.
        QString clean;
        clean.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                clean.append(c);
                clean.append(text[++i]);
            } else if (c.isSurrogate()) {
                clean.append(QChar(QChar::ReplacementCharacter));
                if (lossy)
                    *lossy = true;
            } else {
                clean.append(c);
            }
        }
        return clean.toUtf8();
    }

    QByteArray result;
    std::vector<char> buffer(8 * std::size_t(text.size()) + 16);
    std::vector<char> source(2 * std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        source[2 * std::size_t(i)] = char(u & 0xFF);
        source[2 * std::size_t(i) + 1] = char(u >> 8);
    }
    char* in = source.data();
    std::size_t inLeft = source.size();
    while (true) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &out, &outLeft);
        result.append(buffer.data(), qsizetype(buffer.size() - outLeft));
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                AppendShiftReset(result, cd, buffer);
                break;
            }
            continue;
        }
        if (errno == E2BIG)
            continue;
        // Not representable (EILSEQ) or an unpaired surrogate at the end
        // (EINVAL): one '?' for the character, then go on after it. A
        // stateful encoder returns to ASCII first so the '?' reads as '?'.
        AppendShiftReset(result, cd, buffer);
        result.append('?');
        if (lossy)
            *lossy = true;
        std::size_t skip = 2;
        if (inLeft >= 4) {
            const char16_t u = char16_t(static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8));
            const char16_t v = char16_t(static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8));
            if (QChar::isHighSurrogate(u) && QChar::isLowSurrogate(v))
                skip = 4;
        }
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
        if (inLeft == 0) {
            AppendShiftReset(result, cd, buffer);
            break;
        }
    }
    return result;
}

bool CanEncodeInCodePage(QStringView text, int codePage)
{
    bool lossy = false;
    EncodeCodePage(text, codePage, &lossy);
    return !lossy;
}
