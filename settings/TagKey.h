#pragma once
// A DICOM attribute tag as the settings keep it (group and element). Code
// that talks to DCMTK turns it into a DcmTagKey at its own boundary, so this
// header stays free of the toolkit.

#include <cstdint>

namespace settings {

struct TagKey {
    std::uint16_t group = 0;
    std::uint16_t element = 0;

    constexpr TagKey() = default;
    constexpr TagKey(std::uint16_t group, std::uint16_t element) : group(group), element(element) {}
    // A toolkit key (DcmTagKey) converts as it is, so code that speaks DCMTK
    // hands its keys over directly while this header stays free of it.
    template <class Key>
    requires requires(const Key& key)
    {
        key.getGroup();
        key.getElement();
    }
    constexpr TagKey(const Key& key) : group(key.getGroup()), element(key.getElement()) {}

    constexpr std::uint32_t Combined() const { return (std::uint32_t(group) << 16) | element; }
    bool operator==(const TagKey&) const = default;
};

} // namespace settings
