/*
 * Passes each drawing call on to the implementation object held in m_impl and hands its result
 * back unchanged. The two factory functions choose that implementation, a CPainterGraphicsImpl
 * built either on a paint device or on a painter the caller already has. No argument is checked or
 * converted on the way, so coordinate mapping and refusals are up to the implementation.
 */
#include "graphics/Graphics.h"

#include "graphics/PainterGraphicsImpl.h"

// Takes ownership of the implementation. It must not be null, since the forwarding methods
// dereference it without a test.
CGraphics::CGraphics(std::unique_ptr<CGraphicsImpl> impl) : m_impl(std::move(impl)) {}

// Defined here rather than in the class because unique_ptr needs the complete implementation type
// to delete it, and this is where its header is included.
CGraphics::~CGraphics() = default;

// Device and mapping travel on as plain pointers, so ownership of them is not transferred by this
// call.
std::unique_ptr<CGraphics> CGraphics::Create(QPaintDevice* device, const ICoordsMapping* mapping, int cx, int cy,
                                             bool direct)
{
    return std::unique_ptr<CGraphics>(new CGraphics(CPainterGraphicsImpl::Create(device, mapping, cx, cy, direct)));
}

// Takes no size, unlike Create: the caller supplies a painter instead of a device with cx and cy.
std::unique_ptr<CGraphics> CGraphics::CreateDirect(QPainter* painter, const ICoordsMapping* mapping)
{
    return std::unique_ptr<CGraphics>(new CGraphics(CPainterGraphicsImpl::CreateDirect(painter, mapping)));
}

void CGraphics::ResizeBackBuffer(QPaintDevice* reference, int cx, int cy)
{
    m_impl->ResizeBackBuffer(reference, cx, cy);
}
void CGraphics::SetResolution(int ppiX, int ppiY, bool outputMode)
{
    m_impl->SetResolution(ppiX, ppiY, outputMode);
}
QPaintDevice* CGraphics::GetPaintDevice() const
{
    return m_impl->GetPaintDevice();
}
QImage CGraphics::DetachBitmap()
{
    return m_impl->DetachBitmap();
}
// Right and bottom are exclusive: {0, 0, 10, 10} covers 10 by 10 pixels.
void CGraphics::FillSolidRect(const IntRect& rect, COLORREF color)
{
    m_impl->FillSolidRect(rect, color);
}
// Hands over the source's implementation rather than the wrapper, so the copy runs between two
// implementation objects. The const on source does not extend to the object its m_impl points to.
bool CGraphics::CopyBuffer(const CGraphics& source, const IntRect& size)
{
    return m_impl->CopyBuffer(*source.m_impl, size);
}

bool CGraphics::DrawDicomFrame(const CDCMImageObject* image, int frame, const FloatRect& rect,
                               const RenderOptions& render)
{
    return m_impl->DrawDicomFrame(image, frame, rect, render);
}

bool CGraphics::DrawImage(const QImage* picture, const FloatRect& rect)
{
    return m_impl->DrawImage(picture, rect);
}

bool CGraphics::DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params)
{
    return m_impl->DrawOverlayText(object, params);
}

bool CGraphics::DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon)
{
    return m_impl->DrawIconWithText(object, icon);
}

bool CGraphics::DrawUltrasoundRegions(const CImageObject* image)
{
    return m_impl->DrawUltrasoundRegions(image);
}
bool CGraphics::DrawCrossReferenceLines(const ReferenceLineList& lines)
{
    return m_impl->DrawCrossReferenceLines(lines);
}
bool CGraphics::DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane)
{
    return m_impl->DrawCursor3D(mark, outOfPlane);
}
// The annotation is passed non-const because its interface has setters, SetRect and
// StoreInfoBoxRect, through which drawing can write rectangles back. The same holds for the
// annotation calls below.
bool CGraphics::DrawRectangle(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawRectangle(annotation, selected);
}
bool CGraphics::FillRectangle(IDrawnAnnotation* annotation)
{
    return m_impl->FillRectangle(annotation);
}
bool CGraphics::DrawEllipse(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawEllipse(annotation, selected);
}
bool CGraphics::DrawDistance(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawDistance(annotation, selected);
}
bool CGraphics::DrawCalibration(IDrawnAnnotation* annotation)
{
    return m_impl->DrawCalibration(annotation);
}
bool CGraphics::DrawArrow(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawArrow(annotation, selected);
}
// An angle's points come from GetPointCount and GetPoint, whose defaults report no points, so its
// annotation class has to override them.
bool CGraphics::DrawAngle(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawAngle(annotation, selected);
}
bool CGraphics::DrawCobbAngle(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawCobbAngle(annotation, selected);
}
bool CGraphics::DrawFreeHand(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawFreeHand(annotation, selected);
}
// Curves supply their points and control points through GetCurveData; the default version empties
// all three lists.
bool CGraphics::DrawCurve(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawCurve(annotation, selected);
}
// Text boxes carry their text in GetComment and their font in GetCharFormat, which is null for
// other kinds.
bool CGraphics::DrawText(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawText(annotation, selected);
}
bool CGraphics::DrawSpineLabel(IDrawnAnnotation* annotation, bool selected)
{
    return m_impl->DrawSpineLabel(annotation, selected);
}
// Takes bare points instead of an annotation, so there is no rectangle to write back.
bool CGraphics::DrawControlPoints(const std::vector<FloatPoint>& points, int highlighted)
{
    return m_impl->DrawControlPoints(points, highlighted);
}
bool CGraphics::DrawFocusRect(const IntRect& rect)
{
    return m_impl->DrawFocusRect(rect);
}
