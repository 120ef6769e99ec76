/*
 * Keeps cine choices as plain fields whose setters raise the inherited modified flag without
 * checking ranges, so a frame rate of 0 is stored as given.
 */
#pragma once
// Cine playback options.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <cstdint>

namespace settings {

class Animation : public Base
{
public:
    QV_SETTING(std::int32_t, target, SetTarget, TargetSeries)
    QV_SETTING(std::uint32_t, framePerSecond, SetFramePerSecond, 15)
    QV_SETTING(bool, showAllFrame, SetShowAllFrame, true)
    QV_SETTING(bool, loop, SetLoop, true)
    QV_SETTING(bool, reverse, SetReverse, false)
};

} // namespace settings
