/*
 * Holds drawing and measuring choices as public fields that readers use directly, while changes go
 * through setters that also raise the modified flag inherited from Base. A field assigned directly
 * changes silently, which the constructor uses to fill in the text format. Setters store what they
 * are given, so a reader must cope with values outside the enumerations.
 */
#pragma once
// Look and measuring options of measurements and annotations, and of the
// cross-reference lines of split-screen views.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <cstdint>

namespace settings {

class Annotation : public Base
{
public:
    // The field that holds this choice is a plain 32-bit integer, so the compiler does not stop
    // other numbers from reaching it.
    enum InfoBoxVisibility : std::int32_t { InfoBoxHide = 0, InfoBoxShow = 1, InfoBoxShowOnlySelected = 2 };

    // Runs after the default member initializers, so it fills in the empty CharFormat. Assigning
    // the members directly leaves modified false; going through SetTextFormat would make a newly
    // built section look changed.
    Annotation()
    {
        // The mask tells which members of the format count: a member set below without its CFM_
        // bit here would be ignored.
        textFormat.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_CHARSET;
        // Heights are in twips, twentieths of a point: 200 / 20 gives 10 points.
        textFormat.yHeight = 200;
        textFormat.crTextColor = MakeColor(255, 255, 255);
        textFormat.bCharSet = 0;
        textFormat.SetFaceName(QStringLiteral("Courier New"));
    }

    QV_SETTING(COLORREF, color, SetColor, MakeColor(255, 255, 0))
    QV_SETTING(float, thickness, SetThickness, 1.0f)
    QV_SETTING(std::uint8_t, opacity, SetOpacity, 255)
    QV_SETTING(COLORREF, handleColor, SetHandleColor, MakeColor(255, 0, 0))
    QV_SETTING(std::int32_t, units, SetUnits, UnitMillimeters)
    QV_SETTING(std::int16_t, precision, SetPrecision, 2)
    QV_SETTING(float, calibrateDataX, SetCalibrateDataX, 1.0f)
    QV_SETTING(float, calibrateDataY, SetCalibrateDataY, 1.0f)
    QV_SETTING(bool, show, SetShow, true)
    // Kept in memory only.
    QV_SETTING(CharFormat, textFormat, SetTextFormat, CharFormat{})
    QV_SETTING(std::int32_t, infoBoxVisibility, SetInfoBoxVisibility, InfoBoxShow)
    QV_SETTING(bool, showInfoBoxNameOnly, SetShowInfoBoxNameOnly, false)
    QV_SETTING(bool, showInfoBoxMean, SetShowInfoBoxMean, true)
    QV_SETTING(bool, showInfoBoxSDev, SetShowInfoBoxSDev, true)
    QV_SETTING(bool, showInfoBoxMinMax, SetShowInfoBoxMinMax, true)
    QV_SETTING(bool, showInfoBoxMedian, SetShowInfoBoxMedian, true)
    QV_SETTING(bool, showInfoBoxSum, SetShowInfoBoxSum, true)
    QV_SETTING(std::int32_t, infoBoxTextSize, SetInfoBoxTextSize, 10)
    QV_SETTING(COLORREF, infoBoxTextColor, SetInfoBoxTextColor, MakeColor(255, 255, 255))
    QV_SETTING(bool, showCurrentCrossReferencingLines, SetShowCurrentCrossReferencingLines, true)
    QV_SETTING(bool, showBoundaryCrossReferencingLines, SetShowBoundaryCrossReferencingLines, true)
    QV_SETTING(bool, showIntermediateCrossReferencingLines, SetShowIntermediateCrossReferencingLines, false)
    QV_SETTING(bool, showCurrentSliceThickness, SetShowCurrentSliceThickness, true)
    QV_SETTING(bool, showBoundarySliceThickness, SetShowBoundarySliceThickness, false)
    QV_SETTING(bool, showIntermediateSliceThickness, SetShowIntermediateSliceThickness, false)
    QV_SETTING(bool, showSliceNumber, SetShowSliceNumber, false)
    QV_SETTING(COLORREF, crossReferenceCurrentColor, SetCrossReferenceCurrentColor, MakeColor(255, 0, 0))
    QV_SETTING(COLORREF, crossReferenceBoundaryColor, SetCrossReferenceBoundaryColor, MakeColor(0, 255, 0))
    QV_SETTING(COLORREF, crossReferenceIntermediateColor, SetCrossReferenceIntermediateColor, MakeColor(255, 255, 0))
    QV_SETTING(std::uint8_t, crossReferenceOpacity, SetCrossReferenceOpacity, 255)
};

} // namespace settings
