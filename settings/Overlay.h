#pragma once
// Switches and style of the standard overlay texts.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

namespace settings {

class Overlay : public Base
{
public:
    Overlay()
    {
        font.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE;
        font.yHeight = 220; // 11 points
        font.crTextColor = MakeColor(255, 255, 255);
        font.SetFaceName(QStringLiteral("Consolas"));
    }

    QV_SETTING(CharFormat, font, SetFont, CharFormat{})
    QV_SETTING(bool, show, SetShow, true)
    QV_SETTING(bool, showPatientData, SetShowPatientData, true)
};

} // namespace settings
