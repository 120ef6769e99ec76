#pragma once
// Named window/level presets and the window a newly shown image starts with.

#include "settings/Base.h"
#include "settings/OwnedList.h"

#include <QString>

#include <cstdint>

namespace settings {

struct WindowLevelPreset {
    QString name;
    std::int32_t width = 1;
    std::int32_t center = 0;

    bool operator==(const WindowLevelPreset&) const = default;
};

class CustomWindowLevels : public Base
{
public:
    enum WindowLevelMode : std::int32_t { ModeDefault = 0, ModeFullDynamic = 1, ModeCustom = 2 };

    void RemoveAll();
    void Append(const WindowLevelPreset& preset);
    // Index of the first preset whose name equals name with only a-z folded to
    // A-Z; -1 when none.
    std::int64_t FindPreset(const QString& name) const;

    OwnedList<WindowLevelPreset> presets;
    QV_SETTING(std::int32_t, defaultWL, SetDefaultWL, ModeDefault)
    QV_SETTING(WindowLevelPreset, customWindow, SetCustomWindow, WindowLevelPreset{})
};

} // namespace settings
