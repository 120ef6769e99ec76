#pragma once
// Distance line from (left, top) to (right, bottom) of the annotation's
// rectangle, and the arrow, which is a distance line that shows no length.
#include "annotations/AnnotationObject.h"

class CMDistanceObject : public CAnnotationObject
{
public:
    CMDistanceObject() = default;
    CMDistanceObject(const CMDistanceObject& other) = default;

    std::int32_t GetTypeId() const override { return kAnnotationDistance; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    void GetHandlePoints(std::vector<FloatPoint>& out) const override;
    std::int32_t HitTestHandle(FloatPoint point, float tolerance) override;
    std::int32_t GetActiveHandle() const override { return activeEndpoint; }
    QString GetText() const override;
    void Recalculate(bool tracking) override;
    bool IsLineMeasurement() const override { return true; }
    std::int32_t MoveFirstPoint(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags) override;
    std::int32_t MoveSecondPoint(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags) override;

    // Extents in the physical units of an ultrasound region under the line.
    float physicalX = 0.0f;
    float physicalY = 0.0f;
    // -1 none, 0 the first end, 1 the second (set by HitTestHandle).
    std::int32_t activeEndpoint = -1;

private:
    std::int32_t MoveEnd(bool first, const FloatPoint& current, std::int32_t keyFlags);
};

class CMArrowObject : public CMDistanceObject
{
public:
    std::int32_t GetTypeId() const override { return kAnnotationArrow; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    // The name only.
    QString GetText() const override;
};

// Length of the line between the rectangle's corners in spacing units.
float MeasureLineLength(const CAnnotationObject& annotation);
