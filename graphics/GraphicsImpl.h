#pragma once
// The implementation side of the drawing facade; CGraphics forwards every
// operation unchanged.
#include "graphics/GeometryTypes.h"
#include "graphics/GraphicsOptions.h"
#include "graphics/ViewDecorations.h"

#include <QImage>

#include <vector>

class QPaintDevice;
class CDCMImageObject;
class CImageObject;
class CBaseObject;
class CDicomEncapsulatedObject;

class CGraphicsImpl
{
public:
    virtual ~CGraphicsImpl() = default;

    virtual bool BitBlt(const CGraphicsImpl& source, const IntRect& size) = 0;
    virtual bool DrawDIB(const CDCMImageObject* image, int frame, const FloatRect& rect,
                         const RenderOptions& render) = 0;
    virtual bool DrawImage(const QImage* picture, const FloatRect& rect) = 0;
    virtual bool DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params) = 0;
    virtual bool DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon) = 0;
    virtual bool DrawUltrasoundRegions(const CImageObject* image) = 0;
    virtual bool DrawCrossReferenceLines(const ReferenceLineList& lines) = 0;
    virtual bool DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane) = 0;
    virtual QPaintDevice* GetHDC() const = 0;
    virtual QImage DetachBitmap() = 0;
    virtual void SetResolution(int ppiX, int ppiY, bool outputMode) = 0;
    virtual void ResizeBackBuffer(QPaintDevice* reference, int cx, int cy) = 0;
    virtual void FillSolidRect(const IntRect& rect, COLORREF color) = 0;
};
