#pragma once
// What the drawing layer reads of the settings while it draws. Read afresh
// on every call (never cached), since the user may change them at any time.
#include "graphics/GeometryTypes.h"
#include "graphics/LogFont.h"

// Interpolations of the view settings.
enum Interpolation : int {
    kInterpolationNearest = 0,
    kInterpolationBilinear = 1,
    kInterpolationLanczos = 2,
    kInterpolationBicubic = 3,
    kInterpolationNone = 4,
};

struct OverlayStyle {
    OverlayFontFormat font;
    COLORREF color = 0x00FFFFFF;
};

struct CrossReferenceStyle {
    COLORREF currentColor = 0x000000FF;
    COLORREF intermediateColor = 0x0000FFFF;
    COLORREF boundaryColor = 0x0000FF00;
    int opacity = 255;
    bool showCurrentSliceThickness = false;
    bool showIntermediateSliceThickness = false;
    bool showBoundarySliceThickness = false;
    bool showSliceNumber = false;
};

OverlayStyle CurrentOverlayStyle();
int CurrentInterpolation();
CrossReferenceStyle CurrentCrossReferenceStyle();
COLORREF CurrentHandleColor();

// How information boxes and handles look.
struct InfoBoxStyle {
    int visibility = 1; // 0 hide, 1 show, 2 only on selected annotations
    int textPoints = 10;
    COLORREF textColor = 0x00FFFFFF;
    COLORREF handleColor = 0x000000FF;
};

InfoBoxStyle CurrentInfoBoxStyle();
