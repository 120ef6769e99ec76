#include "graphics/Graphics.h"

#include "graphics/WindowsGraphicsImpl.h"

CGraphics::CGraphics(std::unique_ptr<CGraphicsImpl> impl) : impl_(std::move(impl)) {}

CGraphics::~CGraphics() = default;

std::unique_ptr<CGraphics> CGraphics::Create(QPaintDevice* device, const ICoordsMapping* mapping, int cx, int cy,
                                             bool direct)
{
    return std::unique_ptr<CGraphics>(new CGraphics(CWindowsGraphicsImpl::Create(device, mapping, cx, cy, direct)));
}

std::unique_ptr<CGraphics> CGraphics::CreateDirect(QPainter* painter, const ICoordsMapping* mapping)
{
    return std::unique_ptr<CGraphics>(new CGraphics(CWindowsGraphicsImpl::CreateDirect(painter, mapping)));
}

void CGraphics::ResizeBackBuffer(QPaintDevice* reference, int cx, int cy)
{
    impl_->ResizeBackBuffer(reference, cx, cy);
}
void CGraphics::SetResolution(int ppiX, int ppiY, bool outputMode)
{
    impl_->SetResolution(ppiX, ppiY, outputMode);
}
QPaintDevice* CGraphics::GetHDC() const
{
    return impl_->GetHDC();
}
QImage CGraphics::DetachBitmap()
{
    return impl_->DetachBitmap();
}
void CGraphics::FillSolidRect(const IntRect& rect, COLORREF color)
{
    impl_->FillSolidRect(rect, color);
}
bool CGraphics::BitBlt(const CGraphics& source, const IntRect& size)
{
    return impl_->BitBlt(*source.impl_, size);
}

bool CGraphics::DrawDIB(const CDCMImageObject* image, int frame, const FloatRect& rect, const RenderOptions& render)
{
    return impl_->DrawDIB(image, frame, rect, render);
}

bool CGraphics::DrawImage(const QImage* picture, const FloatRect& rect)
{
    return impl_->DrawImage(picture, rect);
}

bool CGraphics::DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params)
{
    return impl_->DrawOverlayText(object, params);
}

bool CGraphics::DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon)
{
    return impl_->DrawIconWithText(object, icon);
}

bool CGraphics::DrawUltrasoundRegions(const CImageObject* image)
{
    return impl_->DrawUltrasoundRegions(image);
}
bool CGraphics::DrawCrossReferenceLines(const ReferenceLineList& lines)
{
    return impl_->DrawCrossReferenceLines(lines);
}
bool CGraphics::DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane)
{
    return impl_->DrawCursor3D(mark, outOfPlane);
}
