/*
 * Checks the text helpers that take apart queries, lists, numbers and colours, that format
 * messages, and that convert between UTF-16 and byte encodings. Malformed input is expected to
 * give a defined result, such as the text as it stands, zero, -1, the nearest limit or a
 * replacement character. Most tests walk a table of inputs and expected values. They share no
 * state, so their order does not matter.
 */
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>

TEST(StringUtils, UrlDecode)
{
    // Escapes become bytes first and the bytes are then read as UTF-8, which is why "%C3%A9" is
    // one character. An incomplete escape stays literal: in "%%41" the first percent sign is kept
    // and reading resumes at the second, giving "%A".
    const struct {
        const char* in;
        QString out;
    } cases[] = {
        {"a%2Fb+c%zz%4", QStringLiteral("a/b c%zz%4")},
        {"%C3%A9", QString(QChar(0x00E9))},
        {"%c3%a9", QString(QChar(0x00E9))},
        {"100%", QStringLiteral("100%")},
        {"%%41", QStringLiteral("%A")},
        {"%E9", QString(QChar(QChar::ReplacementCharacter))}, // a lone Latin-1 byte is not UTF-8
        {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(StringUtils, QueryStrings)
{
    // The text is cut at "&" first, and the empty piece between two of them still counts as a
    // pair. Only the first "=" divides key from value, so the last value is "a=b".
    const std::vector<QueryPair> pairs = ParseQueryString("p=x&&q=a=b");
    // An assertion rather than an expectation, because the lines below index into the vector.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (QueryPair{QStringLiteral("p"), QStringLiteral("x")}));
    EXPECT_EQ(pairs[1], (QueryPair{QString(), QString()}));
    EXPECT_EQ(pairs[2], (QueryPair{QStringLiteral("q"), QStringLiteral("a=b")}));

    // Empty text is one empty piece, not none, and a final "&" adds another.
    EXPECT_EQ(SplitQueryPairs(""), std::vector<std::string>{""});
    EXPECT_EQ(SplitQueryPairs("a&"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitKeyValue("novalue"), (std::pair<std::string, std::string>{"novalue", ""}));
    // "%5E" is the caret that separates the parts of a DICOM person name, and "+" stands for a
    // space.
    const auto decoded = ParseQueryString("name=Doe%5EJohn+Q&path=%2Fdata%2Fct");
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].value, QStringLiteral("Doe^John Q"));
    EXPECT_EQ(decoded[1].value, QStringLiteral("/data/ct"));
}

TEST(StringUtils, SplittingJoiningTrimming)
{
    // Without the last flag all pieces are kept as they are: four separators give five pieces.
    // With it, the blanks around each piece are trimmed.
    EXPECT_EQ(SplitString(QStringLiteral(";a;;b;"), QLatin1Char(';'), false), (QStringList{"", "a", "", "b", ""}));
    EXPECT_EQ(SplitString(QStringLiteral(" a ; b "), QLatin1Char(';'), true), (QStringList{"a", "b"}));
    // An empty string yields one empty piece but a null one yields an empty list. QString's ==
    // treats the two as equal, so a caller can tell them apart only with isNull.
    EXPECT_EQ(SplitString(QStringLiteral(""), QLatin1Char(';'), false), QStringList{""});
    EXPECT_TRUE(SplitString(QString(), QLatin1Char(';'), false).isEmpty());
    // This variant drops empty pieces, where SplitString without its flag keeps them.
    EXPECT_EQ(SplitWString(u";a;;b;", QLatin1Char(';')), (QStringList{"a", "b"}));
    EXPECT_EQ(JoinStrings(QStringLiteral(", "), {"a", "b", "c"}), QStringLiteral("a, b, c"));
    EXPECT_EQ(JoinStrings(QString(), {"a", "b"}), QStringLiteral("ab"));
    // Only spaces at the end go; the leading tab and space remain.
    EXPECT_EQ(TrimSpaces(QStringLiteral("\t a  ")), QStringLiteral("\t a"));
    EXPECT_EQ(TrimSpaces(QStringLiteral("   ")), QString());
    // The second argument is a set of single characters, not a substring to look for.
    EXPECT_EQ(RemoveChars(QStringLiteral("1.2-3 4"), QStringLiteral(".- ")), QStringLiteral("1234"));
}

TEST(StringUtils, PrefixAndCaseInsensitiveSearch)
{
    // The last argument set to true ignores case. An empty prefix matches any text, and a prefix
    // longer than the text is simply no match.
    EXPECT_FALSE(StartsWith(QStringLiteral("Dicom"), QStringLiteral("DIC"), false));
    EXPECT_TRUE(StartsWith(QStringLiteral("Dicom"), QStringLiteral("DIC"), true));
    EXPECT_TRUE(StartsWith(QStringLiteral("x"), QString(), false));
    EXPECT_FALSE(StartsWith(QStringLiteral("Di"), QStringLiteral("Dicom"), true));

    // The position is that of the first match, or -1. "aab" checks that a failed try at 0 is
    // resumed at 1, not after the characters already compared. An empty pattern is never found,
    // unlike the empty prefix above.
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        qint64 pos;
    } cases[] = {
        {u"xAbAB", u"ab", 1}, {u"ab", u"abc", -1}, {u"", u"a", -1},
        {u"abc", u"", -1},    {u"aab", u"AB", 1},  {u"Müller", u"MÜL", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindNoCase(c.text, c.pattern), c.pos) << QString::fromUtf16(c.text).toStdString();
}

TEST(StringUtils, LeadingInt)
{
    // Blanks and a sign may come first, and reading ends at the first character that is not a
    // digit. Out-of-range numbers stop at the limits of int instead of wrapping. No digits gives
    // 0, which callers cannot tell from a real zero.
    const struct {
        const char16_t* text;
        int value;
    } cases[] = {
        {u"42abc", 42},
        {u"  -12x", -12},
        {u"+7", 7},
        {u"abc", 0},
        {u"", 0},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingInt(c.text), c.value) << QString::fromUtf16(c.text).toStdString();
}

TEST(StringUtils, HexAndColours)
{
    // The text is hexadecimal with or without "0x", so "0010" is 16. "12345" does not fit into 16
    // bits and gives the largest value, not its low digits.
    const struct {
        const char16_t* text;
        quint16 value;
    } hex[] = {{u"7FE0", 0x7FE0}, {u"0x0010", 16},    {u"0010", 16}, {u"0Xff", 0xFF},
               {u"zz", 0},        {u"12345", 0xFFFF}, {u"", 0}};
    for (const auto& c : hex)
        EXPECT_EQ(ParseHexWord(c.text), c.value) << QString::fromUtf16(c.text).toStdString();

    // HTML writes red first while COLORREF keeps red in the lowest byte, so "#FF8000" turns into
    // 0x000080FF. The digits are read as one number, which makes "#FFF" equal to 000FFF.
    const struct {
        const char16_t* html;
        COLORREF color; // 0x00BBGGRR
    } colours[] = {
        {u"#FF8000", 0x000080FF},
        {u"#ff8000", 0x000080FF},
        {u"#FFF", 0x00FF0F00}, // no short form: red 0, green 0x0F, blue 0xFF
        {u"", 0},
        {u"#GG0000", 0},
    };
    for (const auto& c : colours) {
        // A starting value other than black proves that the rows expecting 0 were really written.
        COLORREF color = 0x12345678;
        ColorFromHtml(c.html, color);
        EXPECT_EQ(color, c.color) << QString::fromUtf16(c.html).toStdString();
    }
    EXPECT_EQ(ColorToHtml(0x000080FF), QStringLiteral("#FF8000"));
    // A byte always takes two digits, so the leading zero stays.
    EXPECT_EQ(ByteToHex(0x0A), QStringLiteral("0A"));
    EXPECT_EQ(HexDigit(15), QLatin1Char('F'));
    // A value past 15 has no digit and gives the null character.
    EXPECT_EQ(HexDigit(16), QChar(0));
}

TEST(StringUtils, AlphanumericPatternExcludesBar)
{
    const QRegularExpression re = MakeAlphanumericRegex();
    // A match may lie anywhere in the text, so its length is compared with the whole: "a|b" does
    // contain a match, but only of "a".
    const auto whole = [&](const QString& s) {
        const QRegularExpressionMatch m = re.match(s);
        return m.hasMatch() && m.capturedLength() == s.size();
    };
    EXPECT_TRUE(whole(QStringLiteral("Abc123")));
    EXPECT_FALSE(whole(QStringLiteral("a|b")));
    // Inside a character class a bar is a literal, so writing one between the ranges would make
    // the pattern accept it.
    EXPECT_FALSE(re.match(QStringLiteral("|")).hasMatch());
    EXPECT_FALSE(re.match(QStringLiteral("-_ ")).hasMatch());
}

TEST(StringUtils, FormatString)
{
    // "%s" takes QString, std::string, plain literals and QChar alike, and the Windows size
    // prefixes "I64" and "I" are understood. 2.25 lies exactly halfway between two one-digit
    // results and rounds to the even one, 2.2. When the arguments do not fit, the whole format
    // comes back: in the last row not even "one" is inserted.
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {FormatString(u"%d%% complete", 42), QStringLiteral("42% complete")},
        {FormatString(u"[%u/%u]", 3u, 10u), QStringLiteral("[3/10]")},
        {FormatString(u"No DICOM images found in %s", QStringLiteral("/média/x")),
         QStringLiteral("No DICOM images found in /média/x")},
        {FormatString(u"%s-%s-%s", std::string("a"), "b", QChar(u'c')), QStringLiteral("a-b-c")},
        {FormatString(u"%c%c", QChar(0x00E9), 'x'), QStringLiteral("\u00e9x")},
        {FormatString(u"%I64d bytes", qint64(5000000000)), QStringLiteral("5000000000 bytes")},
        {FormatString(u"%Iu", std::size_t(7)), QStringLiteral("7")},
        {FormatString(u"%ls|%S", QStringLiteral("w"), QStringLiteral("v")), QStringLiteral("w|v")},
        {FormatString(u"%.1f MB/s", 2.25), QStringLiteral("2.2 MB/s")},
        {FormatString(u"%04u-%s", 7u, QStringLiteral("crl")), QStringLiteral("0007-crl")},
        {FormatString(u"%s_%05d%s", QStringLiteral("/out/a"), 2, QStringLiteral(".jpg")),
         QStringLiteral("/out/a_00002.jpg")},
        {FormatString(u"%5s|%-3d|", QStringLiteral("ab"), 1), QStringLiteral("   ab|1  |")},
        // Directives that do not fit their arguments: the text as it stands.
        {FormatString(u"%d items", QStringLiteral("x")), QStringLiteral("%d items")},
        {FormatString(u"%s and %s", QStringLiteral("one")), QStringLiteral("%s and %s")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(StringUtils, EncodingConversions)
{
    // Three characters, the last needing three UTF-8 bytes.
    const QString euro = QStringLiteral("ab") + QChar(0x20AC);
    // 65001 is the Windows code page number for UTF-8. The three characters need 1 + 1 + 3 = 5
    // bytes, so a buffer sized by the character count would be too short.
    EXPECT_EQ(WideToMultiByteBuffer(euro.constData(), euro.size(), 65001), std::string("ab\xE2\x82\xAC"));
    // A zero character ends the text even though the length passed covers all five characters.
    const QString withZero = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    EXPECT_EQ(WideToMultiByteBuffer(withZero.constData(), withZero.size(), 0), "ab");
    // A null pointer gives an empty result whatever length comes with it.
    EXPECT_EQ(WideToMultiByteBuffer(nullptr, 5, 0), "");
    // The same rule in the other direction: three of the seven bytes are used.
    EXPECT_EQ(AnsiToWideBuffer("abc\0def", 7), QStringLiteral("abc"));
    EXPECT_EQ(StringToWString("caf\xC3\xA9"), QStringLiteral("café"));
    // 28591 is Latin-1, where the accented letter is a single byte instead of the two it takes in
    // UTF-8.
    EXPECT_EQ(WStringToString(QStringLiteral("café"), 28591), std::string("caf\xE9"));
    EXPECT_EQ(ToUtf8(QStringLiteral("é")), "\xC3\xA9");
    // The length counts bytes: two for the letter, one space and 0xFF, which cannot occur in UTF-8
    // and becomes the replacement character.
    EXPECT_EQ(FromUtf8("\xC3\xA9 \xFF", 4), QStringLiteral("é ") + QChar(QChar::ReplacementCharacter));
    EXPECT_EQ(ToUtf8(QString(QChar(0xD800))), "\xEF\xBF\xBD"); // unpaired surrogate
}

TEST(StringUtils, GuidText)
{
    // The input has braces and capitals so that the check shows both are gone from the result.
    const QUuid guid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    EXPECT_EQ(GuidToString(guid), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
}
