#pragma once
// The arithmetic and choices behind linked image views, the window/level
// preset combo, the colour-map commands and the blending of a second series:
// kept free of widgets so the rules can be tested on their own.
#include "graphics/GeometryTypes.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// What a linked view follows of its source.
enum SynchronizeMode : int {
    SyncEverything = 0, // slice position, zoom and pan, windowing
    SyncZoomAndPan = 1,
    SyncWindowing = 2,
};

// Two views farther apart than this (millimetres along the plane normal)
// show no common slice.
inline constexpr double kSliceTolerance = 3.0;

// A pixel spacing (millimetres) that is not a finite positive number counts
// as 1, so no ratio of spacings becomes infinite or NaN.
double UsableSpacingMm(double spacing);

// The zoom of a view that follows a source view so that both show the same
// millimetres per screen pixel: source zoom × target spacing / source
// spacing. None when the source zoom is below 0.1 (the follower keeps its
// own zoom) or the result is not finite.
std::optional<float> FollowingZoom(float sourceZoom, double sourceSpacing, double targetSpacing);

// Whether a view of study `targetUid` follows a view of study `sourceUid`
// under the two study switches. An image outside any study has an empty UID;
// two empty UIDs are the same study.
bool StudyFollows(bool sameStudy, bool differentStudies, const QString& sourceUid, const QString& targetUid);

// Which entry the window/level preset combo shows for an image's window.
struct PresetComboEntry {
    enum Kind { Default, FullDynamic, Preset, Custom };
    Kind kind = Custom;
    int preset = -1; // index into the presets for Kind::Preset
};
// presets: (centre, width) in list order.
PresetComboEntry ChoosePresetComboEntry(bool defaultWindow, bool fullDynamic, int centre, int width,
                                        const std::vector<std::pair<int, int>>& presets);

// Colour maps: 0 none, 1..22 the OpenCV maps 0..21.
inline constexpr int kColorMapCount = 23;
// The view's colour-map commands: the map they choose, or -1 for the ids of
// the range that choose nothing.
int ColorMapForCommand(int id);
// The fusion colour commands: the map they choose, or -1 for ids of the
// range that name no map offered for blending.
int FusionColorMapForCommand(int id);
// The command that chooses a map for blending; 0 when none does.
int FusionCommandForColorMap(int map);

// Blending a partner series over a view.
// Screen size (pixels) of the partner image of `columns` × `rows` pixels at
// the view's zoom, scaled by the ratio of the two images' spacings; each side
// truncated. Sides that cannot be represented come back as 0.
struct FusionSize {
    int width = 0;
    int height = 0;
};
FusionSize ComputeFusionSize(int columns, int rows, float zoom, double partnerSpacingX, double viewSpacingX,
                             double partnerSpacingY, double viewSpacingY);
// The part of the blended rectangle (x, y, w × h) that lies inside the client
// rectangle; empty when w or h is below 1 or nothing is visible. Only this
// part is ever rendered, whatever the zoom.
IntRect VisibleFusionPart(int x, int y, int w, int h, const IntRect& client);
// The constant alpha (0..255) of an opacity in percent; above 100 counts as 100.
int FusionAlpha(int opacityPercent);
