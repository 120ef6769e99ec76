/*
 * Measures box-shaped regions and connects them to their pixel statistics. Recalculate scales the
 * normalised rectangle through MeasureExtent, asks the derived class for perimeter and area, keeps
 * the perimeter in value and hands the area to statistics, whose text GetText appends.
 * CaptureRegion describes the same rectangle as a pixel region.
 */
#include "annotations/MRegionObject.h"

#include <algorithm>

ScaledExtent MeasureExtent(const CAnnotationObject& annotation)
{
    const FloatRect r = annotation.GetRect();
    ScaledExtent e;
    // A rectangle dragged up or left has its corners reversed; sorting them keeps the extents from
    // going negative.
    e.box = {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
             std::max(r.top, r.bottom)};
    const auto [sx, sy] = annotation.PixelSpacing();
    e.width = sx * (e.box.right - e.box.left);
    e.height = sy * (e.box.bottom - e.box.top);
    return e;
}

PixelRegion BoxRegion(const CAnnotationObject& annotation, PixelRegion::Shape shape)
{
    const FloatRect r = annotation.GetRect();
    PixelRegion region;
    // Without an owning image there are no pixels to read, so the shape becomes None.
    region.shape = annotation.GetOwner() ? shape : PixelRegion::Shape::None;
    region.image = annotation.GetOwner();
    region.frame = annotation.GetFrame();
    region.box = {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                  std::max(r.top, r.bottom)};
    return region;
}

// m_shape must stay declared before statistics, whose initialiser reads it.
CMRegionObject::CMRegionObject(PixelRegion::Shape shape) : m_shape(shape) {}

// statistics is not copied: its initialiser binds a new one to this object.
CMRegionObject::CMRegionObject(const CMRegionObject& other) : CAnnotationObject(other), m_shape(other.m_shape) {}

CMRegionObject::~CMRegionObject() = default;

std::int32_t CMRegionObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestBox(point, tolerance);
}

QString CMRegionObject::GetText() const
{
    QString text = TextStart();
    return text + statistics.FormatText();
}

void CMRegionObject::Recalculate(bool tracking)
{
    if (!ShouldRecalculate())
        return;
    CAnnotationObject::Recalculate(tracking);
    statistics.Start(tracking);
    const auto [perimeter, area] = PerimeterAndArea(MeasureExtent(*this));
    value = perimeter;
    statistics.SetArea(area);
}

PixelRegion CMRegionObject::CaptureRegion() const
{
    return BoxRegion(*this, m_shape);
}
