#pragma once
// Annotations defined by an ordered list of points (angles, free-hand lines,
// Cobb angles, curves) instead of the two-corner rectangle. Points are stored
// in image coordinates and answered in displayed-image coordinates; an entry
// may be empty while a creation tool has not placed it yet.
#include "annotations/AnnotationObject.h"

#include <optional>

class CMBasePointObject : public CAnnotationObject
{
public:
    CMBasePointObject() = default;
    // Copies the points; the copy starts without a drag.
    CMBasePointObject(const CMBasePointObject& other);

    // The information box, then the segments between consecutive points.
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    // Every placed point, in list order.
    void GetHandlePoints(std::vector<FloatPoint>& out) const override;
    std::int32_t HitTestHandle(FloatPoint point, float tolerance) override;
    std::int32_t GetActiveHandle() const override { return activePoint; }
    // Every point strictly inside r; an empty entry fails, no entries pass.
    bool IsInsideRect(const FloatRect& r) const override;
    void Flip(bool horizontal) override;
    void Rotate(bool left) override;
    void OnGridResized() override;

    // Track and EndTrack are the base ones: point operations never refuse a move.
    std::int32_t BeginTrack(TrackInfo& info) override;

    // Body drag: every point moves by the mouse delta.
    virtual void MoveAllPoints(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags);
    // After every change of the points (derived geometry is rebuilt here).
    virtual void OnPointsChanged() {}

    // Point i in displayed-image coordinates; false when out of range or empty.
    bool GetPoint(std::size_t index, FloatPoint& out) const override;
    // Places point i (displayed-image coordinates); nothing when out of range.
    void SetPoint(std::size_t index, FloatPoint p);
    // Copies in image coordinates; an empty entry gives (0, 0).
    std::vector<FloatPoint> GetPoints() const;
    // Replaces every point (image coordinates).
    void SetPoints(const std::vector<FloatPoint>& stored);
    // Appends a point given in displayed-image coordinates.
    void AddPoint(FloatPoint p);
    std::size_t GetPointCount() const override { return points.size(); }
    // Every point in displayed-image coordinates, empty entries as (0, 0).
    std::vector<FloatPoint> GetDisplayedPoints() const;

    // Hit radius of the current drag, to find the dragged point again.
    float grabTolerance = 2.0f;
    // Handle index remembered by the last HitTestHandle; -1 none.
    std::int32_t activePoint = -1;

protected:
    std::int32_t RunTrackOperation(TrackOperation operation, const FloatPoint& previous, const FloatPoint& current,
                                   std::int32_t keyFlags) override;
    // Moves the listed points (indices) by d in displayed-image coordinates.
    void MovePoints(const std::vector<std::size_t>& indices, FloatPoint d);
    // The segments between consecutive placed points.
    bool HitsPolyline(FloatPoint point, float tolerance) const;

    std::vector<std::optional<FloatPoint>> points;

private:
    void MovePoint(const FloatPoint& previous, const FloatPoint& current);
};

// Angle at a vertex, two arms: point 0 the end of the first arm, point 1 the
// vertex, point 2 the end of the second arm.
class CMAngleObject : public CMBasePointObject
{
public:
    CMAngleObject();
    CMAngleObject(const CMAngleObject& other) = default;

    std::int32_t GetTypeId() const override { return kAnnotationAngle; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    void Draw(CGraphics* g, const GraphicsOptions& options) override;
    // "<angle>°/<360 − angle>°".
    QString GetText() const override;
    void Recalculate(bool tracking) override;

    // Degrees, 0 to 180, measured in physical units (pixel spacing applied).
    float angle = 0.0f;
};

// Free-hand line through every point the mouse passed; no measurement. Its
// ends are handles that move the whole line.
class CMFreeHandObject : public CMBasePointObject
{
public:
    std::int32_t GetTypeId() const override { return kAnnotationFreeHand; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    void Draw(CGraphics* g, const GraphicsOptions& options) override;
    // The first and the last point (none with fewer than two).
    void GetHandlePoints(std::vector<FloatPoint>& out) const override;
    std::int32_t HitTestHandle(FloatPoint point, float tolerance) override;
};

// Angle in degrees between the directions a and b (vectors in displayed
// pixels) scaled by the pixel spacing, in single precision: |atan2| of the
// cross and dot products; 0 when b has no length.
float AngleBetween(FloatPoint a, FloatPoint b, std::pair<float, float> spacing);
