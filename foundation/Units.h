#pragma once
// Small value formatters and lookup tables: measured lengths in the user's
// unit, byte counts, version numbers, colour-map kinds and the picture
// formats of the export code.

#include <QString>

#include <array>
#include <cstdint>

// A measured value to be shown in a display unit.
struct LengthValue {
    enum Unit : std::int32_t { Millimetres = 0, Centimetres = 1, Inches = 2, Pixels = 3, Plain = 4 };

    double value = 0.0; // mm (mm² for areas) for the length units
    std::int32_t unit = Millimetres;
    std::uint16_t exponent = 1; // 1 lengths, 2 areas
    std::int16_t decimals = 2;  // 1, 3 and 4 are honoured; anything else shows 2

    // Value in the unit with its decimals and " mm", " cm", " in" or " px".
    QString Format() const;
    // Value in the unit with its decimals, no unit text.
    QString FormatNumber() const;
};

// 2 (inches) for a locale that measures in US units, else 0 (millimetres).
std::int32_t GetDefaultLengthUnit();

// "0 B" .. "1023 B", "1.0 KB", "1.5 MB", ... "1.0 TB"; from 1024 TB the
// full count with " bytes".
QString FormatFileSize(std::uint64_t bytes);
// "<number> <B|KB|MB|GB>" (units case-sensitive); anything else gives 0.
std::uint64_t ParseFileSize(const QString& text);

struct VersionNumber {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
    bool operator==(const VersionNumber&) const = default;
};

// "major.minor.build.revision"; a field is read only when a '.' follows it,
// the revision is the rest after the third '.'.
VersionNumber ParseVersion(const QString& text);
// The four fields joined by ".".
QString FormatVersion(const VersionNumber& version);
// "major.minor[.build] (Build revision)"; the build only when not 0.
QString FormatVersionBuild(const VersionNumber& version);

// Colour-map menu kind (1 Autumn .. 22 Deepgreen) to the OpenCV colour-map
// number for cv::applyColorMap; any other kind gives 2 (Jet).
int ColorMapToOpenCv(int kind);

struct ImageFormatInfo {
    int id;
    const char16_t* caption;   // for file dialogs
    const char16_t* extension; // with its dot
    const char* mimeType;
};

// BMP, GIF, JPG, PNG, TIF, WMF EMF (ids 1..6), in this order. Format 6 is
// written as an enhanced metafile, so its files end in ".emf" (readers go by
// the name); its id and the settings word "wmf" stay.
extern const std::array<ImageFormatInfo, 6> ImageFormatTable;

// The extension of the format with that id, or empty text.
QString GetImageFormatExtension(int id);
