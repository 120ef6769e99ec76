/*
 * Turns sections of the settings into small plain values for the drawing code. Each function takes
 * its own snapshot, so two calls in a row can see different settings if a change falls between
 * them.
 */
#include "graphics/DrawingSettings.h"

#include "settings/Annotation.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"

#include <algorithm>

// Private copies: a drawing worker must not read a section that a reload frees.
// Before the settings are loaded the built-in values stand.

OverlayStyle CurrentOverlayStyle()
{
    OverlayStyle style;
    const auto overlay = settings::GetSettingsManager().Snapshot<settings::Overlay>();
    if (!overlay)
        return style;
    // A reference into the snapshot, valid only while the local overlay holds it.
    const settings::CharFormat& f = overlay->font;
    // Twips are twentieths of a point, so 200 means 10 points.
    style.font.twips = f.yHeight;
    style.font.effects = f.dwEffects;
    style.font.charSet = f.bCharSet;
    style.font.pitchAndFamily = f.bPitchAndFamily;
    style.font.faceName = f.szFaceName;
    style.color = f.crTextColor;
    return style;
}

int CurrentInterpolation()
{
    const auto view = settings::GetSettingsManager().Snapshot<settings::View>();
    return view ? view->interpolation : kInterpolationBilinear;
}

CrossReferenceStyle CurrentCrossReferenceStyle()
{
    CrossReferenceStyle style;
    const auto a = settings::GetSettingsManager().Snapshot<settings::Annotation>();
    if (!a)
        return style;
    style.currentColor = a->crossReferenceCurrentColor;
    style.intermediateColor = a->crossReferenceIntermediateColor;
    style.boundaryColor = a->crossReferenceBoundaryColor;
    style.opacity = a->crossReferenceOpacity;
    style.showCurrentSliceThickness = a->showCurrentSliceThickness;
    style.showIntermediateSliceThickness = a->showIntermediateSliceThickness;
    style.showBoundarySliceThickness = a->showBoundarySliceThickness;
    style.showSliceNumber = a->showSliceNumber;
    return style;
}

COLORREF CurrentHandleColor()
{
    const auto a = settings::GetSettingsManager().Snapshot<settings::Annotation>();
    // The fallback is red, as COLORREF keeps red in the low byte; it matches the default
    // handleColor of InfoBoxStyle, so both agree without settings.
    return a ? a->handleColor : 0x000000FF;
}

InfoBoxStyle CurrentInfoBoxStyle()
{
    InfoBoxStyle style;
    const auto a = settings::GetSettingsManager().Snapshot<settings::Annotation>();
    if (!a)
        return style;
    style.visibility = a->infoBoxVisibility;
    // Keeps the text size within 6 to 100 points: a stored 3 gives 6 and 250 gives 100. The
    // default of 10, used without settings, already lies inside.
    style.textPoints = std::clamp<int>(a->infoBoxTextSize, 6, 100);
    style.textColor = a->infoBoxTextColor;
    style.handleColor = a->handleColor;
    return style;
}
