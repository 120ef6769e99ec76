// The creation tools: each builds its annotation while the mouse moves and
// hands it to the document at the end, as the view's only selection.
#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationSettings.h"
#include "annotations/MBasePointObject.h"
#include "annotations/MCurveObject.h"
#include "annotations/MTextObject.h"
#include "annotations/SpineLabelObject.h"
#include "graphics/Graphics.h"
#include "graphics/GraphicsOptions.h"
#include "objects/ImageObject.h"
#include "tools/AnnotationHost.h"
#include "tools/AnnotationStates.h"
#include "tools/Selection.h"
#include "tools/Tool.h"
#include "tools/ToolView.h"

#include <cmath>

namespace {

// Below this a coordinate difference is no movement (FLT_EPSILON).
constexpr float kNoMovement = 1.1920929e-07f;
constexpr int kKeyEscape = 27;

// Each axis is tested on its own. From 2 upward adjacent floats are already further apart than the
// threshold, so there any difference at all counts as movement.
bool Moved(const FloatPoint& a, const FloatPoint& b)
{
    return std::fabs(a.x - b.x) > kNoMovement || std::fabs(a.y - b.y) > kNoMovement;
}

// Shift on a line: horizontal or vertical through the start, whichever is
// nearer; an exact diagonal goes vertical.
FloatPoint SnapLine(const FloatPoint& start, const FloatPoint& p)
{
    // Comparing squares does away with the signs: from (10,10) to (40,20), 900 > 100 keeps x and
    // gives (40,10).
    const float dx = p.x - start.x, dy = p.y - start.y;
    return dx * dx > dy * dy ? FloatPoint{p.x, start.y} : FloatPoint{start.x, p.y};
}

// Shift on a box: a square with the smaller extent, toward the mouse.
FloatPoint SnapSquare(const FloatPoint& start, const FloatPoint& p)
{
    // The larger extent is cut down to the smaller one and each axis keeps its own direction. From
    // (10,10) to (40,20) the extents are 30 and 10, so the corner becomes (20,20).
    const float dx = std::fabs(p.x - start.x), dy = std::fabs(p.y - start.y);
    if (dy >= dx)
        return FloatPoint{p.x, p.y > start.y ? start.y + dx : start.y - dx};
    return FloatPoint{p.x > start.x ? start.x + dy : start.x - dy, p.y};
}

// Null for an empty pointer as well as for an annotation without base points, so one test covers
// both. The result does not own the object; it is good only while the shared pointer holds it.
CMBasePointObject* Points(const std::shared_ptr<CAnnotationObject>& a)
{
    return dynamic_cast<CMBasePointObject*>(a.get());
}

// Gives a default-constructed point when the annotation has no base points, so callers that need a
// real coordinate test Points() first.
FloatPoint PointOf(const std::shared_ptr<CAnnotationObject>& a, std::size_t index)
{
    FloatPoint p;
    if (CMBasePointObject* points = Points(a))
        points->GetPoint(index, p);
    return p;
}

// Does nothing for a null annotation or one without base points, which lets the press handlers
// call it straight after BeginCreation without a test.
void SetPointOf(const std::shared_ptr<CAnnotationObject>& a, std::size_t index, const FloatPoint& p)
{
    if (CMBasePointObject* points = Points(a))
        points->SetPoint(index, p);
}

} // namespace

// Measures the signed angle from u to the arm, rounds it to tens, adds the direction of u back and
// rebuilds the arm with its old length. With u = (1,0), c = (0,0) and the cursor at (3,4), the
// angle 53.1 becomes 50, the length stays 5 and the result is about (3.21, 3.83).
FloatPoint SnapByAngle(FloatPoint u, FloatPoint c, FloatPoint cursor)
{
    constexpr double kDegrees = 180.0 / 3.14159265358979323846;
    const double vx = cursor.x - c.x, vy = cursor.y - c.y;
    double a = 0.0;
    // The cross product of u and the arm over their dot product: the sign tells the side of u. A
    // cursor on the vertex leaves the angle at 0, and since the length is then practically 0 the
    // result is the vertex itself.
    if (std::fabs(vx) > kNoMovement || std::fabs(vy) > kNoMovement)
        a = std::atan2(vy * u.x - vx * u.y, vx * u.x + vy * u.y) * kDegrees;
    double b = 0.0;
    // b is the negated direction of u, which is why it is subtracted below: u = (0,1) gives b =
    // -90, and a rounded angle of 20 ends at 110 degrees. A zero u counts as pointing along +x.
    if (std::fabs(u.x) > kNoMovement || std::fabs(u.y) > kNoMovement)
        b = std::atan2(-100.0 * u.y, 100.0 * u.x) * kDegrees;
    // The cast truncates toward zero, so the 5 is added away from zero to round both signs alike:
    // 37 becomes 42 and then 40, -37 becomes -42 and then -40. The integer division must come
    // before the multiplication.
    const int rounded = static_cast<int>(a >= 0.0 ? a + 5.0 : a - 5.0) / 10 * 10;
    const double theta = (rounded - b) * 0.017453292;
    const double length = std::hypot(vx, vy);
    return FloatPoint{static_cast<float>(c.x + length * std::cos(theta)),
                      static_cast<float>(c.y + length * std::sin(theta))};
}

// --- shared ------------------------------------------------------------------------

std::shared_ptr<CAnnotationObject> CAnnotationToolState::BeginCreation(CTool& tool)
{
    // The result is null when the tool creates nothing, and callers have to allow for that.
    // Without a view the annotation is returned with no owner set.
    std::shared_ptr<CAnnotationObject> creation = tool.CreateAnnotation();
    if (creation && tool.ownerView)
        creation->SetOwner(Image(tool), tool.ownerView->GetShownFrame());
    return creation;
}

void CAnnotationToolState::FinishCreation(CTool& tool, std::shared_ptr<CAnnotationObject>& creation)
{
    // The annotation is added before it is selected. The caller's pointer is emptied in either
    // case, so without a host the creation is simply dropped and the state is ready for the next
    // one.
    if (IAnnotationHost* host = Host(tool); host && creation) {
        host->AddAnnotation(creation);
        host->GetSelection().Add(creation, kSelectNotify | kSelectReplace);
    }
    creation.reset();
}

void CAnnotationToolState::DrawCreation(CGraphics* graphics, const std::shared_ptr<CAnnotationObject>& creation)
{
    if (creation && graphics)
        creation->Draw(graphics, GraphicsOptions{});
}

// --- boxes and lines ---------------------------------------------------------------

void CCreateState::Leave(CTool& tool)
{
    // An unfinished shape is thrown away when the tool changes; the repaint removes its last drawn
    // outline and is skipped when there was none.
    if (m_creation) {
        m_creation.reset();
        tool.InvalidateView();
    }
}

// Left and top of the rectangle hold the press point, right and bottom the moving corner. It
// starts with no extent: a press at (50,60) gives 50,60,50,60.
int CCreateState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorCreate);
    m_creation = BeginCreation(tool);
    if (m_creation)
        m_creation->SetRect(FloatRect{point.x, point.y, point.x, point.y});
    tool.InvalidateView();
    return 0;
}

// Also serves the calibration line, which inherits it. The press point is read back from the
// rectangle, so left and top must not be swapped with right and bottom during the drag: dragging
// up and left gives a right smaller than left.
int CCreateState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    if (tool.step != 1 || !m_creation)
        return 0;
    const FloatRect r = m_creation->GetRect();
    const FloatPoint start{r.left, r.top};
    FloatPoint corner = point;
    if (flags & kMkShift) {
        // Lines snap to an axis because a square would force them onto a diagonal; the remaining
        // kinds are boxes and become squares.
        const bool line = tool.kind == kToolDistance || tool.kind == kToolArrow || tool.kind == kToolCalibrate;
        corner = line ? SnapLine(start, point) : SnapSquare(start, point);
    }
    m_creation->SetRect(FloatRect{r.left, r.top, corner.x, corner.y});
    m_creation->Recalculate(true);
    tool.InvalidateView();
    return 0;
}

// The release point is not used: the shape ends where the last mouse move put it. A release that
// doesn't belong to a left drag is ignored.
int CCreateState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        return 0;
    EndDrag(tool);
    tool.InvalidateView();
    if (m_creation && Host(tool)) {
        const FloatRect r = m_creation->GetRect();
        // Both extents must be zero for the shape to count as a mere click. A horizontal line from
        // (100,50) to (160,50) has no height but is kept.
        if (std::fabs(r.right - r.left) <= kNoMovement && std::fabs(r.bottom - r.top) <= kNoMovement)
            m_creation.reset();
        else
            FinishCreation(tool, m_creation);
    }
    // Covers the case without a host; after FinishCreation the pointer is already empty.
    m_creation.reset();
    return 0;
}

// Ends the right-button tracking first; the value returned is that of the context menu, not of the
// tracking.
int CCreateState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    TrackRightUp(tool);
    return ShowContextMenuAt(tool, point);
}

int CCreateState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorCreate;
}

void CCreateState::Draw(CTool& tool, CGraphics* graphics)
{
    // The ultrasound regions are drawn after the creation, and also while nothing is being
    // created, so they show for as long as this tool is active.
    DrawCreation(graphics, m_creation);
    if (CImageObject* image = Image(tool); image && graphics && !image->GetUltrasoundRegions().empty())
        graphics->DrawUltrasoundRegions(image);
}

// --- calibration line --------------------------------------------------------------

int CCalibrateState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    // The line is only measured and never reaches the document: its length goes to the
    // calibration, after which the tool falls back to select.
    if (tool.step != 1)
        return 0;
    EndDrag(tool);
    if (m_creation) {
        const FloatRect r = m_creation->GetRect();
        // The differences can be negative, depending on the drag direction; hypot makes that
        // irrelevant. A line of 30 by -40 has the length 50.
        const double w = r.right - r.left, h = r.bottom - r.top;
        float shown = m_creation->value;
        CImageObject* owner = m_creation->GetOwner();
        // With calibration source 0 the line's own value is replaced by a length scaled per axis
        // with the settings' factors. For w = 30, h = 40 and factors of 0.5 each that is hypot(15,
        // 20) = 25.
        if (owner && owner->GetCalibrationSource() == 0) {
            const settings::Annotation& factors = AnnotationSettings();
            shown = static_cast<float>(std::hypot(factors.calibrateDataX * w, factors.calibrateDataY * h));
        }
        // The line's own image may differ from the shown one only in tests;
        // the calibration goes to the image the user sees.
        RunCalibration(Image(tool), std::hypot(w, h), shown);
    }
    // Must be cleared here: this class overrides Leave with an empty body, so the change of tool
    // below would not drop the line.
    m_creation.reset();
    tool.SetState(kToolSelect);
    tool.InvalidateView();
    return 0;
}

// Unlike the base class, no context menu is opened here.
int CCalibrateState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    return TrackRightUp(tool);
}

void CCalibrateState::Draw(CTool&, CGraphics* graphics)
{
    DrawCreation(graphics, m_creation);
}

// --- angle -------------------------------------------------------------------------

void CAngleState::Leave(CTool& tool)
{
    // Drops an angle that still lacks its last point when the tool is changed.
    if (m_creation) {
        m_creation.reset();
        tool.InvalidateView();
    }
}

// The step counts through the gesture: 1 while the first arm is dragged, 2 while the second arm
// follows the free mouse, 3 from the second press to its release. Point 1, where the first arm
// ends, is the vertex. The capture stays on between the two presses.
int CAngleState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    tool.captured = true;
    if (tool.step == 0) {
        m_creation = BeginCreation(tool);
        SetPointOf(m_creation, 0, point);
    }
    ++tool.step;
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorCreate);
    return 0;
}

int CAngleState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    if (!Points(m_creation))
        return 0;
    switch (tool.step) {
    case 0:
        SetPointOf(m_creation, 0, point);
        break;
    case 1:
        SetPointOf(m_creation, 1, (flags & kMkShift) ? SnapLine(PointOf(m_creation, 0), point) : point);
        break;
    case 2: {
        // The reference direction runs from the vertex p1 back to p0, so Shift makes the enclosed
        // angle itself a multiple of 10 degrees.
        FloatPoint p = point;
        if (flags & kMkShift) {
            const FloatPoint p0 = PointOf(m_creation, 0), p1 = PointOf(m_creation, 1);
            p = SnapByAngle(FloatPoint{p0.x - p1.x, p0.y - p1.y}, p1, point);
        }
        SetPointOf(m_creation, 2, p);
        m_creation->Recalculate(true);
        break;
    }
    // In step 3 the second press has fixed the last point, and moves before its release no longer
    // change it.
    default:
        return 0;
    }
    tool.InvalidateView();
    return 0;
}

// The first release either opens the second arm or, back at the starting point, cancels the angle.
// The second release completes it.
int CAngleState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step == 1 && Points(m_creation)) {
        if (Moved(point, PointOf(m_creation, 0))) {
            // Set without ending the drag, so that mouse moves go on shaping the second arm. The
            // next press raises it to 3.
            tool.step = 2;
            return 0;
        }
        EndDrag(tool);
        m_creation.reset();
        tool.InvalidateView();
        return 0;
    }
    if (tool.step == 3) {
        EndDrag(tool);
        if (m_creation) {
            // Called with true during the moves and with false once, when the points are final,
            // before the document gets the object.
            m_creation->Recalculate(false);
            FinishCreation(tool, m_creation);
        }
        tool.InvalidateView();
    }
    return 0;
}

// An angle in progress is discarded before the properties are shown, so a second press that
// arrives as a double click cancels it instead of completing it.
int CAngleState::OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 0) {
        m_creation.reset();
        EndDrag(tool);
        tool.InvalidateView();
    }
    return ShowPropertiesAt(tool, point);
}

int CAngleState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    return ShowContextMenuAt(tool, point);
}

int CAngleState::OnKeyDown(CTool& tool, int, int, unsigned)
{
    return KeyDefault(tool);
}

int CAngleState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorCreate;
}

void CAngleState::Draw(CTool&, CGraphics* graphics)
{
    DrawCreation(graphics, m_creation);
}

// --- Cobb angle --------------------------------------------------------------------

int CCobbAngleState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    // Two separate drags: points 0 and 1 are the first line, points 2 and 3 the second. Steps 1
    // and 3 are the drags, step 2 is the wait between them, when the second line has no start yet.
    tool.captured = true;
    if (tool.step == 0) {
        m_creation = BeginCreation(tool);
        SetPointOf(m_creation, 0, point);
    } else if (tool.step == 2) {
        SetPointOf(m_creation, 2, point);
    }
    ++tool.step;
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorCreate);
    return 0;
}

// In step 2 moves change nothing, unlike in the plain angle, because the second line only begins
// at the next press.
int CCobbAngleState::OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point)
{
    if (!Points(m_creation))
        return 0;
    if (tool.step == 1) {
        SetPointOf(m_creation, 1, (flags & kMkShift) ? SnapLine(PointOf(m_creation, 0), point) : point);
    } else if (tool.step == 3) {
        FloatPoint p = point;
        if (flags & kMkShift) {
            const FloatPoint p0 = PointOf(m_creation, 0), p1 = PointOf(m_creation, 1);
            // The second line turns about its own start, point 2, but is measured against the
            // direction of the first. If that one runs at 0 degrees, a second line at 23 snaps to
            // 20.
            p = SnapByAngle(FloatPoint{p1.x - p0.x, p1.y - p0.y}, PointOf(m_creation, 2), point);
        }
        SetPointOf(m_creation, 3, p);
        m_creation->Recalculate(true);
    } else {
        return 0;
    }
    tool.InvalidateView();
    return 0;
}

int CCobbAngleState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    if (!Points(m_creation))
        return 0;
    if (tool.step == 1) {
        // A first line without length would give no direction to measure against, so the gesture
        // is cancelled.
        if (Moved(point, PointOf(m_creation, 0))) {
            tool.step = 2;
            return 0;
        }
        EndDrag(tool);
        m_creation.reset();
        tool.InvalidateView();
    } else if (tool.step == 3) {
        EndDrag(tool);
        m_creation->Recalculate(false);
        FinishCreation(tool, m_creation);
        tool.InvalidateView();
    }
    return 0;
}

// --- free hand ---------------------------------------------------------------------

int CFreeHandState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    // The stroke starts with the press point; each move appends one more and the release adds the
    // last.
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorPencil);
    m_creation = BeginCreation(tool);
    if (CMBasePointObject* points = Points(m_creation))
        points->AddPoint(point);
    return 0;
}

int CFreeHandState::OnMouseMove(CTool& tool, unsigned, const FloatPoint& point)
{
    CMBasePointObject* points = Points(m_creation);
    if (tool.step != 1 || !points)
        return 0;
    const FloatRect r = m_creation->GetRect();
    // The far corner follows the mouse while left and top are kept; the rectangle is updated
    // before the point is added and the shape recalculated.
    m_creation->SetRect(FloatRect{r.left, r.top, point.x, point.y});
    points->AddPoint(point);
    m_creation->Recalculate(true);
    tool.InvalidateView();
    return 0;
}

int CFreeHandState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    if (tool.step != 1)
        return 0;
    EndDrag(tool);
    if (CMBasePointObject* points = Points(m_creation)) {
        points->AddPoint(point);
        // A plain click brings only the press and the release point and is dropped. One move in
        // between makes three, enough to keep the stroke.
        if (points->GetPointCount() >= 3) {
            m_creation->Recalculate(false);
            FinishCreation(tool, m_creation);
        }
    }
    m_creation.reset();
    tool.InvalidateView();
    return 0;
}

int CFreeHandState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorPencil;
}

void CFreeHandState::Draw(CTool&, CGraphics* graphics)
{
    DrawCreation(graphics, m_creation);
}

// --- text --------------------------------------------------------------------------

int CTextState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    // A press on an existing text box edits that box, any other press starts a new one. While
    // editing, m_creation shares the document's object, so it must not be added again on release.
    BeginDrag(tool);
    if (tool.ownerView)
        tool.ownerView->SetCursorNow(kToolCursorText);
    m_editing = false;
    m_creation.reset();
    // Boxes are looked up only while annotations are shown, so a hidden one can't be opened by
    // accident; a new box is then placed instead.
    if (Host(tool) && Image(tool) && AnnotationSettings().show) {
        const std::shared_ptr<CAnnotationObject> hit = HitAnnotation(tool, point, true);
        if (hit && hit->IsTextBox()) {
            m_creation = hit;
            m_editing = true;
        }
        // Runs for whatever was hit: another kind of annotation gets selected, and a new text box
        // is still created over it.
        SelectPressed(tool, hit);
    }
    if (m_creation)
        return 0;
    m_creation = tool.CreateAnnotation();
    if (m_creation) {
        m_creation->SetOwner(Image(tool), tool.ownerView ? tool.ownerView->GetShownFrame() : 0);
        // A new box starts with a fixed size of 100 by 100 image units: a press at (20,30) spans
        // to (120,130). Moving the mouse does not resize it.
        m_creation->SetRect(FloatRect{point.x, point.y, point.x + 100.0f, point.y + 100.0f});
        tool.InvalidateView();
    }
    return 0;
}

int CTextState::OnMouseMove(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step == 1)
        tool.InvalidateView();
    return 0;
}

int CTextState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        return 0;
    EndDrag(tool);
    IAnnotationHost* host = Host(tool);
    if (m_creation && host) {
        // FinishCreation is not used here because it would empty m_creation, which the properties
        // call below still needs. A new box is in the document and selected before its properties
        // open.
        if (!m_editing) {
            host->AddAnnotation(m_creation);
            host->GetSelection().Add(m_creation, kSelectNotify | kSelectReplace);
        }
        host->ShowAnnotationProperties(m_creation);
        if (m_editing)
            host->NotifyAnnotationStyleChanged();
    }
    m_creation.reset();
    m_editing = false;
    tool.InvalidateView();
    return 0;
}

int CTextState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorText;
}

// --- curves ------------------------------------------------------------------------

int CCurveState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint&)
{
    // The press only starts the curve; the point itself is placed on release. The step then stays
    // 1 for the whole curve, however many points follow.
    tool.captured = true;
    if (tool.step == 0) {
        tool.step = 1;
        if (tool.ownerView)
            tool.ownerView->SetCursorNow(kToolCursorCreate);
        m_creation = BeginCreation(tool);
    }
    return 0;
}

// Shared by both buttons' releases. Lets go of the capture after each point, since the curve is
// built from separate clicks and not from one drag.
int CCurveState::AddPoint(CTool& tool, const FloatPoint& point)
{
    if (tool.step != 1)
        return 0;
    tool.captured = false;
    if (auto* curve = dynamic_cast<CMCurveObject*>(m_creation.get())) {
        curve->AddPoint(point);
        curve->creating = true;
        // Recalculated only from the second point on; a single point is no curve yet.
        if (curve->GetPointCount() >= 2)
            curve->Recalculate(true);
    }
    tool.InvalidateView();
    return 0;
}

int CCurveState::OnLButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    return AddPoint(tool, point);
}

int CCurveState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint& point)
{
    AddPoint(tool, point);
    // The right button places points: no menu follows.
    return -1;
}

int CCurveState::OnRButtonDown(CTool& tool, unsigned, const FloatPoint&)
{
    tool.captured = true;
    return 0;
}

// Reached by a double click and by leaving the tool. Without a view, host or creation the curve is
// dropped.
int CCurveState::Finish(CTool& tool)
{
    if (!tool.ownerView || !Host(tool) || !m_creation) {
        m_creation.reset();
        return 0;
    }
    if (auto* curve = dynamic_cast<CMCurveObject*>(m_creation.get())) {
        curve->creating = false;
        // The curve is closed only now, so it stays open while points are being placed; the change
        // must be announced for the shape to follow it.
        if (tool.kind == kToolClosedCurve) {
            curve->open = false;
            curve->OnPointsChanged();
        }
        FinishCreation(tool, m_creation);
    }
    m_creation.reset();
    tool.InvalidateView();
    return 0;
}

int CCurveState::OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint&)
{
    if (tool.step != 1)
        return 0;
    // Reset before finishing, so the release that follows the double click adds no further point.
    // The last point came from the release of its first click.
    tool.step = 0;
    tool.captured = false;
    return Finish(tool);
}

int CCurveState::OnRButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point)
{
    return OnLButtonDblClk(tool, flags, point);
}

// Leaving the tool keeps the curve and hands it over, where the box and angle tools discard
// theirs.
void CCurveState::Leave(CTool& tool)
{
    if (m_creation)
        Finish(tool);
}

int CCurveState::OnKeyDown(CTool& tool, int, int, unsigned)
{
    return KeyDefault(tool);
}

int CCurveState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorCreate;
}

void CCurveState::Draw(CTool&, CGraphics* graphics)
{
    // The null test is needed for the tracker call, which has none of its own; the tracker goes on
    // top of the curve.
    if (!m_creation || !graphics)
        return;
    DrawCreation(graphics, m_creation);
    m_creation->DrawTracker(graphics);
}

// --- spine labels ------------------------------------------------------------------

int CSpineLabelState::OnLButtonDown(CTool& tool, unsigned, const FloatPoint& point)
{
    // Each press places a complete label at once, with no drag or step. Without a host or image
    // nothing is placed and the counter stays put.
    IAnnotationHost* host = Host(tool);
    CImageObject* image = Image(tool);
    if (!host || !image)
        return 0;
    auto label = std::make_shared<CSpineLabelObject>();
    label->comment = m_vertebra >= 0 && m_vertebra < static_cast<int>(kSpineLabelCount)
                         ? QString::fromUtf16(SpineLabelNames[static_cast<std::size_t>(m_vertebra)])
                         : QStringLiteral("C1");
    // The flag goes with the colour: both are set only if the label's current colour differs.
    if (label->GetColor() != kSpineLabelColor) {
        label->color = kSpineLabelColor;
        label->styleFlags |= CAnnotationObject::kOwnColor;
    }
    label->SetOwner(image, tool.ownerView->GetShownFrame());
    label->SetRect(FloatRect{point.x, point.y, point.x, point.y});
    host->AddSpineLabel(label, point.x, point.y);
    host->GetSelection().Add(label, kSelectNotify | kSelectReplace);
    tool.InvalidateView();
    // Moves on after the label is placed and stops at either end: descending, 27 becomes 28 and 28
    // stays, so further presses repeat the last name; ascending stops at 0 in the same way.
    if (m_ascending) {
        if (m_vertebra > 0)
            --m_vertebra;
    } else if (m_vertebra < static_cast<int>(kSpineLabelCount) - 1) {
        ++m_vertebra;
    }
    return 0;
}

// The first press of the double click has already placed a label; the second only ends the tool.
int CSpineLabelState::OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint&)
{
    tool.SetState(kToolSelect);
    return 0;
}

int CSpineLabelState::OnRButtonUp(CTool& tool, unsigned, const FloatPoint&)
{
    tool.SetState(kToolSelect);
    return 0;
}

int CSpineLabelState::OnKeyDown(CTool& tool, int key, int, unsigned)
{
    if (IsToolKey(key, kKeyEscape))
        tool.SetState(kToolSelect);
    return 0;
}

int CSpineLabelState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorCross;
}
