// Cross-reference lines and the 3D cursor as one cell shows them; the
// document works out what each cell of the grid shows.
#include "document/ui/QuorvantisView.h"

#include "document/QuorvantisDoc.h"
#include "objects/DCMImageObject.h"

void CQuorvantisView::SetCrossReferenceLines(ReferenceLineList lines)
{
    // Clearing a cell that already shows no lines changes nothing, so it costs no repaint. A
    // non-empty list is taken over even when it equals the old one.
    if (lines.empty() && m_crossReferenceLines.empty())
        return;
    m_crossReferenceLines = std::move(lines);
    LowerRedrawLevel();
    viewport()->update();
}

void CQuorvantisView::SetCursor3DMode(bool on)
{
    if (m_cursor3DMode == on)
        return;
    m_cursor3DMode = on;
    LowerRedrawLevel();
    viewport()->update();
}

void CQuorvantisView::SetCursor3DMark(std::optional<FloatPoint> point, bool offSlice)
{
    m_cursor3DPoint = point;
    // Without a point the flag is false whatever offSlice says, so hiding the mark leaves no stale
    // out-of-plane state.
    m_cursor3DOutOfPlane = point && offSlice;
    LowerRedrawLevel();
    viewport()->update();
}

void CQuorvantisView::RepaintNow()
{
    // repaint() paints before it returns, whereas the update() used above waits for the event
    // loop.
    viewport()->repaint();
}

void CQuorvantisView::PlaceCursor3D(const FloatPoint& point)
{
    const CDicomObject* object = GetDCMImageObject();
    const FrameGeometry* plane = object ? object->GetImagePlane(static_cast<std::uint32_t>(m_frame)) : nullptr;
    if (!m_document || !plane || !plane->IsValid())
        return;
    // The position goes out in patient coordinates, the one system that cells with different
    // planes share.
    m_document->SetCursor3DPosition(plane->ImageToPatient(ImagePoint{point.x, point.y}), this);
}

void CQuorvantisView::HideCursor3D()
{
    if (m_document)
        m_document->HideCursor3D();
}
