#pragma once
// Font descriptions with the numeric fields the settings files store: heights
// in device pixels (negative = character height, positive = cell height),
// weights 400/700, the overlay's size in twips.
#include <QFont>
#include <QString>

#include <cstdint>

struct LogFont {
    std::int32_t height = 0;
    std::int32_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint8_t charSet = 0;
    std::uint8_t pitchAndFamily = 0;
    QString faceName;
};

// The overlay settings' character format, as far as fonts are made from it.
struct OverlayFontFormat {
    int twips = 220;           // character height, 1/1440 inch
    std::uint32_t effects = 0; // 1 bold, 2 italic, 4 underline, 8 strike-out
    std::uint8_t charSet = 0;
    std::uint8_t pitchAndFamily = 0;
    QString faceName = QStringLiteral("Consolas");
};

// a * b / c with a 64-bit intermediate, rounded to the nearest integer (halves
// away from zero); -1 when c is 0.
int MulDivRound(int a, int b, int c);

// The font of information boxes, overlay text, image numbers, icon captions
// and spine labels. points -1 takes the format's size; the height is
// -(points * scale) / 72 inch at ppiY, so a negative points value gives a
// positive (cell) height.
void MakeOverlayLogFont(LogFont& out, int points, double scale, int ppiY, const OverlayFontFormat& format);

// The monospaced face the dependency script installs; the overlay's reference
// pictures are drawn with it.
inline constexpr const char* kPreferredFixedPitchFace = "DejaVu Sans Mono";

// The family used when a monospaced face is asked for that the machine lacks:
// fixed pitch by the font database, the same for the whole process whatever
// else is installed.
QString FixedPitchFallbackFamily();

// A QFont for a LogFont at the device it was made for: pixel sizes, weight,
// effects. A face the machine lacks falls back to a face of the same pitch
// (the default overlay face is monospaced).
QFont FontFromLogFont(const LogFont& font);
