#pragma once
// The one drawing facade: everything the viewer draws, on screen, into
// exported pictures and videos, onto the clipboard and onto printer pages.
//
// A CGraphics either owns a back buffer (a QImage with an explicit
// resolution) or, in direct mode, paints on the caller's paint device or
// active painter. Drawing requests come in displayed-image coordinates and are
// placed through the ICoordsMapping given at creation; FillSolidRect, BitBlt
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
    virtual QPaintDevice* GetHDC() const;
    // Hands the back buffer to the caller; a null image in direct mode.
    // Afterwards the facade is only destroyed.
    virtual QImage DetachBitmap();
    virtual void FillSolidRect(const IntRect& rect, COLORREF color);
    virtual bool BitBlt(const CGraphics& source, const IntRect& size);
    virtual bool DrawDIB(const CDCMImageObject* image, int frame, const FloatRect& rect, const RenderOptions& render);
    virtual bool DrawImage(const QImage* picture, const FloatRect& rect);
    virtual bool DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params);
    // Icon and caption of an encapsulated document, centred in the target;
    // icon gives the icon's size in target pixels.
    virtual bool DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon);
    virtual bool DrawUltrasoundRegions(const CImageObject* image);
    virtual bool DrawCrossReferenceLines(const ReferenceLineList& lines);
    virtual bool DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane);

    CGraphicsImpl& Impl() const { return *m_impl; }

protected:
    explicit CGraphics(std::unique_ptr<CGraphicsImpl> impl);

private:
    std::unique_ptr<CGraphicsImpl> m_impl;
};
