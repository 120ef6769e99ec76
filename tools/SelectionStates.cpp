// The select tool: pick, Ctrl-toggle, move and resize the first selected
// annotation, and select several with a rubber band.
#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationSettings.h"
#include "annotations/MCurveObject.h"
#include "graphics/CoordsMapping.h"
#include "graphics/Graphics.h"
#include "objects/ImageObject.h"
#include "tools/AnnotationHost.h"
#include "tools/AnnotationStates.h"
#include "tools/Selection.h"
#include "tools/Tool.h"
#include "tools/ToolView.h"

#include <algorithm>
#include <cmath>

namespace {

// Written by CSelectState::GetCursor and read through LastAnnotationCursor. There is one for the
// whole program, so it holds the result of the latest query from whichever view made it.
std::optional<QCursor> g_annotationCursor;

constexpr float kTransformTolerance = 2.0f;
constexpr int kKeyEnter = 13;
constexpr int kKeySpace = 32;
constexpr int kKeyEscape = 27;

bool Shown()
{
    return AnnotationSettings().show;
}

bool IsKey(int key, int code)
{
    // Qt's key codes for Enter, Return, Space and Escape beside the classic ones.
    switch (code) {
    case kKeyEnter:
        return key == kKeyEnter || key == Qt::Key_Return || key == Qt::Key_Enter;
    case kKeySpace:
        return key == kKeySpace || key == Qt::Key_Space;
    case kKeyEscape:
        return key == kKeyEscape || key == Qt::Key_Escape;
    default:
        return key == code;
    }
}

TrackInfo MakeTrackInfo(const FloatPoint& point, unsigned flags, float tolerance)
{
    TrackInfo info;
    info.point = point;
    // Only the Shift and Ctrl bits are passed on; mouse button bits in the flags are dropped.
    info.keyFlags = static_cast<std::int32_t>(flags & (kMkShift | kMkControl));
    info.tolerance = tolerance;
    return info;
}

} // namespace

bool IsToolKey(int key, int code)
{
    return IsKey(key, code);
}

const std::optional<QCursor>& LastAnnotationCursor()
{
    return g_annotationCursor;
}

// --- shared ------------------------------------------------------------------------

IAnnotationHost* CAnnotationToolState::Host(const CTool& tool)
{
    return tool.ownerView ? tool.ownerView->GetAnnotationHost() : nullptr;
}

CImageObject* CAnnotationToolState::Image(const CTool& tool)
{
    IAnnotationHost* host = Host(tool);
    return host ? host->GetShownImage() : nullptr;
}

// Converts a reach of 5 client pixels into image pixels, so picking feels the same at any zoom: at
// double magnification it becomes 2.5. Mapping a rectangle and taking its width cancels the pan
// offset, and fabs covers a mapping that mirrors the image. Without a view the 5 is returned
// unconverted.
float CAnnotationToolState::HitTolerance(const CTool& tool)
{
    if (!tool.ownerView)
        return 5.0f;
    FloatRect r{0.0f, 0.0f, 5.0f, 5.0f};
    tool.ownerView->GetMapping().TargetToImage(r);
    return std::fabs(r.right - r.left);
}

std::shared_ptr<CAnnotationObject> CAnnotationToolState::HitAnnotation(const CTool& tool, const FloatPoint& point,
                                                                       bool withInfoBoxes)
{
    // A non-null image also proves that ownerView is set, which the call below relies on.
    CImageObject* image = Image(tool);
    if (!image)
        return nullptr;
    return std::dynamic_pointer_cast<CAnnotationObject>(image->HitTestAnnotation(
        tool.ownerView->GetShownFrame(), AnnotationPoint{point.x, point.y}, HitTolerance(tool), withInfoBoxes));
}

// A press on empty space clears the selection, Ctrl toggles the hit annotation, and a plain press
// makes it the only one. The last case also makes it First, so the drag that may follow moves the
// annotation under the pointer.
void CAnnotationToolState::SelectPressed(CTool& tool, const std::shared_ptr<CAnnotationObject>& hit)
{
    IAnnotationHost* host = Host(tool);
    if (!host)
        return;
    CSelection& selection = host->GetSelection();
    if (!hit)
        selection.RemoveAll(kSelectNotify);
    else if (LiveKeyboardModifiers() & Qt::ControlModifier)
        selection.Add(hit, kSelectNotify | kSelectToggle);
    else
        selection.Add(hit, kSelectNotify | kSelectReplace);
}

void CAnnotationToolState::Release(CTool& tool)
{
    EndDrag(tool);
}

// --- select ------------------------------------------------------------------------

int CSelectState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint&)
{
    // Cleared before the early returns below, so a press on a handle cannot leave the previous
    // press's answer for OnLButtonUp.
    m_pressedSelected = false;
    BeginDrag(tool);
    const float tolerance = HitTolerance(tool);
    IAnnotationHost* host = Host(tool);
    if (host && !host->GetSelection().IsEmpty()) {
        const std::shared_ptr<CAnnotationObject> first = host->GetSelection().First();
        const std::int32_t handle = first->TrackHitTest(tool.leftDown.point, tolerance);
        // A resize handle of the first selected annotation takes priority over whatever else lies
        // under the pointer, and the selection stays as it is. A press on its body goes on to the
        // ordinary hit test.
        if (handle != kHandleNone && handle != kHandleBody) {
            TrackInfo info = MakeTrackInfo(tool.leftDown.point, tool.leftDown.flags, tolerance);
            info.handle = handle;
            // Step 0 makes OnMouseMove return at once, so a handle that refuses tracking starts
            // neither a resize nor a rubber band.
            if (first->CanTrackHandle(info) == 0)
                tool.step = 0;
            return 0;
        }
    }
    if (!host || !Image(tool))
        return 0;
    const std::shared_ptr<CAnnotationObject> hit = HitAnnotation(tool, tool.leftDown.point, true);
    // Must be read before SelectPressed, which would itself put the annotation into the selection
    // and hide whether it was there already.
    m_pressedSelected = hit && host->GetSelection().Contains(hit.get());
    if (!Shown())
        return 0;
    SelectPressed(tool, hit);
    return 0;
}

// Decides on the first move of a drag what the drag is: with a selection it becomes a transform of
// the first selected annotation, without one a rubber band. Either way this state hands over and
// passes the same move on, so that first movement is not lost.
int CSelectState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    if (tool.step == 0)
        return 0;
    IAnnotationHost* host = Host(tool);
    if (host && !host->GetSelection().IsEmpty()) {
        if (tool.step != 1 && tool.step != 2)
            return 0;
        // Tracking starts from the press of the button being held, step 1 for left and 2 for
        // right, not from the current point, so the distance already moved counts.
        const ToolEvent& press = tool.step == 1 ? tool.leftDown : tool.rightDown;
        const std::shared_ptr<CAnnotationObject> first = host->GetSelection().First();
        TrackInfo info = MakeTrackInfo(press.point, press.flags, HitTolerance(tool));
        // A result above 1 refuses the drag; this state stays current and asks again on the next
        // move.
        if (first->BeginTrack(info) > 1)
            return 0;
        // A plain pointer that owns nothing. The ways out of CTransformState set it back to null,
        // and a new one must do the same.
        tool.tracker = first.get();
        Leave(tool);
        tool.ReplaceState(&CTransformState::Instance());
        return tool.state->OnMouseMove(tool, flags, point);
    }
    CRectSelectState& band = CRectSelectState::Instance();
    // Drops any corner remaining from an earlier band before this one starts; the forwarded move
    // then sets the new corner.
    band.Leave(tool);
    Leave(tool);
    tool.ReplaceState(&band);
    return band.OnMouseMove(tool, flags, point);
}

int CSelectState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step == 1)
        EndDrag(tool);
    // Goes on only when the press hit an annotation that was already selected. A first click on a
    // curve therefore just selects it, and a second click adds a point. Once a drag has started,
    // another state receives the release instead.
    if (!Image(tool) || !m_pressedSelected)
        return 0;
    const std::shared_ptr<CAnnotationObject> hit = HitAnnotation(tool, point, false);
    if (!Shown())
        return 0;
    if (auto* curve = dynamic_cast<CMCurveObject*>(hit.get())) {
        curve->InsertPoint(point);
        // The curve is recalculated only once it has at least two points.
        if (curve->GetPointCount() >= 2)
            curve->Recalculate(false);
        tool.InvalidateView();
    }
    return 0;
}

int CSelectState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    TrackRightUp(tool);
    return ShowContextMenuAt(tool, point);
}

int CSelectState::GetCursor(CTool& tool, const FloatPoint& point)
{
    const float tolerance = HitTolerance(tool);
    IAnnotationHost* host = Host(tool);
    // Reset first, so a query that finds nothing does not leave the cursor of an earlier position
    // behind.
    g_annotationCursor.reset();
    // The first selected annotation is asked before the one under the pointer, so its handles keep
    // their cursors even where another annotation overlaps them.
    if (host && !host->GetSelection().IsEmpty())
        g_annotationCursor = host->GetSelection().First()->GetCursor(point, tolerance);
    if (!g_annotationCursor && Image(tool) && Shown())
        if (const std::shared_ptr<CAnnotationObject> hit = HitAnnotation(tool, point, true))
            g_annotationCursor = hit->GetCursor(point, tolerance);
    return g_annotationCursor ? kToolCursorAnnotation : kToolCursorNone;
}

// --- rubber band -------------------------------------------------------------------

void CRectSelectState::Leave(CTool& tool)
{
    // Repaints only if a band was showing, so calling this on an idle state costs nothing.
    if (m_corner) {
        m_corner.reset();
        tool.InvalidateView();
    }
}

// The corner that stays put is the press point of the dragging button. With any other step it is
// the origin, though Draw returns before asking when the step is 0.
FloatPoint CRectSelectState::FixedCorner(const CTool& tool) const
{
    if (tool.step == 1)
        return tool.leftDown.point;
    if (tool.step == 2)
        return tool.rightDown.point;
    return FloatPoint{};
}

int CRectSelectState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    m_corner = point;
    tool.InvalidateView();
    return 0;
}

void CRectSelectState::Draw(CTool& tool, CGraphics* graphics)
{
    if (!m_corner || !graphics || !tool.ownerView || tool.step == 0)
        return;
    const FloatPoint fixed = FixedCorner(tool);
    // Fractions are cut off in image coordinates before mapping, so the band's corners sit on
    // whole image pixels.
    FloatRect r{std::trunc(fixed.x), std::trunc(fixed.y), std::trunc(m_corner->x), std::trunc(m_corner->y)};
    tool.ownerView->GetMapping().ImageToTarget(r);
    // Sorted after mapping, because the drag may run in any direction and the mapping may mirror.
    // With an unscaled view, a press at (10.7, 20.2) and a pointer at (4.9, 30.5) give left 4, top
    // 20, right 10, bottom 30.
    graphics->DrawFocusRect(IntRect{static_cast<int>(std::lround(std::min(r.left, r.right))),
                                    static_cast<int>(std::lround(std::min(r.top, r.bottom))),
                                    static_cast<int>(std::lround(std::max(r.left, r.right))),
                                    static_cast<int>(std::lround(std::max(r.top, r.bottom)))});
}

void CRectSelectState::SelectInside(CTool& tool, FloatRect r)
{
    IAnnotationHost* host = Host(tool);
    CImageObject* image = Image(tool);
    if (!host || !image)
        return;
    // A drag up or to the left gives reversed edges, so they are put in order before IsInsideRect
    // sees them.
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    const AnnotationCollection* items =
        image->GetFrameAnnotations(static_cast<std::uint32_t>(tool.ownerView->GetShownFrame()));
    if (!items)
        return;
    // Each Add below notifies the host, so the loop holds its own copy of the collection in case a
    // listener changes it.
    const AnnotationCollection copy = *items;
    for (const auto& item : copy) {
        auto annotation = std::dynamic_pointer_cast<CAnnotationObject>(item);
        // Adding only absent annotations keeps what was selected and prevents duplicates.
        if (annotation && annotation->IsInsideRect(r))
            host->GetSelection().Add(annotation, kSelectNotify | kSelectAddAbsent);
    }
}

void CRectSelectState::BackToSelect(CTool& tool)
{
    // Releases the capture flag, then clears the corner before CSelectState takes over, so no old
    // band is drawn the next time this state is used.
    tool.captured = false;
    Leave(tool);
    tool.ReplaceState(&CSelectState::Instance());
    tool.InvalidateView();
}

int CRectSelectState::Finish(CTool& tool, int step, const FloatPoint& press, const FloatPoint& release)
{
    // The release must belong to the button that started the band; the other button's release
    // returns -1 and the band goes on.
    if (tool.step != step)
        return -1;
    SelectInside(tool, FloatRect{press.x, press.y, release.x, release.y});
    tool.step = 0;
    BackToSelect(tool);
    return 0;
}

int CRectSelectState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    return Finish(tool, 1, tool.leftDown.point, point);
}

int CRectSelectState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    return Finish(tool, 2, tool.rightDown.point, point);
}

int CRectSelectState::OnKeyDown(CTool& tool, int key, int, unsigned)
{
    if (IsKey(key, kKeyEnter) || IsKey(key, kKeySpace)) {
        const FloatPoint from = tool.leftDown.point, to = tool.lastMove.point;
        SelectInside(tool, FloatRect{from.x, from.y, to.x, to.y});
        BackToSelect(tool);
        return 0;
    }
    if (IsKey(key, kKeyEscape)) {
        // Ends the drag without calling SelectInside, so the selection stays as it was.
        tool.step = 0;
        BackToSelect(tool);
        return 0;
    }
    return -1;
}

// --- transform ---------------------------------------------------------------------

int CTransformState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    // The annotation does the moving or resizing itself; this state feeds it points with a fixed
    // tolerance instead of the zoom-dependent one used for the press.
    if (tool.tracker) {
        TrackInfo info = MakeTrackInfo(point, flags, kTransformTolerance);
        tool.tracker->Track(info);
    }
    tool.InvalidateView();
    return 0;
}

// Completes the move in a fixed order: the annotation ends its tracking while the pointer is still
// set, spine label copies are brought up to date, the host is notified, and only then do the drag
// and this state end.
void CTransformState::Finish(CTool& tool, unsigned flags, const FloatPoint& point)
{
    tool.InvalidateView();
    if (tool.tracker) {
        TrackInfo info = MakeTrackInfo(point, flags, kTransformTolerance);
        tool.tracker->EndTrack(info);
    }
    tool.tracker = nullptr;
    if (IAnnotationHost* host = Host(tool)) {
        // A copy, because the host calls inside the loop could change the selection.
        const AnnotationList selected = host->GetSelection().GetAnnotations();
        for (const auto& annotation : selected)
            if (annotation->GetTypeId() == kAnnotationSpineLabel)
                host->UpdateSpineLabelCopies(annotation, tool.ownerView->GetShownFrame());
        host->NotifyAnnotationStyleChanged();
    }
    EndDrag(tool);
    tool.ReplaceState(&CSelectState::Instance());
}

// Ends the drag and goes back to CSelectState without notifying the host or updating spine label
// copies, unlike Finish.
void CTransformState::Abandon(CTool& tool)
{
    tool.tracker = nullptr;
    tool.InvalidateView();
    EndDrag(tool);
    tool.ReplaceState(&CSelectState::Instance());
}

int CTransformState::OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point)
{
    // Only the button that began the move ends it; the left release is ignored while the right
    // button is dragging.
    if (tool.step == 1)
        Finish(tool, flags, point);
    return 0;
}

int CTransformState::OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point)
{
    if (tool.step == 2)
        Finish(tool, flags, point);
    // No context menu after a right-button move.
    return -1;
}

int CTransformState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint&)
{
    // A left press during a right-button move is ignored, and OnRButtonDown mirrors this for a
    // left-button move. In any other step the press abandons the move.
    if (tool.step != 2)
        Abandon(tool);
    return 0;
}

int CTransformState::OnRButtonDown(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        Abandon(tool);
    return 0;
}

int CTransformState::OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint& point)
{
    return ShowPropertiesAt(tool, point);
}

int CTransformState::OnKeyDown(CTool& tool, int key, int, unsigned)
{
    // Escape acts only during a left-button move; other keys are swallowed with 0.
    if (!IsKey(key, kKeyEscape) || tool.step != 1)
        return 0;
    tool.InvalidateView();
    // CancelTrack has to run before the pointer is cleared, since the annotation itself handles
    // the cancelling. The host is notified afterwards, as after a completed move.
    if (tool.tracker)
        tool.tracker->CancelTrack();
    tool.tracker = nullptr;
    if (IAnnotationHost* host = Host(tool))
        host->NotifyAnnotationStyleChanged();
    EndDrag(tool);
    tool.ReplaceState(&CSelectState::Instance());
    return 0;
}

void CTransformState::Draw(CTool& tool, CGraphics* graphics)
{
    // The image's ultrasound regions are drawn while an annotation is being moved or resized; an
    // image that has none draws nothing here.
    if (CImageObject* image = Image(tool); image && graphics && !image->GetUltrasoundRegions().empty())
        graphics->DrawUltrasoundRegions(image);
}
