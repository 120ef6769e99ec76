// The facade operations that take image and file objects.
#include "graphics/WindowsGraphicsImpl.h"

bool CWindowsGraphicsImpl::DrawDIB(const CDCMImageObject* /*image*/, int /*frame*/, const FloatRect& /*rect*/,
                                   const RenderOptions& /*render*/)
{
    return false;
}

bool CWindowsGraphicsImpl::DrawOverlayText(const CBaseObject* /*object*/, const OverlayTextParams& /*params*/)
{
    return false;
}

bool CWindowsGraphicsImpl::DrawUltrasoundRegions(const CImageObject* /*image*/)
{
    return false;
}
