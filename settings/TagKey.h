#pragma once
// A DICOM attribute tag as the settings keep it (group and element). Code
// that talks to DCMTK turns it into a DcmTagKey at its own boundary, so this
// header stays free of the toolkit.

#include <cstdint>

namespace settings {

struct TagKey {
    std::uint16_t group = 0;
    std::uint16_t element = 0;

    constexpr std::uint32_t Combined() const { return (std::uint32_t(group) << 16) | element; }
    bool operator==(const TagKey&) const = default;
};

} // namespace settings
