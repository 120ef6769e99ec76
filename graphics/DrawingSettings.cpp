#include "graphics/DrawingSettings.h"

// Built-in values until the settings store is linked in.
OverlayStyle CurrentOverlayStyle()
{
    return OverlayStyle{};
}

int CurrentInterpolation()
{
    return kInterpolationBilinear;
}

CrossReferenceStyle CurrentCrossReferenceStyle()
{
    return CrossReferenceStyle{};
}

COLORREF CurrentHandleColor()
{
    return 0x000000FF;
}
