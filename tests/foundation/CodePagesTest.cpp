#include "foundation/CodePages.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const QChar kReplacement(QChar::ReplacementCharacter);

} // namespace

TEST(CodePages, Decode)
{
    const struct {
        const char* bytes;
        int codePage;
        QString text;
    } cases[] = {
        {"Caf\xE9", 28591, QStringLiteral("Café")},
        {"\xBB\xEE\xDA", 28595, QStringLiteral("Люк")},
        {"\xB1\xE8\xC8\xF1\xC1\xDF", 51949, QStringLiteral("김희중")},
        {"\x8E\x52\x93\x63", 932, QStringLiteral("山田")},
        {"\xCD\xF5", 54936, QStringLiteral("王")},
        {"\x1B$B$d$^$@\x1B(B", 50220, QStringLiteral("やまだ")},
        {"caf\xC3\xA9", 0, QStringLiteral("café")},
        {"caf\xC3\xA9", 65001, QStringLiteral("café")},
        // JIS X 0212 and half-width katakana through the Japanese code pages.
        {"\x1B$(D\x30\x21\x1B(B", 50220, QStringLiteral("丂")},
        {"\x1B$(D\x30\x21\x1B(B", 50222, QStringLiteral("丂")},
        {"a\x1B(I\x31\x32\x1B(B", 50222, QStringLiteral("aｱｲ")},
        // Every byte that cannot be decoded becomes one U+FFFD, each byte of a
        // cut-off sequence too; the rest survives.
        {"a\xFF"
         "b",
         65001, QStringLiteral("a") + kReplacement + QStringLiteral("b")},
        {"\xED\xA0\x80"
         "b",
         65001, QString(3, kReplacement) + QStringLiteral("b")},
        {"x\xE2\x82", 65001, QStringLiteral("x") + QString(2, kReplacement)},
        {"a\x80"
         "b",
         20127, QStringLiteral("a") + kReplacement + QStringLiteral("b")},
        {"\xB1\xE8\xB1", 51949, QStringLiteral("김") + kReplacement},
        {"\xCD\xF5\x81\x30\x81", 54936, QStringLiteral("王") + QString(3, kReplacement)},
        {"a\xFF\xFE"
         "b",
         932, QStringLiteral("a") + QString(2, kReplacement) + QStringLiteral("b")},
        // A byte-order mark is a character like any other.
        {"\xEF\xBB\xBF"
         "a",
         65001, QChar(0xFEFF) + QStringLiteral("a")},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a",
         0, QString(2, QChar(0xFEFF)) + QStringLiteral("a")},
        // An unknown code page reads the bytes as UTF-8.
        {"x\xC3\xA9", 12345, QStringLiteral("xé")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeCodePage(std::string_view(c.bytes), c.codePage), c.text) << c.codePage << " " << c.bytes;
    EXPECT_TRUE(DecodeCodePage(nullptr, 4, 28591).isEmpty());
}

TEST(CodePages, Encode)
{
    bool lossy = true;
    EXPECT_EQ(EncodeCodePage(u"Café", 28591, &lossy), QByteArray("Caf\xE9"));
    EXPECT_FALSE(lossy);

    // Not representable: '?' in its place, the rest kept.
    EXPECT_EQ(EncodeCodePage(u"a€b", 28591, &lossy), QByteArray("a?b"));
    EXPECT_TRUE(lossy);
    EXPECT_EQ(EncodeCodePage(QStringLiteral("a\U0001D11Eb"), 28591), QByteArray("a?b")); // one '?' per character

    // A stateful encoding returns to ASCII before the '?', so the bytes read back.
    const QByteArray jis = EncodeCodePage(u"やก田", 50220, &lossy);
    EXPECT_TRUE(lossy);
    EXPECT_EQ(DecodeCodePage(jis, 50220), QStringLiteral("や?田"));

    EXPECT_EQ(EncodeCodePage(u"김희중", 51949), QByteArray("\xB1\xE8\xC8\xF1\xC1\xDF"));
    EXPECT_EQ(EncodeCodePage(QStringLiteral("\U0001D11E"), 65001), QByteArray("\xF0\x9D\x84\x9E"));
    EXPECT_EQ(EncodeCodePage(QString(QChar(0xDC00)) + QLatin1Char('x'), 65001), QByteArray("\xEF\xBF\xBDx"));

    EXPECT_TRUE(CanEncodeInCodePage(u"Ærø", 28591));
    EXPECT_FALSE(CanEncodeInCodePage(u"Ærø€", 28591));
    EXPECT_TRUE(CanEncodeInCodePage(u"Ærø€", 65001));
}

TEST(CodePages, JapaneseReadsPlainIso2022JpUnchanged)
{
    // 50220 reads through a superset of ISO-2022-JP; text in the plain set
    // must come out exactly as the plain decoder gives it.
    const char* const texts[] = {
        "\x1B$B$d$^$@\x1B(B",                // JIS X 0208-1983
        "\x1B$@;3ED\x1B(B^\x1B$@B@O:\x1B(B", // JIS X 0208-1978 with ASCII between
        "\x1B(J\x5C\x7E\x1B(B\x5C\x7E",      // JIS X 0201 Roman, then ASCII
        "plain ASCII\r\n",
    };
    iconv_t plain = iconv_open("UTF-16LE", "ISO-2022-JP");
    ASSERT_NE(plain, reinterpret_cast<iconv_t>(-1));
    for (const char* text : texts) {
        char16_t buffer[256];
        char* in = const_cast<char*>(text);
        std::size_t inLeft = std::strlen(text);
        char* out = reinterpret_cast<char*>(buffer);
        std::size_t outLeft = sizeof buffer;
        iconv(plain, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(iconv(plain, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << text;
        const QString expected = QString::fromUtf16(buffer, qsizetype((sizeof buffer - outLeft) / 2));
        EXPECT_EQ(DecodeCodePage(std::string_view(text), 50220), expected) << text;
        EXPECT_FALSE(expected.contains(kReplacement)) << text;
    }
    iconv_close(plain);
}

TEST(CodePages, NamesAndSupport)
{
    const int supported[] = {0,     65001, 20127, 874,   932,   936,   949,   950,   1252,  28591, 28592, 28593, 28594,
                             28595, 28596, 28597, 28598, 28599, 50220, 50222, 50225, 50227, 51936, 51949, 54936};
    for (const int cp : supported)
        EXPECT_TRUE(IsCodePageSupported(cp)) << cp;
    EXPECT_EQ(CodePageToIconvName(12345), nullptr);
    EXPECT_FALSE(IsCodePageSupported(12345));
}

TEST(CodePages, ConvertersArePerThread)
{
    // Each thread keeps its own converters; parallel decoding must not mix
    // the shift state of one thread's ISO 2022 text into another's.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 500; ++i) {
                if (DecodeCodePage(std::string_view("\x1B$B$d$^$@\x1B(B"), 50220) != QStringLiteral("やまだ"))
                    ++failures;
                if (DecodeCodePage(std::string_view("\xB1\xE8"), 51949) != QStringLiteral("김"))
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
