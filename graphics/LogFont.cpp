#include "graphics/LogFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

int MulDivRound(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const long long num = static_cast<long long>(a) * b;
    const long long den = c;
    const bool negative = (num < 0) != (den < 0);
    const long long an = std::llabs(num);
    const long long ad = std::llabs(den);
    long long q = (an + ad / 2) / ad;
    if (negative)
        q = -q;
    return static_cast<int>(q);
}

void MakeOverlayLogFont(LogFont& out, int points, double scale, int ppiY, const OverlayFontFormat& format)
{
    out = LogFont{};
    if (points == -1)
        points = static_cast<int>(format.twips * 0.05);
    // The scale has no upper bound; keep the hundredths of a point inside an
    // int (absurd sizes saturate instead of overflowing).
    const double hundredths = std::clamp(points * scale * 100.0, -1.0e8, 1.0e8);
    out.height = -MulDivRound(static_cast<int>(hundredths), ppiY, 7200);
    out.faceName = format.faceName;
    out.charSet = format.charSet;
    out.pitchAndFamily = format.pitchAndFamily;
    out.weight = (format.effects & 1u) ? 700 : 400;
    out.italic = (format.effects & 2u) ? 1 : 0;
    out.underline = (format.effects & 4u) ? 1 : 0;
    out.strikeOut = (format.effects & 8u) ? 1 : 0;
}

namespace {

bool WantsFixedPitch(const LogFont& font)
{
    constexpr int kFixedPitch = 1;
    constexpr int kFamilyModern = 0x30;
    if ((font.pitchAndFamily & 0x03) == kFixedPitch || (font.pitchAndFamily & 0xF0) == kFamilyModern)
        return true;
    static const QStringList monospaced = {QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                                           QStringLiteral("Courier"), QStringLiteral("Lucida Console")};
    return monospaced.contains(font.faceName, Qt::CaseInsensitive);
}

} // namespace

// The face that stands in for a monospaced face the machine lacks. fontconfig's
// "monospace" alias follows whatever fonts happen to be installed (and may
// land on a face that is not fixed pitch at all), so the overlay would change
// its look, and its columns of values stop lining up, when an unrelated
// package brings fonts. The choice is made once per process: the face the
// dependency script installs, else the first installed fixed-pitch family in
// name order, and only then the system's fixed font.
QString FixedPitchFallbackFamily()
{
    static const QString family = [] {
        const QString preferred = QString::fromLatin1(kPreferredFixedPitchFace);
        if (QFontDatabase::hasFamily(preferred) && QFontDatabase::isFixedPitch(preferred))
            return preferred;
        QStringList families = QFontDatabase::families();
        families.sort(Qt::CaseInsensitive);
        for (const QString& candidate : families) {
            // Families Qt made up for substitutions are private ("."-named).
            if (!candidate.startsWith(QLatin1Char('.')) && QFontDatabase::isFixedPitch(candidate))
                return candidate;
        }
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

namespace {

// Faces are resolved once per name: the font database is asked on every
// overlay pass otherwise.
QString ResolveFamily(const LogFont& font)
{
    static std::mutex mutex;
    static QHash<QString, QString> cache;
    const QString key = font.faceName + QLatin1Char('|') + QString::number(font.pitchAndFamily);
    std::lock_guard lock(mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QString family = font.faceName;
    if (family.isEmpty() || !QFontDatabase::hasFamily(family)) {
        if (WantsFixedPitch(font))
            family = FixedPitchFallbackFamily();
        else if (family.isEmpty())
            family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    cache.insert(key, family);
    return family;
}

} // namespace

QFont FontFromLogFont(const LogFont& font)
{
    QFont f(ResolveFamily(font));
    if (WantsFixedPitch(font))
        f.setStyleHint(QFont::TypeWriter);
    f.setWeight(font.weight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(font.italic != 0);
    f.setUnderline(font.underline != 0);
    f.setStrikeOut(font.strikeOut != 0);

    // Height 0 asks for the device's default size.
    const int height = font.height == 0 ? -12 : font.height;
    if (height < 0) {
        f.setPixelSize(std::max(1, -height));
    } else {
        // A positive height is the cell height (ascent + descent).
        f.setPixelSize(std::max(1, height));
        const qreal cell = QFontMetricsF(f).height();
        if (cell > 0.0)
            f.setPixelSize(std::max(1, static_cast<int>(std::lround(height * static_cast<qreal>(height) / cell))));
    }
    return f;
}
