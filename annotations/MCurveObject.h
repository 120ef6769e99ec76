#pragma once
// Smooth curve through the points the user clicked: one cubic Bezier segment
// between neighbouring points, its inner control points from a chord-length
// spline fit. An open curve (type 10) measures its length; a closed curve
// (type 11) joins the last point to the first and measures its perimeter,
// area and the statistics of the pixels inside.
#include "annotations/MBasePointObject.h"
#include "annotations/RoiStatistics.h"

class CMCurveObject : public CMBasePointObject
{
public:
    CMCurveObject() = default;
    // Points, control points and the open flag; no statistics, not creating.
    CMCurveObject(const CMCurveObject& other);
    ~CMCurveObject() override;

    std::int32_t GetTypeId() const override { return open ? kAnnotationOpenCurve : kAnnotationClosedCurve; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    QString GetText() const override;
    // A closed curve is not measured while it is dragged.
    void Recalculate(bool tracking) override;
    // Pixels whose integer coordinates lie inside the closed curve.
    PixelRegion CaptureRegion() const override;
    // Refits the control points.
    void OnPointsChanged() override;

    // Displayed points (empty entries as (0, 0)) and both control-point lists.
    void GetCurveData(std::vector<FloatPoint>& curvePoints, std::vector<FloatPoint>& first,
                      std::vector<FloatPoint>& second) const;
    // Inserts a point (displayed-image coordinates) into the segment nearest
    // to it; false when no segment has a nearest point.
    bool InsertPoint(FloatPoint position);
    // Whether the closing segment exists: a closed curve of at least three
    // points (fewer show no closing segment, so they measure none either).
    bool HasClosingSegment() const { return !open && points.size() >= 3; }

    bool open = true;
    // One pair per point: the inner controls of the segment starting there
    // (displayed-image coordinates).
    std::vector<FloatPoint> firstControlPoints;
    std::vector<FloatPoint> secondControlPoints;
    RoiStatistics statistics{this, false};
    // True while the curve tool is still adding points.
    bool creating = false;

protected:
    void StopBackgroundWork() override { statistics.Stop(); }
};

// Text shown under a curve that is being created.
QString CurveCreationHint();
