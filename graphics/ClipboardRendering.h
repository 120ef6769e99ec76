#pragma once
// Off-screen rendering of a view's current picture of one image, as the
// clipboard and the copying of split grids take it.
#include "graphics/ViewDecorations.h"

#include <QImage>
#include <QSize>

class CImageObject;

// What the rendering reads of the image view it reproduces.
class IRenderedView
{
public:
    virtual ~IRenderedView() = default;
    virtual QSize GetClientSize() const = 0;
    virtual float GetZoom() const = 0;
    virtual FloatPoint GetPan() const = 0; // target pixels
    virtual int GetColorMap() const = 0;   // colour-map kind
    virtual const ReferenceLineList& GetReferenceLines() const = 0;
    virtual bool ShowsCursor3D() const = 0; // no cross-reference lines then
};

// The image at the view's client size, zoom and pan with its overlay and
// (when shown) annotations; a null image for a null image or view or an
// empty client area.
QImage RenderImageForClipboard(CImageObject* image, int frame, const IRenderedView* view);
