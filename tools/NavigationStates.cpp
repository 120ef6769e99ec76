/*
 * Turns mouse drags into panning, window/level changes, zooming and frame scrolling, and shows a
 * 3D cursor while the left button is held. The four drag states work alike: the press starts the
 * drag and stores the mouse position, and each move compares with that position, passes the change
 * to the view and stores the new one. Positions are kept in client pixels, because the view may
 * shift or scale the image under the mouse during the drag. Moves count only in step 1. The 3D
 * cursor keeps no step and goes by the button flag instead.
 */
#include "tools/NavigationStates.h"

#include "tools/Tool.h"
#include "tools/ToolView.h"

#include <cmath>

namespace {

constexpr float kTiny = 1.1920929e-07f;

// The navigation arguments of the mouse wheel: wrap, within the series,
// through the frames.
constexpr bool kWheelLoop = true;
constexpr int kWheelLevel = 1;
constexpr bool kWheelFrames = true;

} // namespace

// The step grows with the size of the value so that large windows don't need long drags. Up to
// three digits it is the number of digits, beyond that a power of ten: 40 gives 2, 400 gives 3,
// 1500 gives 10 and 40000 gives 100. Zero and negative values count as one digit, which also keeps
// them out of the logarithm.
int WindowDragStep(int value)
{
    const int digits = value <= 0 ? 1 : static_cast<int>(std::log10(static_cast<double>(value))) + 1;
    if (digits <= 3)
        return digits;
    return static_cast<int>(std::pow(10.0, digits - 3));
}

// --- pan -------------------------------------------------------------------

int CHandState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorHandClosed);
    m_previous = ToClient(tool, point);
    return 0;
}

int CHandState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    return ReleaseLeft(tool);
}

int CHandState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    return TrackRightUp(tool);
}

int CHandState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 1 || !tool.ownerView)
        return 0;
    // The current pan is read anew and only the last movement is added. From x 100 to 90 with a
    // pan of 5, the new pan is 15: moving left increases it.
    const FloatPoint current = ToClient(tool, point);
    const FloatPoint pan = tool.ownerView->GetPan();
    tool.ownerView->SetPanPosition(m_previous.x - current.x + pan.x, m_previous.y - current.y + pan.y, true);
    m_previous = current;
    return 0;
}

int CHandState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorHand;
}

// --- window/level ----------------------------------------------------------

int CWindowState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorWindow);
    m_previous = ToClient(tool, point);
    return 0;
}

// The preset list, the listeners and the synchronised views are updated once at the end of the
// drag, not with each move.
int CWindowState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        return 0;
    EndDrag(tool);
    if (IToolView* view = tool.ownerView) {
        view->UpdateWindowLevelPresetCombo();
        view->NotifyWindowLevelChanged();
        view->SynchronizeViews(2);
    }
    return 0;
}

int CWindowState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 1 || !tool.ownerView)
        return 0;
    IToolView& view = *tool.ownerView;
    const FloatPoint current = ToClient(tool, point);
    // Rounds up, so a difference of 0.4 counts as 1 and -0.4 as 0.
    const int dx = static_cast<int>(std::ceil(m_previous.x - current.x));
    const int dy = static_cast<int>(std::ceil(m_previous.y - current.y));
    int centre = 0;
    int width = 0;
    view.GetShownWindow(centre, width);
    // Up raises the centre and right widens the window. Three pixels up at centre 40, step 2, give
    // 46; five pixels right at width 400, step 3, give 415. The steps are taken from the current
    // values, so they change during the drag.
    const float newCentre = static_cast<float>(centre) + static_cast<float>(WindowDragStep(centre) * dy);
    const float newWidth = static_cast<float>(width) - static_cast<float>(WindowDragStep(width) * dx);
    view.SetWindowLevel(static_cast<int>(newCentre), static_cast<int>(newWidth), false);
    m_previous = current;
    return 0;
}

int CWindowState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorWindow;
}

// --- zoom ------------------------------------------------------------------

int CZoomState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorZoom);
    m_previous = ToClient(tool, point);
    // Stays at the press point for the whole drag, while m_previous moves on: zooming is centred
    // where the drag began, not where the mouse is now.
    m_anchor = m_previous;
    return 0;
}

int CZoomState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 1 || !tool.ownerView)
        return 0;
    const FloatPoint current = ToClient(tool, point);
    // Positive when the mouse moves up: from y 200 to 195 the zoom amount is 5.
    const float d = m_previous.y - current.y;
    if (std::fabs(d) > kTiny)
        tool.ownerView->ZoomAtPoint(static_cast<int>(m_anchor.x), static_cast<int>(m_anchor.y), static_cast<int>(d));
    m_previous = current;
    return 0;
}

int CZoomState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorZoom;
}

// --- frame scrolling -------------------------------------------------------

int CFrameState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    BeginDrag(tool);
    if (tool.ownerView) {
        tool.ownerView->SetCursorNow(kToolCursorFrame);
        // Remembered so that the release can tell whether scrolling has led to another object.
        m_pressObject = tool.ownerView->GetShownObject();
    }
    m_previous = ToClient(tool, point);
    return 0;
}

int CFrameState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        return 0;
    tool.step = 0;
    // The change is reported once, on release, and only if the object shown differs from the one
    // at the press. The comparison has to come before the pointer is cleared.
    if (tool.ownerView && tool.ownerView->GetShownObject() != m_pressObject)
        tool.ownerView->NotifyCurrentObjectChanged();
    m_pressObject = nullptr;
    tool.captured = false;
    return 0;
}

int CFrameState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 2)
        return 0;
    m_pressObject = nullptr;
    EndDrag(tool);
    return 0;
}

int CFrameState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 1 || !tool.ownerView)
        return 0;
    const FloatPoint current = ToClient(tool, point);
    // Only the sign matters: each move event goes one step, however far the mouse went. Down from
    // 100 to 110 gives -10 and shows the next frame, up shows the previous one.
    const int s = static_cast<int>(std::ceil(m_previous.y - current.y));
    if (s < 0)
        tool.ownerView->ShowNext(kWheelLoop, kWheelLevel, kWheelFrames, false);
    else if (s > 0)
        tool.ownerView->ShowPrevious(kWheelLoop, kWheelLevel, kWheelFrames, false);
    m_previous = current;
    return 0;
}

int CFrameState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorFrame;
}

// --- 3D cursor -------------------------------------------------------------

void CCursor3DState::Leave(CTool& tool)
{
    // Hides the cursor even if the tool is changed while the button is still down and no release
    // arrives here.
    if (tool.ownerView)
        tool.ownerView->HideCursor3D();
}

int CCursor3DState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    tool.captured = true;
    if (tool.ownerView)
        tool.ownerView->PlaceCursor3D(point);
    return 0;
}

int CCursor3DState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.ownerView)
        tool.ownerView->HideCursor3D();
    tool.captured = false;
    return 0;
}

int CCursor3DState::OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint& point)
{
    return ShowPropertiesAt(tool, point);
}

int CCursor3DState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    return ShowContextMenuAt(tool, point);
}

int CCursor3DState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    // The flag is checked with each move, so the cursor follows only while the left button is
    // held.
    if ((flags & kMkLButton) != 0 && tool.ownerView)
        tool.ownerView->PlaceCursor3D(point);
    return 0;
}

int CCursor3DState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorCross;
}
