/*
 * Keeps a smooth curve as clicked points plus two parallel lists of Bezier control points, and
 * measures, hit-tests and edits it segment by segment. OnPointsChanged refits the control points
 * and has to run after the points change, as InsertPoint does; GetCurveData then hands matching
 * copies to the other methods. Recalculate stores the length or perimeter in value and, for a
 * closed curve, passes the enclosed area to statistics, while CaptureRegion supplies the outline
 * as a polygon.
 */
#include "annotations/MCurveObject.h"

#include "annotations/AnnotationSettings.h"
#include "annotations/PolynomialRoots.h"
#include "annotations/SplineFitting.h"

#include <algorithm>
#include <cmath>

namespace {

// Segments of the curve data: k from point k to point k + 1, the closing one
// from the last point back to the first.
template <class Visit>
void ForEachSegment(const std::vector<FloatPoint>& p, const std::vector<FloatPoint>& c1,
                    const std::vector<FloatPoint>& c2, bool closing, Visit visit)
{
    const std::size_t n = p.size();
    // Written as k + 1 < n because n is unsigned: with no points, n - 1 would wrap to a huge
    // count.
    for (std::size_t k = 0; k + 1 < n; ++k)
        visit(k, BezierPowerForm::FromControls(p[k], c1[k], c2[k], p[k + 1]));
    if (closing && n >= 1)
        visit(n - 1, BezierPowerForm::FromControls(p[n - 1], c1[n - 1], c2[n - 1], p[0]));
}

} // namespace

QString CurveCreationHint()
{
    return QStringLiteral("Double click\nto finish");
}

// statistics is left to its default initialiser, which ties it to the new object and not to other.
// A field added to the class must be listed here to be copied.
CMCurveObject::CMCurveObject(const CMCurveObject& other)
    : CMBasePointObject(other), open(other.open), firstControlPoints(other.firstControlPoints),
      secondControlPoints(other.secondControlPoints)
{
}

CMCurveObject::~CMCurveObject() = default;

std::shared_ptr<CAnnotationObject> CMCurveObject::CloneAnnotation() const
{
    return std::make_shared<CMCurveObject>(*this);
}

void CMCurveObject::GetCurveData(std::vector<FloatPoint>& curvePoints, std::vector<FloatPoint>& first,
                                 std::vector<FloatPoint>& second) const
{
    curvePoints = GetDisplayedPoints();
    first = firstControlPoints;
    second = secondControlPoints;
    // Pads or trims the control lists to one entry per point, so the segment loops can index them
    // with k.
    first.resize(curvePoints.size());
    second.resize(curvePoints.size());
}

void CMCurveObject::OnPointsChanged()
{
    firstControlPoints.clear();
    secondControlPoints.clear();
    if (points.empty())
        return;
    const std::vector<FloatPoint> p = GetDisplayedPoints();
    firstControlPoints.assign(p.size(), FloatPoint{});
    secondControlPoints.assign(p.size(), FloatPoint{});
    // A closed curve of one or two points is fitted as open, matching HasClosingSegment, which
    // needs three.
    if (open || p.size() < 3)
        FitOpenCurve(p, firstControlPoints, secondControlPoints);
    else
        FitClosedCurve(p, firstControlPoints, secondControlPoints);
}

void CMCurveObject::Recalculate(bool tracking)
{
    if (!ShouldRecalculate() || (tracking && !open))
        return;
    CAnnotationObject::Recalculate(tracking);
    if (points.empty())
        return;
    std::vector<FloatPoint> p, c1, c2;
    GetCurveData(p, c1, c2);
    const auto [sx, sy] = PixelSpacing();
    // Points and controls are scaled before measuring because the two spacings may differ; a
    // finished length could not be corrected by one factor.
    for (auto* list : {&p, &c1, &c2})
        for (FloatPoint& q : *list)
            q = {q.x * sx, q.y * sy};
    float length = 0.0f;
    ForEachSegment(p, c1, c2, HasClosingSegment(), [&](std::size_t, const BezierPowerForm& s) {
        length += static_cast<float>(BezierSegmentLength(s.a, s.b, s.c));
    });
    value = length;
    if (open)
        return;
    statistics.Start(tracking);
    float area = 0.0f;
    if (HasClosingSegment()) {
        std::vector<FloatPoint> polygon;
        FlattenCurve(p, c1, c2, 100, polygon);
        // Shoelace sum: the square (0,0), (2,0), (2,2), (0,2) gives 0 + 4 + 4 + 0 = 8, so the area
        // is 4. The absolute value below makes the drawing direction irrelevant.
        float twice = 0.0f;
        for (std::size_t l = 0; l < polygon.size(); ++l) {
            const FloatPoint& a = polygon[l];
            const FloatPoint& b = polygon[(l + 1) % polygon.size()];
            twice += a.x * b.y - a.y * b.x;
        }
        area = std::fabs(twice / 2.0f);
    }
    statistics.SetArea(area);
}

QString CMCurveObject::GetText() const
{
    QString text = TextStart();
    if (!open)
        text += statistics.FormatText();
    else if (!AnnotationSettings().showInfoBoxNameOnly)
        text += FormatMeasure(value, GetUnits(), 1);
    if (creating) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += CurveCreationHint();
    }
    return text;
}

std::int32_t CMCurveObject::HitTest(FloatPoint point, float tolerance)
{
    if (!points.empty()) {
        std::vector<FloatPoint> p, c1, c2;
        GetCurveData(p, c1, c2);
        bool hit = false;
        ForEachSegment(p, c1, c2, HasClosingSegment(), [&](std::size_t, const BezierPowerForm& s) {
            NearestPoint nearest;
            // Once one segment is hit, the remaining ones skip the root search.
            if (!hit && NearestPointOnSegment(s, point, nearest) && std::sqrt(nearest.squaredDistance) < tolerance)
                hit = true;
        });
        if (hit)
            return kHitBody;
    }
    return CMBasePointObject::HitTest(point, tolerance);
}

bool CMCurveObject::InsertPoint(FloatPoint position)
{
    std::vector<FloatPoint> p, c1, c2;
    GetCurveData(p, c1, c2);
    bool found = false;
    float best = 0.0f;
    std::size_t index = 0;
    // Segment k runs from point k to point k + 1: a point inserted there
    // takes index k + 1 (after the last point for the closing segment).
    ForEachSegment(p, c1, c2, HasClosingSegment(), [&](std::size_t k, const BezierPowerForm& s) {
        NearestPoint nearest;
        // The strict comparison keeps the earlier segment on a tie.
        if (NearestPointOnSegment(s, position, nearest) && (!found || nearest.squaredDistance < best)) {
            found = true;
            best = nearest.squaredDistance;
            index = k + 1;
        }
    });
    if (!found)
        return false;
    // With three points the closing segment is k = 2, so index is 3 and the insert appends. The
    // refit must follow, or the control lists would be one entry short.
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(index), ToStored(position));
    OnPointsChanged();
    return true;
}

PixelRegion CMCurveObject::CaptureRegion() const
{
    PixelRegion region;
    // An open, ownerless or too short curve encloses no pixels, so the default region is returned.
    if (owner == nullptr || !HasClosingSegment())
        return region;
    std::vector<FloatPoint> p, c1, c2;
    GetCurveData(p, c1, c2);
    // Ten points per segment are plenty to decide which pixels lie inside.
    FlattenCurve(p, c1, c2, 10, region.polygon);
    region.shape = PixelRegion::Shape::Polygon;
    region.image = owner;
    region.frame = frame;
    return region;
}
