/*
 * Gives annotations their shared geometry, style, hit testing and dragging. The rectangle and the
 * info box point are stored in image coordinates and pass through the owner's transform whenever
 * they are read or set, so all the mouse code works in displayed coordinates. A drag runs from
 * BeginTrack, which picks an operation from the handle hit, through any number of Track calls to
 * EndTrack, which clears the handle. Colour, opacity and thickness come from the settings until an
 * own value is set.
 */
#include "annotations/AnnotationObject.h"

#include "annotations/AnnotationCursors.h"
#include "annotations/AnnotationSettings.h"
#include "objects/ImageObject.h"

#include <algorithm>
#include <cmath>

namespace {

// Smallest width or height a drag may leave a rectangle with.
constexpr float kMinimumExtent = 0.001f;

// Rectangles here may run backwards, with left greater than right or top greater than bottom,
// after a flip or a drag past the opposite side. Comparisons need the sides in order.
FloatRect Normalised(const FloatRect& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// Strictly inside the rectangle grown by half the tolerance on every side.
bool InsideInflated(const FloatRect& r, FloatPoint p, float tolerance)
{
    const FloatRect n = Normalised(r);
    // With a tolerance of 4 a box of zero width at x = 10 is hit for 8 < x < 12.
    const float h = tolerance / 2.0f;
    return n.left - h < p.x && p.x < n.right + h && n.top - h < p.y && p.y < n.bottom + h;
}

// Zero counts as positive, so the result is never 0 and a size multiplied by it cannot vanish.
float Sign(float v)
{
    return v < 0.0f ? -1.0f : 1.0f;
}

} // namespace

// Projects p onto the line through a and b and limits the foot to the segment. For a = (0, 0) and
// b = (10, 0), the point (5, 3) gives t = 0.5 and distance 3; (14, 3) gives t = 1.4, limited to 1,
// and distance 5 to the end b.
float SegmentDistance(FloatPoint p, FloatPoint a, FloatPoint b)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // Stays 0 when a and b coincide, which avoids a division by zero and yields the distance to
    // that one point.
    double t = 0.0;
    if (lengthSquared > 0.0)
        t = std::clamp(((double(p.x) - a.x) * dx + (double(p.y) - a.y) * dy) / lengthSquared, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return static_cast<float>(std::sqrt(ex * ex + ey * ey));
}

// The comparison is strict, so a tolerance of 0 hits nothing, not even a point on the segment.
bool IsNearSegment(FloatPoint p, FloatPoint a, FloatPoint b, float tolerance)
{
    return SegmentDistance(p, a, b) < tolerance;
}

CAnnotationObject::CAnnotationObject() = default;

// Members are listed by hand: a field added to the class must be added here too, or copies start
// with its default. The copy keeps the same owner and frame, and also the state of a drag in
// progress.
CAnnotationObject::CAnnotationObject(const CAnnotationObject& other)
    : CBaseObject(other), ITrackObject(other), IImageAnnotation(other), handle(other.handle),
      lastPoint(other.lastPoint), trackOperation(other.trackOperation), startAspect(other.startAspect),
      startRect(other.startRect), value(other.value), region(other.region), styleFlags(other.styleFlags),
      color(other.color), thickness(other.thickness), opacity(other.opacity), name(other.name), comment(other.comment),
      infoBoxRect(other.infoBoxRect), infoBoxPoint(other.infoBoxPoint), infoBoxPointSet(other.infoBoxPointSet),
      hotHandle(other.hotHandle), owner(other.owner), frame(other.frame)
{
}

CAnnotationObject::~CAnnotationObject() = default;

// --- coordinates -------------------------------------------------------------------

AffineTransform CAnnotationObject::DisplayTransform() const
{
    AffineTransform t;
    if (owner == nullptr)
        return t;
    const ImageTransform& m = owner->GetTransform();
    // The image's nine values are taken row by row.
    t.m00 = m[0], t.m01 = m[1], t.m02 = m[2];
    t.m10 = m[3], t.m11 = m[4], t.m12 = m[5];
    t.m20 = m[6], t.m21 = m[7], t.m22 = m[8];
    return t;
}

FloatPoint CAnnotationObject::ToDisplayed(FloatPoint stored) const
{
    // Without an owner, stored and displayed coordinates are the same.
    return owner ? DisplayTransform().Map(stored) : stored;
}

FloatPoint CAnnotationObject::ToStored(FloatPoint displayed) const
{
    return owner ? AffineTransform::Inverse(DisplayTransform()).Map(displayed) : displayed;
}

// Maps two opposite corners and does not sort the result. On an image 100 wide shown mirrored, a
// stored left of 10 and right of 30 come back as 90 and 70; the code below relies on left still
// meaning the same stored corner.
FloatRect CAnnotationObject::GetRect() const
{
    const FloatPoint a = ToDisplayed({rect.left, rect.top});
    const FloatPoint b = ToDisplayed({rect.right, rect.bottom});
    return {a.x, a.y, b.x, b.y};
}

// Takes displayed coordinates and is the inverse of GetRect, so the direction of the sides
// survives a round trip.
void CAnnotationObject::SetRect(const FloatRect& r)
{
    const FloatPoint a = ToStored({r.left, r.top});
    const FloatPoint b = ToStored({r.right, r.bottom});
    rect = {a.x, a.y, b.x, b.y};
}

FloatPoint CAnnotationObject::GetInfoBoxPoint() const
{
    return ToDisplayed(infoBoxPoint);
}

void CAnnotationObject::SetInfoBoxPoint(FloatPoint p)
{
    infoBoxPoint = ToStored(p);
    // From now on the box has a place of its own, which Flip mirrors and MoveInfoBox shifts.
    infoBoxPointSet = true;
}

std::pair<float, float> CAnnotationObject::PixelSpacing() const
{
    // The image's planes turn with it, so its spacing already runs along the
    // displayed axes.
    return owner ? owner->GetPixelSpacing(this) : std::pair<float, float>{1.0f, 1.0f};
}

std::int32_t CAnnotationObject::GetUnits() const
{
    const std::int32_t chosen = AnnotationSettings().units;
    if (owner == nullptr)
        return chosen;
    // Source 0 overrides the chosen unit. Source 5 honours it only if the region is in centimetres
    // along both axes; that region is filled by Recalculate, so the answer is current only after
    // it has run.
    switch (owner->GetCalibrationSource()) {
    case 0:
        return 3;
    case 5: {
        const bool centimetres =
            region.spatialFormat != 0 && region.dataType != 0 && region.unitsX == 3 && region.unitsY == 3;
        return centimetres ? chosen : 3;
    }
    default:
        return chosen;
    }
}

// --- style -------------------------------------------------------------------------

COLORREF CAnnotationObject::GetColor() const
{
    return (styleFlags & kOwnColor) ? color : AnnotationSettings().color;
}

void CAnnotationObject::SetColor(COLORREF value)
{
    // Setting the colour already in effect sets no flag, so an annotation that follows the
    // settings goes on following them when they change later.
    if (value == GetColor())
        return;
    color = value;
    styleFlags |= kOwnColor;
}

std::uint8_t CAnnotationObject::GetOpacity() const
{
    return (styleFlags & kOwnOpacity) ? opacity : AnnotationSettings().opacity;
}

void CAnnotationObject::SetOpacity(std::uint8_t value)
{
    // As with the colour, an unchanged value does not detach the annotation from the settings.
    if (value == GetOpacity())
        return;
    opacity = value;
    styleFlags |= kOwnOpacity;
}

float CAnnotationObject::GetThickness() const
{
    return (styleFlags & kOwnThickness) ? thickness : AnnotationSettings().thickness;
}

// Unlike colour and opacity, this marks the value as the annotation's own even when it equals the
// setting. 0.5 is raised to 1.
void CAnnotationObject::SetThickness(float value)
{
    // NaN fails the comparison and becomes 1 as well.
    thickness = value >= 1.0f ? value : 1.0f;
    styleFlags |= kOwnThickness;
}

void CAnnotationObject::CopyStyle(const CAnnotationObject& from)
{
    // The flags go along with the values, so whatever follows the settings in the source follows
    // them in the copy.
    styleFlags = from.styleFlags;
    color = from.color;
    thickness = from.thickness;
    opacity = from.opacity;
    if (&from != this) {
        name = from.name;
        comment = from.comment;
    }
}

QString CAnnotationObject::GetText() const
{
    return name;
}

// The break is added only behind a name, so text appended to the result does not start with an
// empty line.
QString CAnnotationObject::TextStart() const
{
    return name.isEmpty() ? name : name + QLatin1Char('\n');
}

// The handle being dragged wins; otherwise it is the one GetCursor last found under the mouse.
std::int32_t CAnnotationObject::GetHighlightedHandle() const
{
    const std::int32_t active = GetActiveHandle();
    return active != -1 ? active : hotHandle;
}

// --- owner and image transforms ----------------------------------------------------

void CAnnotationObject::SetOwner(CImageObject* image, std::int32_t frameNumber)
{
    // Work running for the old image must end before the image may go.
    if (image != owner)
        StopBackgroundWork();
    // Giving the present owner again with another frame only changes the number and lets running
    // work continue.
    owner = image;
    frame = frameNumber;
}

void CAnnotationObject::Flip(bool horizontal)
{
    if (owner == nullptr)
        return;
    const float w = static_cast<float>(owner->GetWidth());
    const float h = static_cast<float>(owner->GetHeight());
    // The mirroring is done in displayed coordinates. With a width of 100, left 10 and right 30
    // become 90 and 70; they are not swapped, so each side keeps its identity.
    FloatRect r = GetRect();
    if (horizontal) {
        r.left = w - r.left;
        r.right = w - r.right;
    } else {
        r.top = h - r.top;
        r.bottom = h - r.bottom;
    }
    SetRect(r);
    // A box never placed by hand has no point to mirror. A placed one is known by its left-top
    // corner, so its size is subtracted as well: at x = 10 and 20 wide on a width of 100 it moves
    // to 70.
    if (infoBoxPointSet) {
        // The box keeps its size and lands at the mirrored place.
        FloatPoint p = GetInfoBoxPoint();
        if (horizontal)
            p.x = w - p.x - std::fabs(infoBoxRect.right - infoBoxRect.left);
        else
            p.y = h - p.y - std::fabs(infoBoxRect.bottom - infoBoxRect.top);
        SetInfoBoxPoint(p);
    }
}

void CAnnotationObject::Rotate(bool)
{
    // Stored coordinates stay valid: the display transform carries the turn.
}

void CAnnotationObject::ApplyImageFlips(bool flipHorizontal, bool flipVertical)
{
    if (owner == nullptr)
        return;
    if (flipHorizontal)
        Flip(true);
    if (flipVertical)
        Flip(false);
}

// Drops the old value and region first, so nothing measured under a former owner or calibration
// remains. The region is asked for with source 5 only and is otherwise the default one.
void CAnnotationObject::Recalculate(bool)
{
    value = 0.0f;
    region = UltrasoundRegion{};
    if (owner != nullptr && owner->GetCalibrationSource() == 5)
        region = owner->GetUltrasoundRegion(this);
}

// Moving the info box changes no geometry, so the measurement stays valid.
bool CAnnotationObject::ShouldRecalculate() const
{
    return trackOperation != TrackOperation::MoveInfoBox;
}

bool CAnnotationObject::CollectPixelValues(std::vector<std::int32_t>& values, std::stop_token stop) const
{
    return ReadRegionPixels(CaptureRegion(), values, stop);
}

std::shared_ptr<IImageAnnotation> CAnnotationObject::Clone() const
{
    return CloneAnnotation();
}

// --- hit tests ---------------------------------------------------------------------

std::int32_t CAnnotationObject::HitTestInfoBox(FloatPoint point, float tolerance) const
{
    return InsideInflated(infoBoxRect, point, tolerance) ? kHitInfoBox : kHitNone;
}

// Where rectangle and info box overlap, the rectangle wins.
std::int32_t CAnnotationObject::HitTestBox(FloatPoint point, float tolerance) const
{
    return InsideInflated(GetRect(), point, tolerance) ? kHitBody : HitTestInfoBox(point, tolerance);
}

std::int32_t CAnnotationObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestInfoBox(point, tolerance);
}

// Answers with a handle code from HitTestHandle, whereas the overload for FloatPoint answers with
// a hit code; the two must not be compared with each other.
std::int32_t CAnnotationObject::HitTest(AnnotationPoint point, float tolerance)
{
    return HitTestHandle({point.x, point.y}, tolerance);
}

// Every hit other than the info box counts as the body, so a new hit code drags the whole
// annotation unless it gets a case here.
std::int32_t CAnnotationObject::HandleFromHit(FloatPoint point, float tolerance)
{
    switch (HitTest(point, tolerance)) {
    case kHitNone:
        return kHandleNone;
    case kHitInfoBox:
        return kHandleInfoBox;
    default:
        return kHandleBody;
    }
}

// The order is part of the contract, because HitTestHandle returns the index as the handle code:
// corners from left-top by way of right-top, then the edge middles from the top. For a rectangle
// from (0, 0) to (100, 50), index 4 is (50, 0) and index 5 is (100, 25). Points are appended; out
// is not cleared.
void CAnnotationObject::GetHandlePoints(std::vector<FloatPoint>& out) const
{
    const FloatRect r = GetRect();
    const float midX = (r.left + r.right) / 2.0f, midY = (r.top + r.bottom) / 2.0f;
    out.push_back({r.left, r.top});
    out.push_back({r.right, r.top});
    out.push_back({r.right, r.bottom});
    out.push_back({r.left, r.bottom});
    out.push_back({midX, r.top});
    out.push_back({r.right, midY});
    out.push_back({midX, r.bottom});
    out.push_back({r.left, midY});
}

// Returns the first match, not the nearest, so on a tiny rectangle the corners win over the edge
// middles. Squares are compared to save the root, and strictly: with tolerance 5 an offset of (3,
// 4) misses, as 25 < 25 is false.
std::int32_t CAnnotationObject::FirstHandleWithin(const std::vector<FloatPoint>& handles, FloatPoint point,
                                                  float tolerance)
{
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const float dx = point.x - handles[i].x, dy = point.y - handles[i].y;
        if (dx * dx + dy * dy < tolerance * tolerance)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t CAnnotationObject::HitTestHandle(FloatPoint point, float tolerance)
{
    std::vector<FloatPoint> handles;
    GetHandlePoints(handles);
    // Handles are tried before the shape, since they lie on its outline and the body would
    // otherwise cover them.
    const std::int32_t index = FirstHandleWithin(handles, point, tolerance);
    return index >= 0 ? index : HandleFromHit(point, tolerance);
}

bool CAnnotationObject::IsInsideRect(const FloatRect& r) const
{
    // Sorted first; once both extreme corners are inside, the whole rectangle is.
    const FloatRect n = Normalised(GetRect());
    return StrictlyContains(r, {n.left, n.top}) && StrictlyContains(r, {n.right, n.bottom});
}

bool CAnnotationObject::IsInsideRect(const AnnotationRect& r) const
{
    return IsInsideRect(FloatRect{r.left, r.top, r.right, r.bottom});
}

std::int32_t CAnnotationObject::TrackHitTest(FloatPoint point, float tolerance)
{
    return HitTestHandle(point, tolerance);
}

std::optional<QCursor> CAnnotationObject::GetCursor(FloatPoint point, float tolerance)
{
    // Not a pure query: the handle found is remembered for GetHighlightedHandle.
    hotHandle = TrackHitTest(point, tolerance);
    const FloatRect r = GetRect();
    // True when exactly one axis runs backwards; two reversals cancel out for a diagonal. With
    // left 90, right 70, top 10 and bottom 40 the left-top handle is shown at the upper right, so
    // it needs the other diagonal cursor.
    const bool mirrored = (r.left > r.right) != (r.top > r.bottom);
    switch (hotHandle) {
    case kHandleLeftTop:
    case kHandleRightBottom:
        return AnnotationCursor(mirrored ? kCursorDiagonalUp : kCursorDiagonalDown);
    case kHandleRightTop:
    case kHandleLeftBottom:
        return AnnotationCursor(mirrored ? kCursorDiagonalDown : kCursorDiagonalUp);
    case kHandleTop:
    case kHandleBottom:
        return AnnotationCursor(kCursorVertical);
    case kHandleRight:
    case kHandleLeft:
        return AnnotationCursor(kCursorHorizontal);
    case kHandleBody:
    case kHandleInfoBox:
        return AnnotationCursor(kCursorMove);
    case kHandleFirstEnd:
    case kHandleSecondEnd:
    case kHandlePoint:
        return AnnotationCursor(kCursorPoint);
    default:
        return std::nullopt;
    }
}

// --- tracking ----------------------------------------------------------------------

std::int32_t CAnnotationObject::Grab(TrackInfo& info)
{
    handle = HitTestHandle(info.point, info.tolerance);
    info.handle = handle;
    // Gives the first Track call a starting point for its step.
    lastPoint = info.point;
    return handle;
}

// Answers 2 when nothing was hit, 1 for the body and 0 for any other handle. After a 2 the handle
// is kHandleNone, and Track refuses to run.
std::int32_t CAnnotationObject::BeginTrack(TrackInfo& info)
{
    const FloatRect r = GetRect();
    const std::int32_t code = Grab(info);
    if (code == kHandleNone)
        return 2;
    const float height = std::fabs(r.bottom - r.top);
    // Width divided by height, so 200 by 100 gives 2. An almost flat rectangle gets 0, which
    // avoids dividing by nearly nothing.
    startAspect = height <= 0.0001f ? 0.0f : std::fabs(r.right - r.left) / height;
    // Kept in displayed coordinates; MoveCorner and MoveEdge return to it on every event.
    startRect = r;
    static constexpr struct {
        std::int32_t code;
        TrackOperation operation;
    } kOperations[] = {
        {kHandleLeftTop, TrackOperation::MoveFirstPoint},
        {kHandleFirstEnd, TrackOperation::MoveFirstPoint},
        {kHandleRightTop, TrackOperation::MoveRightTopCorner},
        {kHandleRightBottom, TrackOperation::MoveSecondPoint},
        {kHandleSecondEnd, TrackOperation::MoveSecondPoint},
        {kHandleLeftBottom, TrackOperation::MoveLeftBottomCorner},
        {kHandleTop, TrackOperation::MoveTopEdge},
        {kHandleRight, TrackOperation::MoveRightEdge},
        {kHandleBottom, TrackOperation::MoveBottomEdge},
        {kHandleLeft, TrackOperation::MoveLeftEdge},
        {kHandleBody, TrackOperation::MoveAll},
        {kHandleInfoBox, TrackOperation::MoveInfoBox},
    };
    // A handle without a table entry, such as kHandlePoint, keeps None, and Track then leaves the
    // geometry alone.
    trackOperation = TrackOperation::None;
    for (const auto& entry : kOperations)
        if (entry.code == code)
            trackOperation = entry.operation;
    return code == kHandleBody ? 1 : 0;
}

std::int32_t CAnnotationObject::Track(TrackInfo& info)
{
    if (handle == kHandleNone)
        return -1;
    const FloatPoint current = info.point;
    info.handle = handle;
    // The caller gets the step since the last event back in place of the position, so the position
    // must be filled in anew for every call.
    info.point = {current.x - lastPoint.x, current.y - lastPoint.y};
    // Needed because MoveCorner and MoveEdge reset to startRect before they can refuse a position;
    // without restoring this, a refused event would make the shape jump back to where the drag
    // began.
    const FloatRect saved = GetRect();
    if (trackOperation != TrackOperation::None &&
        RunTrackOperation(trackOperation, lastPoint, current, info.keyFlags) < 0)
        SetRect(saved);
    // Moves on after a refused event too, so the next step is measured from the latest mouse
    // position.
    lastPoint = current;
    Recalculate(true);
    return 0;
}

std::int32_t CAnnotationObject::EndTrack(TrackInfo&)
{
    // Done while trackOperation is still set, so ShouldRecalculate can tell what kind of drag is
    // ending.
    Recalculate(false);
    handle = kHandleNone;
    trackOperation = TrackOperation::None;
    return 0;
}

// A negative result means the move was refused, and Track then restores the rectangle.
std::int32_t CAnnotationObject::RunTrackOperation(TrackOperation operation, const FloatPoint& previous,
                                                  const FloatPoint& current, std::int32_t keyFlags)
{
    switch (operation) {
    case TrackOperation::MoveFirstPoint:
        return MoveFirstPoint(previous, current, keyFlags);
    case TrackOperation::MoveSecondPoint:
        return MoveSecondPoint(previous, current, keyFlags);
    case TrackOperation::MoveRightTopCorner:
        return MoveCorner(kHandleRightTop, current, keyFlags);
    case TrackOperation::MoveLeftBottomCorner:
        return MoveCorner(kHandleLeftBottom, current, keyFlags);
    case TrackOperation::MoveTopEdge:
        return MoveEdge(kHandleTop, current, keyFlags);
    case TrackOperation::MoveRightEdge:
        return MoveEdge(kHandleRight, current, keyFlags);
    case TrackOperation::MoveBottomEdge:
        return MoveEdge(kHandleBottom, current, keyFlags);
    case TrackOperation::MoveLeftEdge:
        return MoveEdge(kHandleLeft, current, keyFlags);
    case TrackOperation::MoveAll: {
        FloatRect r = GetRect();
        // The step is added to the present rectangle, so this operation builds up from event to
        // event, unlike corners and edges, which start from startRect.
        const float dx = current.x - previous.x, dy = current.y - previous.y;
        SetRect({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
        return 0;
    }
    case TrackOperation::MoveInfoBox:
        return MoveInfoBox(previous, current);
    default:
        return -3;
    }
}

std::int32_t CAnnotationObject::MoveFirstPoint(const FloatPoint&, const FloatPoint& current, std::int32_t keyFlags)
{
    return MoveCorner(kHandleLeftTop, current, keyFlags);
}

std::int32_t CAnnotationObject::MoveSecondPoint(const FloatPoint&, const FloatPoint& current, std::int32_t keyFlags)
{
    return MoveCorner(kHandleRightBottom, current, keyFlags);
}

// Puts the given corner at the mouse while the opposite one stays fixed, then applies the keys.
// Answers 0 when done, -1 when the result would be too thin and -2 when the mouse is too close to
// level with the fixed point to keep the proportions.
std::int32_t CAnnotationObject::MoveCorner(std::int32_t corner, const FloatPoint& c, std::int32_t keyFlags)
{
    // Every event starts again from the drag's first rectangle, so the result
    // depends only on where the drag began and where the mouse is.
    SetRect(startRect);
    const FloatRect r = GetRect();
    FloatPoint fixed;
    switch (corner) {
    case kHandleLeftTop:
        fixed = {r.right, r.bottom};
        break;
    case kHandleRightTop:
        fixed = {r.left, r.bottom};
        break;
    case kHandleRightBottom:
        fixed = {r.left, r.top};
        break;
    default:
        fixed = {r.right, r.top};
        break;
    }
    if (keyFlags & kKeyControl) {
        // With Control the opposite corner mirrors the mouse about the original centre: for sides
        // at 0 and 100 and the mouse at 120, the fixed side goes to -20.
        const float cx = (startRect.left + startRect.right) / 2.0f;
        const float cy = (startRect.top + startRect.bottom) / 2.0f;
        fixed = {2.0f * cx - c.x, 2.0f * cy - c.y};
    }
    FloatPoint moved = c;
    if (keyFlags & kKeyShift) {
        // A square with the smaller extent, on the side of the mouse.
        const float dx = std::fabs(c.x - fixed.x), dy = std::fabs(c.y - fixed.y);
        // With the fixed point at (0, 0) and the mouse at (30, -50), the smaller extent is 30 and
        // the corner goes to (30, -30).
        if (dy >= dx)
            moved = {c.x, fixed.y + Sign(c.y - fixed.y) * dx};
        else
            moved = {fixed.x + Sign(c.x - fixed.x) * dy, c.y};
    } else if (KeepsAspectRatio()) {
        const float ex = c.x - fixed.x, ey = c.y - fixed.y;
        // The extent that is too large for the ratio is kept and the other is enlarged to fit.
        // With ratio 2 and the fixed point at (0, 0), the mouse at (100, 20) gives (100, 50), and
        // at (100, 80) it gives (160, 80).
        if (std::fabs(ex / ey) > startAspect) {
            if (std::fabs(ey) < 0.001f)
                return -2;
            moved = {c.x, fixed.y + std::fabs(ex) * Sign(ey) / startAspect};
        } else {
            // Also catches the mouse exactly on the fixed point: 0 / 0 is NaN, the comparison
            // above is false, and the zero ex ends here.
            if (std::fabs(ex) < 0.001f)
                return -2;
            moved = {fixed.x + std::fabs(ey) * Sign(ex) * startAspect, c.y};
        }
    }
    // Keeps the rectangle from collapsing, so a later drag still has two distinct sides to work
    // with.
    if (std::fabs(fixed.x - moved.x) < kMinimumExtent || std::fabs(fixed.y - moved.y) < kMinimumExtent)
        return -1;
    FloatRect result;
    // Each coordinate goes back to the side it belongs to, without sorting. Dragged past the
    // opposite corner, the rectangle runs backwards and the grabbed handle stays under the mouse.
    switch (corner) {
    case kHandleLeftTop:
        result = {moved.x, moved.y, fixed.x, fixed.y};
        break;
    case kHandleRightTop:
        result = {fixed.x, moved.y, moved.x, fixed.y};
        break;
    case kHandleRightBottom:
        result = {fixed.x, fixed.y, moved.x, moved.y};
        break;
    default:
        result = {moved.x, fixed.y, fixed.x, moved.y};
        break;
    }
    SetRect(result);
    return 0;
}

// Moves one side to the mouse and leaves the other axis alone; Shift and the aspect ratio play no
// part.
std::int32_t CAnnotationObject::MoveEdge(std::int32_t edge, const FloatPoint& c, std::int32_t keyFlags)
{
    SetRect(startRect);
    FloatRect r = GetRect();
    // With Control the opposite side moves the other way about the original centre: for top 10 and
    // bottom 50 the centre is 30, and a mouse at y = 0 puts the bottom at 60.
    const bool mirror = (keyFlags & kKeyControl) != 0;
    const float cx = (startRect.left + startRect.right) / 2.0f;
    const float cy = (startRect.top + startRect.bottom) / 2.0f;
    switch (edge) {
    case kHandleTop:
        r.top = c.y;
        if (mirror)
            r.bottom = 2.0f * cy - c.y;
        break;
    case kHandleBottom:
        r.bottom = c.y;
        if (mirror)
            r.top = 2.0f * cy - c.y;
        break;
    case kHandleLeft:
        r.left = c.x;
        if (mirror)
            r.right = 2.0f * cx - c.x;
        break;
    default:
        r.right = c.x;
        if (mirror)
            r.left = 2.0f * cx - c.x;
        break;
    }
    // Refused like a corner that comes too close; Track then puts back the rectangle of the
    // previous event.
    if (std::fabs(r.right - r.left) < kMinimumExtent || std::fabs(r.bottom - r.top) < kMinimumExtent)
        return -1;
    SetRect(r);
    return 0;
}

std::int32_t CAnnotationObject::MoveInfoBox(const FloatPoint& previous, const FloatPoint& current)
{
    if (!infoBoxPointSet) {
        // The first event only pins the box where it was drawn.
        SetInfoBoxPoint({infoBoxRect.left, infoBoxRect.top});
        return 0;
    }
    const FloatPoint p = GetInfoBoxPoint();
    // Adds the step since the last event: a point at (40, 20) and a mouse going from (100, 100) to
    // (103, 98) give (43, 18).
    SetInfoBoxPoint({p.x + current.x - previous.x, p.y + current.y - previous.y});
    return 0;
}
