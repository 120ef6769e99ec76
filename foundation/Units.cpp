/*
 * Turns stored numbers into display text and reads sizes and versions back from text. A length
 * stays in millimetres until it is shown: Format and FormatNumber both pass it through
 * ConvertedValue and then FormatDecimals, and differ only in the unit text. The parsers report no
 * error; a missing size or version field simply gives 0. Nothing here keeps changing state, so the
 * order of calls does not matter.
 */
#include "foundation/Units.h"

#include "foundation/StringUtils.h"

#include <fmt/format.h>

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace {

double ConvertedValue(const LengthValue& v)
{
    switch (v.unit) {
    case LengthValue::Centimetres:
        return v.value / double(std::pow(10.0f, float(v.exponent)));
    case LengthValue::Inches:
        return v.value / double(std::pow(10.0f, float(v.exponent))) * std::pow(0.3937007784843445, v.exponent);
    default:
        return v.value;
    }
}

QString FormatDecimals(double value, int decimals)
{
    const int places = decimals == 1 || decimals == 3 || decimals == 4 ? decimals : 2;
    // The inner braces take the number of places from the second argument, so 3.14159 with 3
    // places gives "3.142".
    std::string text = fmt::format("{:.{}f}", value, places);
    // A small negative value rounds to "-0.00": the sign of a zero is noise.
    if (text.front() == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    return QString::fromStdString(text);
}

} // namespace

QString LengthValue::Format() const
{
    static const char16_t* const kSuffix[] = {u" mm", u" cm", u" in", u" px"};
    QString text = FormatDecimals(ConvertedValue(*this), decimals);
    // The bounds guard the array index: Plain (4) and unknown units get no suffix.
    if (unit >= 0 && unit <= 3)
        text += QString::fromUtf16(kSuffix[unit]);
    return text;
}

QString LengthValue::FormatNumber() const
{
    return FormatDecimals(ConvertedValue(*this), decimals);
}

std::int32_t GetDefaultLengthUnit()
{
    // Only the US system selects inches; a locale with the UK imperial system gets millimetres.
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? LengthValue::Inches
                                                                              : LengthValue::Millimetres;
}

QString FormatFileSize(std::uint64_t bytes)
{
    double x = double(bytes);
    if (x / 1024 < 1)
        return QString::fromStdString(fmt::format("{} B", bytes));
    // The largest unit that leaves less than 1024 of it.
    for (const char* unit : {"KB", "MB", "GB", "TB"}) {
        // For 1536 bytes the first pass makes x 1.5, which is below 1024, so the text is "1.5 KB".
        // A count that is still too large after TB leaves the loop.
        x /= 1024;
        if (x / 1024 < 1)
            return QString::fromStdString(fmt::format("{:.1f} {}", x, unit));
    }
    return QString::fromStdString(fmt::format("{} bytes", bytes));
}

std::uint64_t ParseFileSize(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return 0;
    const std::string number = pieces[0].toStdString();
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // Text without a leading number, an infinity, a NaN or a negative number counts as 0, which
    // keeps the cast at the end within range.
    if (end == number.c_str() || !std::isfinite(value) || value < 0)
        value = 0;
    // An unknown unit leaves the factor at 0 and so makes the whole result 0. "1.5 MB" gives 1.5 *
    // 1048576 = 1572864.
    double factor = 0;
    const QString& unit = pieces[1];
    if (unit == QLatin1String("B"))
        factor = 1;
    else if (unit == QLatin1String("KB"))
        factor = 1024.0;
    else if (unit == QLatin1String("MB"))
        factor = 1024.0 * 1024.0;
    else if (unit == QLatin1String("GB"))
        factor = 1024.0 * 1024.0 * 1024.0;
    const double product = value * factor;
    // As a double this limit is 2^64, one above the largest result. Converting such a value to an
    // integer is undefined, so it is capped first.
    if (product >= 18446744073709551615.0)
        return UINT64_MAX;
    return std::uint64_t(product);
}

VersionNumber ParseVersion(const QString& text)
{
    VersionNumber version;
    std::uint16_t* fields[3] = {&version.major, &version.minor, &version.build};
    qsizetype start = 0;
    for (int f = 0; f < 3; ++f) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), start);
        if (dot < 0)
            return version;
        *fields[f] = std::uint16_t(LeadingInt(QStringView(text).mid(start, dot - start)));
        start = dot + 1;
        if (start >= text.size())
            return version;
    }
    version.revision = std::uint16_t(LeadingInt(QStringView(text).mid(start)));
    return version;
}

QString FormatVersion(const VersionNumber& v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v.major).arg(v.minor).arg(v.build).arg(v.revision);
}

QString FormatVersionBuild(const VersionNumber& v)
{
    QString text = QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
    if (v.build != 0)
        text += QStringLiteral(".%1").arg(v.build);
    return text + QStringLiteral(" (Build %1)").arg(v.revision);
}

int ColorMapToOpenCv(int kind)
{
    return (kind >= 1 && kind <= 22) ? kind - 1 : 2;
}

const std::array<ImageFormatInfo, 6> ImageFormatTable = {{
    {1, u"BMP files", u".bmp", "image/bmp"},
    {2, u"GIF files", u".gif", "image/gif"},
    {3, u"JPG files", u".jpg", "image/jpeg"},
    {4, u"PNG files", u".png", "image/png"},
    {5, u"TIF files", u".tif", "image/tiff"},
    {6, u"WMF EMF files", u".emf", "image/x-wmf"},
}};

QString GetImageFormatExtension(int id)
{
    // The search compares ids instead of indexing, because ids start at 1 and array positions at
    // 0.
    for (const ImageFormatInfo& info : ImageFormatTable)
        if (info.id == id)
            return QString::fromUtf16(info.extension);
    return QString();
}
