/*
 * Clears, extends and searches the list of named window presets.
 */
#include "settings/CustomWindowLevels.h"

namespace settings {

void CustomWindowLevels::RemoveAll()
{
    presets.clear();
}

// Stores its own heap copy, so later changes to the caller's preset do not reach the list.
void CustomWindowLevels::Append(const WindowLevelPreset& preset)
{
    presets.push_back(std::make_unique<WindowLevelPreset>(preset));
}

std::int64_t CustomWindowLevels::FindPreset(const QString& name) const
{
    // "Lung" matches "LUNG", but an accented letter matches only itself.
    auto upper = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u;
    };
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const QString& n = presets[i]->name;
        // Equal lengths are required before name[k] may be indexed below.
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (qsizetype k = 0; k < n.size() && same; ++k)
            same = upper(n[k]) == upper(name[k]);
        if (same)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

} // namespace settings
