/*
 * Keeps the list of favourite tags free of duplicates and marks it modified when it really
 * changes.
 */
#include "settings/FavoriteTags.h"

#include <algorithm>

namespace settings {

bool FavoriteTags::Contains(std::uint16_t group, std::uint16_t element) const
{
    const TagKey key{group, element};
    return std::find(tags.begin(), tags.end(), key) != tags.end();
}

bool FavoriteTags::Add(std::uint16_t group, std::uint16_t element)
{
    // A repeated tag leaves the list and modified untouched.
    if (Contains(group, element))
        return false;
    tags.push_back(TagKey{group, element});
    modified = true;
    return true;
}

bool FavoriteTags::Remove(std::uint16_t group, std::uint16_t element)
{
    // Removing one entry is enough, because Add refuses duplicates.
    const auto it = std::find(tags.begin(), tags.end(), TagKey{group, element});
    if (it == tags.end())
        return false;
    // Erasing keeps the order of the remaining tags.
    tags.erase(it);
    modified = true;
    return true;
}

} // namespace settings
