/*
 * Pins down how text from a settings file turns into values and back: booleans, integers, hex
 * numbers, floats and words from a table. Most tests walk a table of inputs and print the input on
 * a mismatch. Malformed text never counts as an error here; it gives zero, false or a fallback.
 */
#include "settings/SettingsValues.h"

#include <gtest/gtest.h>

using namespace settings;

// Letter case is ignored, but spaces are not trimmed and other usual spellings such as "1" or
// "yes" count as false.
TEST(SettingsValues, ParseBoolIsTrueOnlyForTheWordTrue)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"true", true},   {"TRUE", true}, {"True", true}, {"yes", false},  {" true", false},
                 {"true ", false}, {"1", false},   {"", false},    {"false", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseBool(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(SettingsValues, IntegerParsing)
{
    // Parsing stops at the first non-digit. Out of range, the signed result clamps, while the
    // unsigned one keeps the low 32 bits: 99999999999 gives 2147483647 and 1215752191, and -7
    // gives 4294967296 - 7.
    const struct {
        const char* text;
        std::int32_t asInt;
        std::uint32_t asUnsigned;
    } cases[] = {
        {"42", 42, 42},
        {"  -7x", -7, 4294967289u},
        {"+15", 15, 15},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-1", -1, 4294967295u},
        {"99999999999", 2147483647, static_cast<std::uint32_t>(99999999999ll)},
        {"-99999999999", -2147483647 - 1, static_cast<std::uint32_t>(-99999999999ll)},
        {"70000", 70000, 70000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt(QString::fromLatin1(c.text)), c.asInt) << c.text;
        EXPECT_EQ(ParseUnsigned(QString::fromLatin1(c.text)), c.asUnsigned) << c.text;
    }
    // Too large a number clamps to the maximum, while the smallest 64-bit value is still read
    // exactly.
    EXPECT_EQ(ParseInt64(QStringLiteral("99999999999999999999")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ParseInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
}

TEST(SettingsValues, HexParsingFollowsTheCLibrary)
{
    // As with strtol in base 16, blanks, a sign and "0x" may lead, and reading ends at the first
    // other character: "12g4" gives 0x12, and "0xg" only its zero.
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {{"0010", 0x10}, {"00e1", 0xE1}, {"00E1", 0xE1}, {"0x0010", 0x10}, {"  0X1f", 0x1F}, {"xyz", 0},
                 {"", 0},        {"-10", -16},   {"12g4", 0x12}, {"0xg", 0},       {"FFFE", 0xFFFE}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseHex(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(SettingsValues, FloatParsingIgnoresTheProcessLocale)
{
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing; the parse must not care either way
    // German uses a decimal comma, so a locale-bound parse would stop at the point and give 0.
    EXPECT_FLOAT_EQ(ParseFloat(QStringLiteral("0.333")), 0.333f);
    EXPECT_FLOAT_EQ(ParseFloat(QStringLiteral(" 2.5mm")), 2.5f);
    EXPECT_FLOAT_EQ(ParseFloat(QStringLiteral("1e1")), 10.0f);
    EXPECT_FLOAT_EQ(ParseFloat(QStringLiteral("abc")), 0.0f);
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(FormatFixed2(0.333), QStringLiteral("0.33"));
    EXPECT_EQ(FormatFixed2(2.5), QStringLiteral("2.50"));
}

TEST(SettingsValues, Words)
{
    EXPECT_EQ(ReadWord(QStringLiteral(" Study "), kTargetWords, 1), 2);
    EXPECT_EQ(ReadWord(QStringLiteral("frames"), kTargetWords, 1), 1);
    // The leading space defeats the exact match, so the fallback 7 comes back and not 3.
    EXPECT_EQ(ReadWordExact(QStringLiteral(" both"), {{"both", 3}, {"none", 0}}, 7), 7);
    // No word belongs to 9, so the fallback word is written.
    EXPECT_EQ(WriteWord(9, kTargetWords, "all"), QStringLiteral("all"));
    EXPECT_EQ(WriteWord(3, kTargetWords, "all"), QStringLiteral("patient"));
}
