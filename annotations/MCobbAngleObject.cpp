/*
 * Measures the angle between two separate lines held as four points, with ReadPoints giving the
 * methods a full local copy to work on. OnPointsChanged derives the midpoints from that copy,
 * Recalculate derives the angle and may swap the first line's ends, and hit testing and moving
 * treat the two lines as separate targets.
 */
#include "annotations/MCobbAngleObject.h"

#include "annotations/AnnotationSettings.h"

CMCobbAngleObject::CMCobbAngleObject()
{
    points.resize(4);
}

std::shared_ptr<CAnnotationObject> CMCobbAngleObject::CloneAnnotation() const
{
    return std::make_shared<CMCobbAngleObject>(*this);
}

void CMCobbAngleObject::ReadPoints(FloatPoint p[4]) const
{
    for (std::size_t i = 0; i < 4; ++i) {
        // Zeroed first, so a point that GetPoint leaves unset still has a defined position.
        p[i] = {};
        GetPoint(i, p[i]);
    }
}

void CMCobbAngleObject::OnPointsChanged()
{
    FloatPoint p[4];
    ReadPoints(p);
    firstMidpoint = {(p[0].x + p[1].x) / 2.0f, (p[0].y + p[1].y) / 2.0f};
    secondMidpoint = {(p[2].x + p[3].x) / 2.0f, (p[2].y + p[3].y) / 2.0f};
}

void CMCobbAngleObject::Recalculate(bool)
{
    if (!ShouldRecalculate())
        return;
    FloatPoint p[4];
    ReadPoints(p);
    const auto spacing = PixelSpacing();
    const FloatPoint second{p[3].x - p[2].x, p[3].y - p[2].y};
    angle = AngleBetween({p[1].x - p[0].x, p[1].y - p[0].y}, second, spacing);
    if (angle > 90.0f) {
        // Reverse the first line: the acute angle between the lines.
        SetPoint(0, p[1]);
        // p still holds the old positions, so the swap needs no temporary. An angle of 120 degrees
        // becomes 60, and the line's midpoint stays where it was.
        SetPoint(1, p[0]);
        angle = AngleBetween({p[0].x - p[1].x, p[0].y - p[1].y}, second, spacing);
    }
}

QString CMCobbAngleObject::GetText() const
{
    QString text = TextStart();
    if (AnnotationSettings().showInfoBoxNameOnly)
        return text;
    return text + FormatPlainNumber(angle) + QChar(0x00B0);
}

std::int32_t CMCobbAngleObject::HitTest(FloatPoint point, float tolerance)
{
    FloatPoint p[4];
    ReadPoints(p);
    if (IsNearSegment(point, p[0], p[1], tolerance) || IsNearSegment(point, p[2], p[3], tolerance) ||
        IsNearSegment(point, firstMidpoint, secondMidpoint, tolerance))
        return kHitBody;
    return CMBasePointObject::HitTest(point, tolerance);
}

void CMCobbAngleObject::MoveAllPoints(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags)
{
    FloatPoint p[4];
    ReadPoints(p);
    const FloatPoint d{current.x - previous.x, current.y - previous.y};
    // The press position picks the line, and the first one wins where both lie within
    // grabTolerance.
    if (IsNearSegment(previous, p[0], p[1], grabTolerance))
        MovePoints({0, 1}, d);
    else if (IsNearSegment(previous, p[2], p[3], grabTolerance))
        MovePoints({2, 3}, d);
    else
        CMBasePointObject::MoveAllPoints(previous, current, keyFlags);
}
