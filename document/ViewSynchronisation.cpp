/*
 * Answers the sums and choices behind linked views, preset entries, colour commands and blending
 * from its arguments alone; it keeps no state, so calls can come in any order. Input that cannot
 * be used yields an empty optional, an empty rectangle, 0 or -1. Spacings pass through
 * UsableSpacingMm before they are divided. For blending, ComputeFusionSize gives the partner's
 * size on screen, VisibleFusionPart clips a rectangle to the client area and FusionAlpha gives the
 * weight.
 */
#include "document/ViewSynchronisation.h"

#include "resources/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kMinimumFollowedZoom = 0.1f;

// View colour-map commands: ID_COLORMAP_AUTUMN..ID_COLORMAP_DEEPGREEN choose
// maps 1..22, ID_COLORMAP_NONE none; the six ids after it choose nothing.
constexpr int kFirstColorMapCommand = ID_COLORMAP_AUTUMN;
constexpr int kNoColorMapCommand = ID_COLORMAP_NONE;

// Fusion colour commands are kFusionCommandBase + map; ID_FUSION_COLOR_NONE
// is "None". Only these maps are offered for blending.
constexpr int kFusionCommandBase = ID_FUSION_COLOR_JET - 3; // jet is map 3
constexpr int kFusionNoneCommand = ID_FUSION_COLOR_NONE;
constexpr int kLastFusionCommand = ID_FUSION_COLOR_NONE + 1;
constexpr int kFusionMaps[] = {3, 5, 6, 9, 10, 12, 14, 15, 17, 18, 19, 20, 21, 22};

int SideOrZero(double side)
{
    // The range is tested on the double, because converting a value that does not fit an int is
    // undefined. A side of 0.9 truncates to 0 and looks the same to the caller as a refused one.
    if (!std::isfinite(side) || side <= 0.0 || side >= static_cast<double>(std::numeric_limits<int>::max()))
        return 0;
    return static_cast<int>(side);
}

} // namespace

double UsableSpacingMm(double spacing)
{
    return std::isfinite(spacing) && spacing > 0.0 ? spacing : 1.0;
}

std::optional<float> FollowingZoom(float sourceZoom, double sourceSpacing, double targetSpacing)
{
    if (!std::isfinite(sourceZoom) || sourceZoom < kMinimumFollowedZoom)
        return std::nullopt;
    // With source zoom 2, source spacing 0.5 and target spacing 1.0 this is 2 × (1.0 / 0.5) = 4:
    // the coarser target needs twice the magnification.
    const double zoom = sourceZoom * (UsableSpacingMm(targetSpacing) / UsableSpacingMm(sourceSpacing));
    const auto result = static_cast<float>(zoom);
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

bool StudyFollows(bool sameStudy, bool differentStudies, const QString& sourceUid, const QString& targetUid)
{
    if (sameStudy && differentStudies)
        return true;
    if (!sameStudy && !differentStudies)
        return false;
    const bool same = sourceUid == targetUid;
    return sameStudy ? same : !same;
}

PresetComboEntry ChoosePresetComboEntry(bool defaultWindow, bool fullDynamic, int centre, int width,
                                        const std::vector<std::pair<int, int>>& presets)
{
    // A full dynamic window wins over the default window and over a preset with the same numbers;
    // of two equal presets the first is chosen.
    if (defaultWindow && !fullDynamic)
        return {PresetComboEntry::Default, -1};
    if (fullDynamic)
        return {PresetComboEntry::FullDynamic, -1};
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].first == centre && presets[i].second == width)
            return {PresetComboEntry::Preset, static_cast<int>(i)};
    return {PresetComboEntry::Custom, -1};
}

int ColorMapForCommand(int id)
{
    if (id == kNoColorMapCommand)
        return 0;
    // The map is the distance from the first id plus 1, so the ids in this range must stay
    // consecutive and in map order.
    if (id >= kFirstColorMapCommand && id < kNoColorMapCommand)
        return id - kFirstColorMapCommand + 1;
    return -1;
}

int FusionColorMapForCommand(int id)
{
    if (id == kFusionNoneCommand)
        return 0;
    if (id > kLastFusionCommand)
        return -1;
    const int map = id - kFusionCommandBase;
    // The jet command gives 3, which is offered; the id after it gives 4, which is not, and comes
    // back as -1.
    return std::find(std::begin(kFusionMaps), std::end(kFusionMaps), map) != std::end(kFusionMaps) ? map : -1;
}

int FusionCommandForColorMap(int map)
{
    if (map == 0)
        return kFusionNoneCommand;
    return std::find(std::begin(kFusionMaps), std::end(kFusionMaps), map) != std::end(kFusionMaps)
               ? kFusionCommandBase + map
               : 0;
}

FusionSize ComputeFusionSize(int columns, int rows, float zoom, double partnerSpacingX, double viewSpacingX,
                             double partnerSpacingY, double viewSpacingY)
{
    if (!std::isfinite(zoom))
        return {};
    const double ratioX = UsableSpacingMm(partnerSpacingX) / UsableSpacingMm(viewSpacingX);
    const double ratioY = UsableSpacingMm(partnerSpacingY) / UsableSpacingMm(viewSpacingY);
    // 513 columns at zoom 2, with spacings 0.5 and 1.0, give 512 × 2 × 0.5 = 512. A single column
    // or row gives 0.
    return {SideOrZero((columns - 1) * static_cast<double>(zoom) * ratioX),
            SideOrZero((rows - 1) * static_cast<double>(zoom) * ratioY)};
}

IntRect VisibleFusionPart(int x, int y, int w, int h, const IntRect& client)
{
    if (w < 1 || h < 1)
        return {};
    // 64-bit edges: a far pan plus a large side must not wrap around.
    const long long left = std::max<long long>(x, client.left);
    const long long top = std::max<long long>(y, client.top);
    const long long right = std::min<long long>(static_cast<long long>(x) + w, client.right);
    const long long bottom = std::min<long long>(static_cast<long long>(y) + h, client.bottom);
    // A rectangle at x = -50, 200 wide, in a client 0..100 keeps 0..100; one that merely touches
    // an edge counts as not visible.
    if (right <= left || bottom <= top)
        return {};
    return IntRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
}

int FusionAlpha(int opacityPercent)
{
    // Integer arithmetic: 100 · 2.55 in floating point is 254.99…, which
    // would never reach full opacity.
    const int percent = std::clamp(opacityPercent, 0, 100);
    return percent * 255 / 100;
}
