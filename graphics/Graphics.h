#pragma once
// The one drawing facade: everything the viewer draws, on screen, into
// exported pictures and videos, onto the clipboard and onto printer pages.
//
// A CGraphics either owns a back buffer (a QImage with an explicit
// resolution) or, in direct mode, paints on the caller's paint device or
// active painter. Drawing requests come in displayed-image coordinates and are
// placed through the ICoordsMapping given at creation; FillSolidRect, CopyBuffer
// and ResizeBackBuffer work in target pixels. A CGraphics is used by one
// thread at a time; no QPixmap is involved, so workers may draw too.
#include "graphics/GraphicsImpl.h"

#include <memory>

class ICoordsMapping;
class QPainter;

class CGraphics
{
public:
    // Back-buffer mode (direct false): a cx x cy buffer whose resolution is
    // that of device (96 ppi when device is null). Direct mode: paints on
    // device itself, one painter per operation; cx and cy are ignored.
    static std::unique_ptr<CGraphics> Create(QPaintDevice* device, const ICoordsMapping* mapping, int cx, int cy,
                                             bool direct);
    // Direct mode over a painter the caller keeps active (a printer page, a
    // widget's paint event). Each operation saves and restores its state.
    static std::unique_ptr<CGraphics> CreateDirect(QPainter* painter, const ICoordsMapping* mapping);

    virtual ~CGraphics();

    virtual void ResizeBackBuffer(QPaintDevice* reference, int cx, int cy);
    virtual void SetResolution(int ppiX, int ppiY, bool outputMode);
    // The device drawn on: the back buffer, or the caller's device.
    virtual QPaintDevice* GetPaintDevice() const;
    // Hands the back buffer to the caller; a null image in direct mode.
    // Afterwards the facade is only destroyed.
    virtual QImage DetachBitmap();
    virtual void FillSolidRect(const IntRect& rect, COLORREF color);
    virtual bool CopyBuffer(const CGraphics& source, const IntRect& size);
    virtual bool DrawDicomFrame(const CDCMImageObject* image, int frame, const FloatRect& rect,
                                const RenderOptions& render);
    virtual bool DrawImage(const QImage* picture, const FloatRect& rect);
    virtual bool DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params);
    // Icon and caption of an encapsulated document, centred in the target;
    // icon gives the icon's size in target pixels.
    virtual bool DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon);
    virtual bool DrawUltrasoundRegions(const CImageObject* image);
    virtual bool DrawCrossReferenceLines(const ReferenceLineList& lines);
    virtual bool DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane);

    // Measurements and annotations, in displayed-image coordinates. False for
    // a null annotation or a refused (degenerate) shape, true once something
    // was attempted.
    virtual bool DrawRectangle(IDrawnAnnotation* annotation, bool selected);
    virtual bool FillRectangle(IDrawnAnnotation* annotation);
    // Refused below 3 target pixels on either axis.
    virtual bool DrawEllipse(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawDistance(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawCalibration(IDrawnAnnotation* annotation);
    virtual bool DrawArrow(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawAngle(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawCobbAngle(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawFreeHand(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawCurve(IDrawnAnnotation* annotation, bool selected);
    // Also fits the annotation's rectangle to the measured text.
    virtual bool DrawText(IDrawnAnnotation* annotation, bool selected);
    virtual bool DrawSpineLabel(IDrawnAnnotation* annotation, bool selected);
    // A cross per handle; highlighted (-1 for none) in the inverted colour.
    virtual bool DrawControlPoints(const std::vector<FloatPoint>& points, int highlighted);
    // A dotted rubber band in target pixels (the rectangle's edges included).
    virtual bool DrawFocusRect(const IntRect& rect);

    CGraphicsImpl& Impl() const { return *m_impl; }

protected:
    explicit CGraphics(std::unique_ptr<CGraphicsImpl> impl);

private:
    std::unique_ptr<CGraphicsImpl> m_impl;
};
