#pragma once
// Cobb angle: the acute angle (0 to 90 degrees) between two lines drawn along
// two vertebral end plates. Points 0 and 1 are the first line, 2 and 3 the
// second; the midpoints of both lines are kept for the dashed midline.
#include "annotations/MBasePointObject.h"

class CMCobbAngleObject : public CMBasePointObject
{
public:
    CMCobbAngleObject();
    CMCobbAngleObject(const CMCobbAngleObject& other) = default;

    std::int32_t GetTypeId() const override { return kAnnotationCobbAngle; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    // Either line, the midline, the information box, then the connections
    // between consecutive points.
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    QString GetText() const override;
    // An obtuse result reverses the first line (points 0 and 1 trade places).
    void Recalculate(bool tracking) override;
    // A press on one line moves that line only; elsewhere every point moves.
    void MoveAllPoints(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags) override;
    void OnPointsChanged() override;

    float angle = 0.0f;
    // Midpoints of the two lines, displayed-image coordinates.
    FloatPoint firstMidpoint;
    FloatPoint secondMidpoint;

private:
    void ReadPoints(FloatPoint p[4]) const;
};
