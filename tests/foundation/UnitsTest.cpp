/*
 * Runs tables of inputs through the length, file size, version and lookup functions and compares
 * the results with exact expected values. The table rows stream their text or number into the
 * assertion, so a failure names the row. The tests share no state and can run in any order.
 */
#include "foundation/Units.h"

#include <gtest/gtest.h>

TEST(Units, LengthValues)
{
    // Values are in millimetres for the cm and inch rows, and the exponent raises the conversion
    // factor: 100 with exponent 2 in cm is 100 / 10^2 = 1.00. The decimals 0 and 5 both come out
    // as two places.
    const struct {
        double value;
        std::int32_t unit;
        std::uint16_t exponent;
        std::int16_t decimals;
        const char* text;
    } cases[] = {
        {12.5, LengthValue::Millimetres, 1, 2, "12.50 mm"},
        {12.5, LengthValue::Centimetres, 1, 3, "1.250 cm"},
        {12.5, LengthValue::Inches, 1, 4, "0.4921 in"},
        {12.5, LengthValue::Pixels, 1, 1, "12.5 px"},
        {100, LengthValue::Centimetres, 2, 2, "1.00 cm"}, // an area: same suffix
        {100, LengthValue::Inches, 2, 3, "0.155 in"},
        {1, LengthValue::Millimetres, 1, 0, "1.00 mm"},
        {1, LengthValue::Millimetres, 1, 5, "1.00 mm"},
        // Rounded to zero, a negative value loses its sign; one that stays non-zero keeps it.
        {-0.001, LengthValue::Millimetres, 1, 2, "0.00 mm"},
        {-0.004, LengthValue::Centimetres, 1, 1, "0.0 cm"},
        {-0.006, LengthValue::Millimetres, 1, 2, "-0.01 mm"},
        {-12.5, LengthValue::Millimetres, 1, 1, "-12.5 mm"},
    };
    for (const auto& c : cases) {
        const LengthValue v{c.value, c.unit, c.exponent, c.decimals};
        EXPECT_EQ(v.Format(), QString::fromUtf8(c.text)) << c.text;
    }
    // 37.25 is exact in binary, so this is a true tie; it goes to the even digit, not up to 37.3.
    EXPECT_EQ((LengthValue{37.25, LengthValue::Plain, 1, 1}).FormatNumber(), QStringLiteral("37.2"));
    EXPECT_EQ((LengthValue{25.4, LengthValue::Inches, 1, 2}).FormatNumber(), QStringLiteral("1.00"));
}

TEST(Units, FileSizes)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, // rounded only when written
        {1048576, "1.0 MB"},
        {5ULL * 1024 * 1024 * 1024, "5.0 GB"},
        {3ULL << 40, "3.0 TB"},
        {1ULL << 50, "1125899906842624 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;

    // Units match by case and need a number before them; a failed parse returns 0, which looks the
    // same as a size of zero.
    const struct {
        const char* text;
        std::uint64_t bytes;
    } parsed[] = {
        {"1.5 MB", 1572864}, {"10 kb", 0}, {"7 B", 7}, {"2 GB", 2147483648ULL}, {"1.5", 0}, {"abc KB", 0}, {"", 0},
    };
    for (const auto& c : parsed)
        EXPECT_EQ(ParseFileSize(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

TEST(Units, Versions)
{
    // One of the first three numbers counts only when a dot follows it, so "1.2.3" loses its 3
    // while "1." keeps its 1.
    const struct {
        const char* text;
        VersionNumber version;
    } cases[] = {
        {"2026.2.0.5319", {2026, 2, 0, 5319}},
        {"2026.2", {2026, 0, 0, 0}},
        {"1.2.3", {1, 2, 0, 0}},
        {"1.", {1, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"x.y.z.w", {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVersion(QString::fromUtf8(c.text)), c.version) << c.text;
    EXPECT_EQ(FormatVersion({2026, 2, 0, 5319}), QStringLiteral("2026.2.0.5319"));
    EXPECT_EQ(FormatVersionBuild({2026, 2, 0, 5319}), QStringLiteral("2026.2 (Build 5319)"));
    // The third number is written only when it is not zero.
    EXPECT_EQ(FormatVersionBuild({1, 2, 3, 4}), QStringLiteral("1.2.3 (Build 4)"));
}

TEST(Units, LookupTables)
{
    // Kinds 1, 3 and 22 map to one less; the values outside that range fall back to 2.
    const struct {
        int kind;
        int map;
    } maps[] = {{1, 0}, {3, 2}, {22, 21}, {0, 2}, {23, 2}, {-5, 2}};
    for (const auto& c : maps)
        EXPECT_EQ(ColorMapToOpenCv(c.kind), c.map) << c.kind;
    EXPECT_EQ(GetImageFormatExtension(3), QStringLiteral(".jpg"));
    EXPECT_EQ(GetImageFormatExtension(6), QStringLiteral(".emf"));
    EXPECT_EQ(GetImageFormatExtension(7), QString());
    EXPECT_EQ(ImageFormatTable[4].mimeType, std::string("image/tiff"));
}
