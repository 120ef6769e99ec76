#pragma once
// The user's favourite DICOM attributes, in the order they were added; no
// tag appears twice.

#include "settings/Base.h"
#include "settings/TagKey.h"

#include <cstdint>
#include <vector>

namespace settings {

class FavoriteTags : public Base
{
public:
    // Appends the tag unless it is present; only an append sets modified.
    bool Add(std::uint16_t group, std::uint16_t element);
    // Removes the first entry with this tag; false when there is none.
    bool Remove(std::uint16_t group, std::uint16_t element);
    bool Contains(std::uint16_t group, std::uint16_t element) const;

    std::vector<TagKey> tags;
};

} // namespace settings
