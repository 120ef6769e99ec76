#pragma once
// Value encodings shared by every settings section: how flags, numbers,
// enumeration words and colours are read from and written to attribute text,
// and the small enumerations several sections share.

#include "foundation/StringUtils.h" // COLORREF, ColorFromHtml, ColorToHtml

#include <QString>

#include <cstdint>
#include <initializer_list>

namespace settings {

constexpr COLORREF MakeColor(unsigned red, unsigned green, unsigned blue)
{
    return (red & 0xFFu) | ((green & 0xFFu) << 8) | ((blue & 0xFFu) << 16);
}
constexpr unsigned ColorRed(COLORREF c)
{
    return c & 0xFFu;
}
constexpr unsigned ColorGreen(COLORREF c)
{
    return (c >> 8) & 0xFFu;
}
constexpr unsigned ColorBlue(COLORREF c)
{
    return (c >> 16) & 0xFFu;
}

// true exactly when the text equals "true" ignoring case.
bool ParseBool(const QString& text);
QString BoolToString(bool value);
// Leading white space and one sign, decimal digits up to the first other
// character; no digits gives 0; out of range gives the nearest limit.
std::int32_t ParseInt(const QString& text);
// Decimal text parsed as a 64-bit signed value (clamped to that range).
std::int64_t ParseInt64(const QString& text);
// Low 32 bits of ParseInt64 ("-1" gives 4294967295).
std::uint32_t ParseUnsigned(const QString& text);
// C-library decimal floating syntax, narrowed to float; no number gives 0.
float ParseFloat(const QString& text);
// Base-16 in the manner of wcstol: leading blanks, a sign and "0x" accepted,
// stops at the first non-hexadecimal digit, no digits gives 0, clamped to the
// 32-bit signed range.
std::int32_t ParseHex(const QString& text);
// "%.2f"
QString FormatFixed2(double value);

// Colours keep the 0x00BBGGRR layout (red in the low byte) and are written
// "#RRGGBB".
COLORREF ColorFromHtmlText(const QString& text);

// Length units of measured values (millimetres, centimetres, inches).
enum LengthUnit : std::int32_t { UnitMillimeters = 0, UnitCentimeters = 1, UnitInches = 2, UnitPixels = 3 };

// One word of an enumeration as stored in the file.
struct Word {
    const char* text;
    int value;
};
using WordTable = std::initializer_list<Word>;

// Trimmed, compared ignoring case; a word not in the table answers current.
int ReadWord(const QString& text, WordTable table, int current);
// Compared ignoring case without trimming; not found answers fallback.
int ReadWordExact(const QString& text, WordTable table, int fallback);
// The word of value; a value outside the table writes fallbackWord.
QString WriteWord(int value, WordTable table, const char* fallbackWord);

// Scope of a cine run, an export or a print job.
enum TargetScope : std::int32_t {
    TargetImage = 0,
    TargetSeries = 1,
    TargetStudy = 2,
    TargetPatient = 3,
    TargetAll = 4
};
inline constexpr WordTable kTargetWords = {{"image", TargetImage},
                                           {"series", TargetSeries},
                                           {"study", TargetStudy},
                                           {"patient", TargetPatient},
                                           {"all", TargetAll}};

// Which overlay texts go onto exported or printed images.
enum OverlayType : std::int32_t { OverlayAll = 0, OverlayAnonymous = 1, OverlayNone = 2 };
inline constexpr WordTable kOverlayTypeWords = {
    {"all", OverlayAll}, {"anonymous", OverlayAnonymous}, {"none", OverlayNone}};

// Size of exported pictures and videos.
enum OutputSizeMode : std::int32_t { SizeOriginal = 0, SizeCurrent = 1, SizeCustom = 2 };
inline constexpr WordTable kOutputSizeWords = {
    {"original", SizeOriginal}, {"current", SizeCurrent}, {"custom", SizeCustom}};

// Date filter of the download dialog and the local-database view. 18 (custom
// date) and 19 (date range) take their dates from the dialog and are not kept
// across runs.
enum DateFilter : std::int32_t {
    DateAll = 0,
    DateTodayAM,
    DateTodayPM,
    DateToday,
    DateYesterday,
    DateDayBeforeYesterday,
    DateLast2Days,
    DateLast7Days,
    DateLastMonth,
    DateLast3Months,
    DateLast30Minutes,
    DateLast1Hour,
    DateLast2Hours,
    DateLast3Hours,
    DateLast6Hours,
    DateLast8Hours,
    DateLast12Hours,
    DateLast24Hours,
    DateCustom,
    DateRange
};
inline constexpr WordTable kDateFilterWords = {{"allDate", 0},     {"todayAM", 1},        {"todayPM", 2},
                                               {"today", 3},       {"yesterday", 4},      {"dayBeforeYesterday", 5},
                                               {"last2days", 6},   {"last7days", 7},      {"lastMonth", 8},
                                               {"last3Months", 9}, {"last30Minutes", 10}, {"last1Hour", 11},
                                               {"last2Hours", 12}, {"last3Hours", 13},    {"last6Hours", 14},
                                               {"last8Hours", 15}, {"last12Hours", 16},   {"last24Hours", 17}};

// Bit n set: modality n is searched for (bit 0 CR ... bit 19 PX).
using ModalityMask = std::uint32_t;
enum : std::uint32_t {
    ModalityCR = 1u << 0,
    ModalityCT = 1u << 1,
    ModalityMG = 1u << 2,
    ModalityXA = 1u << 3,
    ModalityRF = 1u << 4,
    ModalityNM = 1u << 5,
    ModalityDX = 1u << 6,
    ModalityES = 1u << 7,
    ModalityPT = 1u << 8,
    ModalitySR = 1u << 9,
    ModalitySC = 1u << 10,
    ModalityMR = 1u << 11,
    ModalityAU = 1u << 12,
    ModalityOT = 1u << 13,
    ModalityRG = 1u << 14,
    ModalityDR = 1u << 15,
    ModalityXC = 1u << 16,
    ModalityVL = 1u << 17,
    ModalityUS = 1u << 18,
    ModalityPX = 1u << 19,
    ModalityAll = 0xFFFFFu
};

// Character format of overlay and annotation texts; the numeric fields of
// the rich-text character format the settings historically kept.
inline constexpr std::uint32_t CFM_SIZE = 0x80000000u;
inline constexpr std::uint32_t CFM_COLOR = 0x40000000u;
inline constexpr std::uint32_t CFM_FACE = 0x20000000u;
inline constexpr std::uint32_t CFM_CHARSET = 0x08000000u;

struct CharFormat {
    static constexpr int kMaxFaceLength = 31;

    std::uint32_t cbSize = 116;
    std::uint32_t dwMask = 0;
    std::uint32_t dwEffects = 0;
    std::int32_t yHeight = 0; // twips
    std::int32_t yOffset = 0;
    COLORREF crTextColor = 0;
    std::uint8_t bCharSet = 0;
    std::uint8_t bPitchAndFamily = 0;
    QString szFaceName; // at most kMaxFaceLength characters
    std::uint16_t wWeight = 0;
    std::int16_t sSpacing = 0;
    COLORREF crBackColor = 0;
    std::uint32_t lcid = 0;
    std::uint32_t dwReserved = 0;
    std::int16_t sStyle = 0;
    std::uint16_t wKerning = 0;
    std::uint8_t bUnderlineType = 0;
    std::uint8_t bAnimation = 0;
    std::uint8_t bRevAuthor = 0;
    std::uint8_t bUnderlineColor = 0;

    // Longer names are cut so the face always fits the 32-character field.
    void SetFaceName(const QString& face) { szFaceName = face.left(kMaxFaceLength); }

    bool operator==(const CharFormat&) const = default;
};

} // namespace settings
