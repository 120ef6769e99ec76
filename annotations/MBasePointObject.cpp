/*
 * Keeps shapes as lists of optional points and carries them through hit tests, drags, flips and
 * measurement. Points are stored in image coordinates, converted to displayed ones for a test or a
 * move and converted back on writing. A press goes through BeginTrack, where the handle under it
 * picks the operation; RunTrackOperation then applies that operation to the mouse positions it is
 * given. Changes made after construction end in OnPointsChanged, the hook for derived geometry, so
 * new code that writes the list directly must call it too. The angle is computed by Recalculate
 * and kept for GetText.
 */
#include "annotations/MBasePointObject.h"

#include "graphics/Graphics.h"

#include "annotations/AnnotationSettings.h"
#include "objects/ImageObject.h"

#include <cmath>

float AngleBetween(FloatPoint a, FloatPoint b, std::pair<float, float> spacing)
{
    constexpr float kEpsilon = 1.1920929e-7f;
    constexpr float kPi = 3.1415927f;
    // Scaling comes first because unequal spacing changes the angle: a (1, 0) and b (1, 2) with
    // spacing (2, 1) become (2, 0) and (2, 2), giving atan2(4, 4) = 45 degrees, not the 63.4 of
    // the raw pixels.
    a = {a.x * spacing.first, a.y * spacing.second};
    b = {b.x * spacing.first, b.y * spacing.second};
    if (std::fabs(b.x) <= kEpsilon && std::fabs(b.y) <= kEpsilon)
        return 0.0f;
    return std::fabs(std::atan2(b.y * a.x - b.x * a.y, b.x * a.x + b.y * a.y) * 180.0f / kPi);
}

CMBasePointObject::CMBasePointObject(const CMBasePointObject& other) : CAnnotationObject(other), points(other.points)
{
    // A copy starts idle.
    trackOperation = TrackOperation::None;
    handle = kHandleNone;
}

// On false, out keeps the value the caller gave it.
bool CMBasePointObject::GetPoint(std::size_t index, FloatPoint& out) const
{
    if (index >= points.size() || !points[index])
        return false;
    out = ToDisplayed(*points[index]);
    return true;
}

void CMBasePointObject::SetPoint(std::size_t index, FloatPoint p)
{
    if (index >= points.size())
        return;
    points[index] = ToStored(p);
    OnPointsChanged();
}

std::vector<FloatPoint> CMBasePointObject::GetPoints() const
{
    std::vector<FloatPoint> out;
    out.reserve(points.size());
    for (const auto& p : points)
        out.push_back(p.value_or(FloatPoint{}));
    return out;
}

void CMBasePointObject::SetPoints(const std::vector<FloatPoint>& stored)
{
    // Each value becomes a placed point, so a gap that GetPoints answered as (0, 0) comes back as
    // a real point there.
    points.assign(stored.begin(), stored.end());
    OnPointsChanged();
}

void CMBasePointObject::AddPoint(FloatPoint p)
{
    // The empty entry makes the index valid, since SetPoint ignores one past the end.
    points.emplace_back();
    SetPoint(points.size() - 1, p);
}

std::vector<FloatPoint> CMBasePointObject::GetDisplayedPoints() const
{
    std::vector<FloatPoint> out;
    out.reserve(points.size());
    for (const auto& p : points)
        out.push_back(ToDisplayed(p.value_or(FloatPoint{})));
    return out;
}

void CMBasePointObject::GetHandlePoints(std::vector<FloatPoint>& out) const
{
    for (const auto& p : points)
        if (p)
            out.push_back(ToDisplayed(*p));
}

bool CMBasePointObject::HitsPolyline(FloatPoint point, float tolerance) const
{
    // Segments between consecutive placed points, tested as segments.
    std::optional<FloatPoint> previous;
    // An empty entry is bridged: with A, empty, C the segment A–C is tested. A single placed point
    // has no segment and is never hit here.
    for (const auto& p : points) {
        if (!p)
            continue;
        const FloatPoint here = ToDisplayed(*p);
        if (previous && IsNearSegment(point, *previous, here, tolerance))
            return true;
        previous = here;
    }
    return false;
}

std::int32_t CMBasePointObject::HitTest(FloatPoint point, float tolerance)
{
    if (HitTestInfoBox(point, tolerance) == kHitInfoBox)
        return kHitInfoBox;
    return HitsPolyline(point, tolerance) ? kHitBody : kHitNone;
}

std::int32_t CMBasePointObject::HitTestHandle(FloatPoint point, float tolerance)
{
    std::vector<FloatPoint> handles;
    GetHandlePoints(handles);
    // Points are tried before the body because they lie on the line themselves; the other way
    // round, a press on one would move the whole shape. A miss resets activePoint to -1.
    activePoint = FirstHandleWithin(handles, point, tolerance);
    return activePoint >= 0 ? kHandlePoint : HandleFromHit(point, tolerance);
}

bool CMBasePointObject::IsInsideRect(const FloatRect& r) const
{
    for (const auto& p : points)
        if (!p || !StrictlyContains(r, ToDisplayed(*p)))
            return false;
    return true;
}

void CMBasePointObject::Flip(bool horizontal)
{
    if (owner == nullptr)
        return;
    CAnnotationObject::Flip(horizontal);
    const float w = static_cast<float>(owner->GetWidth());
    const float h = static_cast<float>(owner->GetHeight());
    for (auto& p : points) {
        if (!p)
            continue;
        // The mirror acts on the displayed axes, whatever quarter turn is in force: with a width
        // of 512, x = 100 becomes 412.
        FloatPoint d = ToDisplayed(*p);
        if (horizontal)
            d.x = w - d.x;
        else
            d.y = h - d.y;
        p = ToStored(d);
    }
    OnPointsChanged();
}

// The stored points stay as they are, because the turn reaches them through the owner's display
// transform.
void CMBasePointObject::Rotate(bool)
{
    // Derived geometry is kept in displayed-image coordinates.
    OnPointsChanged();
}

void CMBasePointObject::OnGridResized()
{
    OnPointsChanged();
}

void CMBasePointObject::MovePoints(const std::vector<std::size_t>& indices, FloatPoint d)
{
    for (const std::size_t i : indices) {
        if (i >= points.size() || !points[i])
            continue;
        // The delta is in displayed axes, which a quarter turn swaps against the stored ones, so
        // it is added between the two conversions. An index listed twice moves its point twice.
        const FloatPoint p = ToDisplayed(*points[i]);
        points[i] = ToStored({p.x + d.x, p.y + d.y});
    }
    OnPointsChanged();
}

void CMBasePointObject::MoveAllPoints(const FloatPoint& previous, const FloatPoint& current, std::int32_t)
{
    if (points.empty())
        return;
    std::vector<std::size_t> all(points.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    MovePoints(all, {current.x - previous.x, current.y - previous.y});
}

void CMBasePointObject::MovePoint(const FloatPoint& previous, const FloatPoint& current)
{
    // The dragged point is found again by its distance to the previous mouse position.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!points[i])
            continue;
        const FloatPoint p = ToDisplayed(*points[i]);
        const float dx = previous.x - p.x, dy = previous.y - p.y;
        // Strictly closer: with a tolerance of 5, a point 3 across and 4 down from previous (25
        // against 25) is not taken. The first match in list order wins, and without one nothing
        // moves. The point lands exactly on current, so a next step starting there finds it again.
        if (dx * dx + dy * dy < grabTolerance * grabTolerance) {
            SetPoint(i, current);
            return;
        }
    }
}

std::int32_t CMBasePointObject::RunTrackOperation(TrackOperation operation, const FloatPoint& previous,
                                                  const FloatPoint& current, std::int32_t keyFlags)
{
    switch (operation) {
    case TrackOperation::MoveAllPoints:
        MoveAllPoints(previous, current, keyFlags);
        return 0;
    case TrackOperation::MovePoint:
        MovePoint(previous, current);
        return 0;
    case TrackOperation::MoveInfoBox:
        return MoveInfoBox(previous, current);
    // Corner and edge operations have no meaning for a point list; answering 0 keeps Track from
    // restoring the rectangle.
    default:
        return 0;
    }
}

std::int32_t CMBasePointObject::BeginTrack(TrackInfo& info)
{
    const FloatRect r = GetRect();
    const std::int32_t code = Grab(info);
    // MovePoint gets no TrackInfo, so the radius is kept here. It must be the one the press was
    // tested with, or a point grabbed near its limit would not be found again.
    grabTolerance = info.tolerance;
    if (code == kHandleNone)
        return 2;
    startRect = r;
    switch (code) {
    case kHandleBody:
        trackOperation = TrackOperation::MoveAllPoints;
        return 1;
    case kHandlePoint:
        trackOperation = TrackOperation::MovePoint;
        return 0;
    case kHandleInfoBox:
        trackOperation = TrackOperation::MoveInfoBox;
        return 0;
    default:
        return 0;
    }
}

// --- angle -------------------------------------------------------------------------

CMAngleObject::CMAngleObject()
{
    // Three empty entries, so SetPoint can place 0, 1 and 2 in any order; until all are placed,
    // IsInsideRect fails.
    points.resize(3);
}

std::shared_ptr<CAnnotationObject> CMAngleObject::CloneAnnotation() const
{
    return std::make_shared<CMAngleObject>(*this);
}

void CMAngleObject::Recalculate(bool)
{
    if (!ShouldRecalculate())
        return;
    FloatPoint p0, p1, p2;
    GetPoint(0, p0);
    GetPoint(1, p1);
    GetPoint(2, p2);
    // Both arms start at the vertex: ends (20, 10) and (10, 20) around (10, 10) give (10, 0) and
    // (0, 10), which is 90 degrees at equal spacing.
    angle = AngleBetween({p0.x - p1.x, p0.y - p1.y}, {p2.x - p1.x, p2.y - p1.y}, PixelSpacing());
}

QString CMAngleObject::GetText() const
{
    QString text = TextStart();
    if (AnnotationSettings().showInfoBoxNameOnly)
        return text;
    // Shows the stored angle and its complement to a full turn, such as 90 and 270, so Recalculate
    // has to run first.
    return text + FormatPlainNumber(angle) + QChar(0x00B0) + QLatin1Char('/') + FormatPlainNumber(360.0f - angle) +
           QChar(0x00B0);
}

// --- free hand ---------------------------------------------------------------------

std::shared_ptr<CAnnotationObject> CMFreeHandObject::CloneAnnotation() const
{
    return std::make_shared<CMFreeHandObject>(*this);
}

void CMFreeHandObject::GetHandlePoints(std::vector<FloatPoint>& out) const
{
    if (points.size() < 2)
        return;
    out.push_back(ToDisplayed(points.front().value_or(FloatPoint{})));
    out.push_back(ToDisplayed(points.back().value_or(FloatPoint{})));
}

std::int32_t CMFreeHandObject::HitTestHandle(FloatPoint point, float tolerance)
{
    std::vector<FloatPoint> ends;
    GetHandlePoints(ends);
    // Grabbing an end moves the whole line and highlights that end.
    activePoint = FirstHandleWithin(ends, point, tolerance);
    // Answering kHandleBody instead of kHandlePoint makes the inherited BeginTrack choose
    // MoveAllPoints. Here activePoint is 0 for the first end and 1 for the last, not an index into
    // points.
    return activePoint >= 0 ? kHandleBody : HandleFromHit(point, tolerance);
}

void CMAngleObject::Draw(CGraphics* g, const GraphicsOptions& options)
{
    if (g)
        g->DrawAngle(this, options.selected);
}

void CMFreeHandObject::Draw(CGraphics* g, const GraphicsOptions& options)
{
    if (g)
        g->DrawFreeHand(this, options.selected);
}
