/*
 * Sets the contract that a drawing back end must fulfil: every operation is pure virtual, so a
 * class that leaves one out cannot be instantiated. CGraphics owns one such object through a
 * unique_ptr and gives access to it with Impl(). No state is kept at this level; buffer, device or
 * painter belong to the implementing class. A new operation has to be added here, in the facade
 * and in each concrete implementation together.
 */
#pragma once
// The implementation side of the drawing facade; CGraphics forwards every
// operation unchanged.
#include "graphics/GeometryTypes.h"
#include "graphics/GraphicsOptions.h"
#include "graphics/ViewDecorations.h"

#include <QImage>

#include <vector>

// These types appear here as pointers, so forward declarations are enough and the model headers
// stay out of everything that includes the facade.
class QPaintDevice;
class CDCMImageObject;
class CImageObject;
class CBaseObject;
class CDicomEncapsulatedObject;
class IDrawnAnnotation;

class CGraphicsImpl
{
public:
    // Has to be virtual: CGraphics deletes its implementation through a pointer to this base.
    virtual ~CGraphicsImpl() = default;

    // The source is the other facade's implementation, not the facade itself, so the caller
    // unwraps it with Impl() first.
    virtual bool CopyBuffer(const CGraphicsImpl& source, const IntRect& size) = 0;
    virtual bool DrawDicomFrame(const CDCMImageObject* image, int frame, const FloatRect& rect,
                                const RenderOptions& render) = 0;
    virtual bool DrawImage(const QImage* picture, const FloatRect& rect) = 0;
    virtual bool DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params) = 0;
    virtual bool DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon) = 0;
    virtual bool DrawUltrasoundRegions(const CImageObject* image) = 0;
    virtual bool DrawCrossReferenceLines(const ReferenceLineList& lines) = 0;
    virtual bool DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane) = 0;
    virtual QPaintDevice* GetPaintDevice() const = 0;
    virtual QImage DetachBitmap() = 0;
    virtual void SetResolution(int ppiX, int ppiY, bool outputMode) = 0;
    virtual void ResizeBackBuffer(QPaintDevice* reference, int cx, int cy) = 0;
    virtual void FillSolidRect(const IntRect& rect, COLORREF color) = 0;
    virtual bool DrawRectangle(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool FillRectangle(IDrawnAnnotation* annotation) = 0;
    virtual bool DrawEllipse(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawDistance(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawCalibration(IDrawnAnnotation* annotation) = 0;
    virtual bool DrawArrow(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawAngle(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawCobbAngle(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawFreeHand(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawCurve(IDrawnAnnotation* annotation, bool selected) = 0;
    // The annotation is not const because its rectangle is fitted to the measured text.
    virtual bool DrawText(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawSpineLabel(IDrawnAnnotation* annotation, bool selected) = 0;
    virtual bool DrawControlPoints(const std::vector<FloatPoint>& points, int highlighted) = 0;
    virtual bool DrawFocusRect(const IntRect& rect) = 0;
};
