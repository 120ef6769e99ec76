#pragma once
// Records that travel with one drawing pass.
#include "graphics/GeometryTypes.h"

#include <cstdint>
#include <optional>

// How a frame's pixels become an 8-bit picture. Every optional field is an
// override; absent means "as the image says".
struct RenderOptions {
    std::optional<std::int32_t> windowCenter; // used only together with windowWidth
    std::optional<std::int32_t> windowWidth;
    std::optional<bool> fullDynamic; // present and true: min-max window of the frame
    std::optional<bool> imageWindow; // present and true: the image's own stored window
    int colorMap = 0;                // colour-map kind, 0 none
    std::optional<bool> invert;      // present: inverted when true, normal when false
};

// Overlay modes of GraphicsOptions::overlayMode.
enum OverlayMode : int {
    kOverlayFull = 0,
    kOverlayAnonymous = 1, // leaves out items marked for anonymised display
    kOverlayNone = 2,
};

struct GraphicsOptions {
    float zoom = 0.0f;      // the view's zoom, for the zoom overlay item
    int overlayMargin = 10; // overlay inset from the target edges, target pixels
    int frame = -1;         // -1: no image layer of a DICOM image
    int overlayMode = kOverlayFull;
    COLORREF overlayTextColor = 0;
    bool useOverlayTextColor = false;
    bool selected = false;
    bool showAnnotations = true;
    FloatPoint cursorPosition; // displayed-image coordinates
    bool cursorValid = false;
    int cineFps = 0;
    RenderOptions render;
};

// Overlay mode for screen and clipboard drawing from the overlay settings.
inline int OverlayModeFromSettings(bool show, bool showPatientData)
{
    if (!show)
        return kOverlayNone;
    return showPatientData ? kOverlayFull : kOverlayAnonymous;
}
