/*
 * Measures, edits and labels a straight line whose ends are two corners of the annotation's
 * rectangle, which need not be in sorted order. HitTestHandle records the grabbed end in
 * activeEndpoint, and both move methods funnel into MoveEnd, which rewrites the rectangle.
 * Recalculate turns the rectangle into value and, over a region with usable units, into physicalX
 * and physicalY, which GetText formats. The arrow inherits the measuring and moving but shows
 * different text.
 */
#include "annotations/MDistanceObject.h"

#include "annotations/AnnotationSettings.h"
#include "annotations/MRectObject.h"
#include "graphics/UltrasoundUnits.h"

#include <cmath>

float MeasureLineLength(const CAnnotationObject& annotation)
{
    const ScaledExtent e = MeasureExtent(annotation);
    // The extents are already scaled by the spacing: 6 by 8 pixels at 0.5 per pixel become 3 by 4,
    // giving a length of 5.
    return std::sqrt(e.width * e.width + e.height * e.height);
}

std::shared_ptr<CAnnotationObject> CMDistanceObject::CloneAnnotation() const
{
    return std::make_shared<CMDistanceObject>(*this);
}

std::int32_t CMDistanceObject::HitTest(FloatPoint point, float tolerance)
{
    const FloatRect r = GetRect();
    if (IsNearSegment(point, {r.left, r.top}, {r.right, r.bottom}, tolerance))
        return kHitBody;
    return HitTestInfoBox(point, tolerance);
}

void CMDistanceObject::GetHandlePoints(std::vector<FloatPoint>& out) const
{
    const FloatRect r = GetRect();
    out.push_back({r.left, r.top});
    out.push_back({r.right, r.bottom});
}

std::int32_t CMDistanceObject::HitTestHandle(FloatPoint point, float tolerance)
{
    std::vector<FloatPoint> ends;
    GetHandlePoints(ends);
    // The index follows the order of GetHandlePoints, 0 for left-top and 1 for right-bottom. A
    // negative result means neither end, and the general hit test decides.
    activeEndpoint = FirstHandleWithin(ends, point, tolerance);
    if (activeEndpoint >= 0)
        return activeEndpoint == 0 ? kHandleFirstEnd : kHandleSecondEnd;
    return HandleFromHit(point, tolerance);
}

std::int32_t CMDistanceObject::MoveFirstPoint(const FloatPoint&, const FloatPoint& current, std::int32_t keyFlags)
{
    return MoveEnd(true, current, keyFlags);
}

std::int32_t CMDistanceObject::MoveSecondPoint(const FloatPoint&, const FloatPoint& current, std::int32_t keyFlags)
{
    return MoveEnd(false, current, keyFlags);
}

std::int32_t CMDistanceObject::MoveEnd(bool first, const FloatPoint& c, std::int32_t keyFlags)
{
    // Restores the starting rectangle before each step, so the opposite end is not taken from a
    // position that an earlier Control move had mirrored.
    SetRect(startRect);
    const FloatRect r = GetRect();
    FloatPoint fixed = first ? FloatPoint{r.right, r.bottom} : FloatPoint{r.left, r.top};
    // Control mirrors the dragged end through the starting centre: for a line from x = 10 to 30
    // dragged to 34, the other end goes to 40 - 34 = 6.
    if (keyFlags & kKeyControl)
        fixed = {startRect.left + startRect.right - c.x, startRect.top + startRect.bottom - c.y};
    FloatPoint moved = c;
    if (keyFlags & kKeyShift) {
        // Horizontal or vertical, whichever is nearer; equal extents go vertical.
        const float dx = c.x - fixed.x, dy = c.y - fixed.y;
        moved = dx * dx > dy * dy ? FloatPoint{c.x, fixed.y} : FloatPoint{fixed.x, c.y};
    }
    SetRect(first ? FloatRect{moved.x, moved.y, fixed.x, fixed.y} : FloatRect{fixed.x, fixed.y, moved.x, moved.y});
    return 0;
}

void CMDistanceObject::Recalculate(bool tracking)
{
    if (!ShouldRecalculate())
        return;
    CAnnotationObject::Recalculate(tracking);
    const ScaledExtent e = MeasureExtent(*this);
    value = std::sqrt(e.width * e.width + e.height * e.height);
    // Without usable units the old extents stay in place; GetText repeats this test and so does
    // not show them.
    if (region.spatialFormat != 0 && region.dataType != 0 && region.unitsX != 0 && region.unitsY != 0) {
        physicalX = e.width;
        physicalY = e.height;
    }
}

QString CMDistanceObject::GetText() const
{
    QString text = TextStart();
    if (AnnotationSettings().showInfoBoxNameOnly)
        return text;
    const bool usable = region.spatialFormat != 0 && region.dataType != 0 && region.unitsX != 0 && region.unitsY != 0;
    if (!usable)
        return text + FormatMeasure(value, GetUnits(), 1);
    const int ux = static_cast<int>(region.unitsX), uy = static_cast<int>(region.unitsY);
    if (ux == uy) {
        if (ux == 3)
            return text + FormatMeasure(value, GetUnits(), 1);
        return text + QString::number(value, 'f', 2) + QLatin1Char(' ') + PhysicalUnitName(ux);
    }
    QString labelX = UltrasoundMeasureLabel(ux), labelY = UltrasoundMeasureLabel(uy);
    if (labelX.isEmpty())
        labelX = QStringLiteral("X:");
    if (labelY.isEmpty())
        labelY = QStringLiteral("Y:");
    // The multi-argument arg fills the places in one pass, so a percent sequence inside a label is
    // not replaced again.
    text += QStringLiteral("%1 %2 %3\n%4 %5 %6")
                .arg(labelX, QString::number(physicalX, 'f', 3), PhysicalUnitName(ux), labelY,
                     QString::number(physicalY, 'f', 3), PhysicalUnitName(uy));
    // Distance over time; a line with no extent along the time axis has no speed.
    const auto speed = [&](float distance, float duration) {
        if (duration != 0.0f)
            text += QStringLiteral("\nSpeed: %1 cm/sec ").arg(QString::number(distance / duration, 'f', 3));
    };
    // The arguments swap with the axis that holds the time: 30 along Y over 0.5 along X gives
    // 60.000.
    if (ux == 4 && uy == 3)
        speed(physicalY, physicalX);
    else if (uy == 4 && ux == 3)
        speed(physicalX, physicalY);
    return text;
}

std::shared_ptr<CAnnotationObject> CMArrowObject::CloneAnnotation() const
{
    return std::make_shared<CMArrowObject>(*this);
}

QString CMArrowObject::GetText() const
{
    // The inherited Recalculate still computes the length; it is just not shown.
    return name;
}
