#pragma once
// Window records shared by the image objects and the 8-bit window rule used for
// colour DICOM images and ordinary pictures.
#include <cstdint>
#include <optional>

// Window in the units of the modality-transformed pixel values.
struct WindowLevel {
    std::optional<std::int32_t> center;
    std::optional<std::int32_t> width;

    bool operator==(const WindowLevel&) const = default;
};

enum WindowMode : std::int32_t {
    WindowModeFile = 0,        // the file window (or the per-frame one)
    WindowModeFullDynamic = 1, // minimum to maximum pixel value
    WindowModeExplicit = 2,    // a window that differs from the file window
    WindowModeNone = 3,        // nothing chosen yet
};

// One item of the Sequence of Ultrasound Regions.
struct UltrasoundRegion {
    std::uint32_t spatialFormat = 0;
    std::uint32_t dataType = 0;
    std::uint32_t minX0 = 0;
    std::uint32_t minY0 = 0;
    std::uint32_t maxX1 = 0;
    std::uint32_t maxY1 = 0;
    std::uint32_t unitsX = 0; // DICOM unit codes: 3 cm, 4 s, 7 cm/s, ...
    std::uint32_t unitsY = 0;
    double deltaX = 1.0; // physical units per pixel
    double deltaY = 1.0;

    bool operator==(const UltrasoundRegion&) const = default;
};

// Linear VOI function on an 8-bit range. Width 1 has no middle band; the
// window (128, 256) maps every byte to itself.
inline std::uint8_t ApplyWindowLevel8(std::uint8_t value, double center, double width)
{
    const double half = (width - 1.0) * 0.5;
    const double mid = center - 0.5;
    if (value <= mid - half)
        return 0;
    if (value > half + mid)
        return 255;
    // ((value − mid) / (width − 1) + 0.5) × 255, arranged so that the window
    // (128, 256) is exact in floating point.
    return static_cast<std::uint8_t>((value - mid) * 255.0 / (width - 1.0) + 127.5);
}

// Lookup table of ApplyWindowLevel8 for one window, for whole pictures.
void MakeWindowLevelTable8(double center, double width, std::uint8_t table[256]);
