#pragma once
// Records of the view decorations drawn over an image: overlay text pass,
// cross-reference lines and the 3D cursor.
#include "graphics/GraphicsOptions.h"

#include <vector>

// What one overlay text pass needs; built from a pass's GraphicsOptions.
struct OverlayTextParams {
    float zoom = 0.0f;
    int margin = 10; // inset in target pixels
    bool cursorValid = false;
    FloatPoint cursorPosition; // displayed-image coordinates
    bool anonymous = false;    // leave out the items marked for anonymised display
    int frame = 0;
    int cineFps = 0;
    RenderOptions render; // for the window items
    COLORREF textColor = 0;
    bool useTextColor = false;

    static OverlayTextParams FromOptions(const GraphicsOptions& options);
};

// Kinds of ReferenceLine::kind.
enum ReferenceLineKind : int {
    kReferenceCurrent = 1,
    kReferenceIntermediate = 2,
    kReferenceBoundary = 3,
};

struct ReferenceLine {
    FloatPoint start; // displayed-image coordinates
    FloatPoint end;
    int kind = kReferenceCurrent;
    double thickness = 0.0; // image pixels either side for the slice-thickness lines
    int number = 0;         // 1-based number of the other image; <= 0 shows none
};

using ReferenceLineList = std::vector<ReferenceLine>;

struct Cursor3DMark {
    FloatPoint position; // displayed-image coordinates
    bool visible = false;
};

inline OverlayTextParams OverlayTextParams::FromOptions(const GraphicsOptions& options)
{
    OverlayTextParams p;
    p.zoom = options.zoom;
    p.margin = options.overlayMargin;
    p.cursorValid = options.cursorValid;
    p.cursorPosition = options.cursorPosition;
    p.anonymous = options.overlayMode == kOverlayAnonymous;
    p.frame = options.frame;
    p.cineFps = options.cineFps;
    p.render = options.render;
    p.textColor = options.overlayTextColor;
    p.useTextColor = options.useOverlayTextColor;
    return p;
}
