/*
 * Holds how images are zoomed, interpolated and synchronised, which view opens first and how a
 * split view is divided, each with the value used until a file or the user changes it.
 */
#pragma once
// Preferences of the image views.

#include "settings/Base.h"

#include <cstdint>

namespace settings {

class View : public Base
{
public:
    enum DefaultZoom : std::int32_t { ZoomOneToOne = 0, ZoomFitToScreen = 1, ZoomCustom = 2 };
    enum Interpolation : std::int32_t {
        NearestNeighbor = 0,
        Bilinear = 1,
        Lanczos = 2,
        Bicubic = 3,
        NoInterpolation = 4
    };
    // The value 1 is not used. The word table for this setting skips it too, so a 1 held here
    // would be written as "imageView".
    enum StartupView : std::int32_t { StartImageView = 0, StartSplitView = 2, StartDatabaseView = 3 };

    QV_SETTING(std::int32_t, defaultZoom, SetDefaultZoom, ZoomFitToScreen)
    QV_SETTING(std::int32_t, interpolation, SetInterpolation, Bilinear)
    QV_SETTING(std::int32_t, customZoomPercentage, SetCustomZoomPercentage, 100) // 1..5000
    QV_SETTING(bool, syncSlicePosition, SetSyncSlicePosition, true)
    QV_SETTING(bool, syncZoom, SetSyncZoom, true)
    QV_SETTING(bool, syncWindowing, SetSyncWindowing, true)
    QV_SETTING(bool, syncSameStudy, SetSyncSameStudy, true)
    QV_SETTING(bool, syncDifferentStudies, SetSyncDifferentStudies, false)
    QV_SETTING(bool, preloadSeries, SetPreloadSeries, false)
    QV_SETTING(std::int32_t, startupView, SetStartupView, StartImageView)
    QV_SETTING(std::int32_t, splitViewRow, SetSplitViewRow, -1) // 1..5, or -1 when not set
    QV_SETTING(std::int32_t, splitViewCol, SetSplitViewCol, -1)
};

} // namespace settings
