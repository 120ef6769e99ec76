// Stand-ins used only when the build leaves out the image objects and the
// settings store: built-in settings values, and no object drawing.
#include "graphics/DrawingSettings.h"
#include "graphics/WindowsGraphicsImpl.h"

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

bool CWindowsGraphicsImpl::DrawDIB(const CDCMImageObject* /*image*/, int /*frame*/, const FloatRect& /*rect*/,
                                   const RenderOptions& /*render*/)
{
    return false;
}

bool CWindowsGraphicsImpl::DrawOverlayText(const CBaseObject* /*object*/, const OverlayTextParams& /*params*/)
{
    return false;
}

bool CWindowsGraphicsImpl::DrawIconWithText(const CDicomEncapsulatedObject*, const FloatRect&)
{
    return true;
}

bool CWindowsGraphicsImpl::DrawUltrasoundRegions(const CImageObject* /*image*/)
{
    return false;
}

OverlayTexts CWindowsGraphicsImpl::GatherOverlayTexts(const CBaseObject*, const OverlayTextParams&)
{
    return {};
}
