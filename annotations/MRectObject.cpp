#include "annotations/MRectObject.h"

#include <algorithm>
#include <cmath>

ScaledExtent MeasureExtent(const CAnnotationObject& annotation)
{
    const FloatRect r = annotation.GetRect();
    ScaledExtent e;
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
    region.shape = annotation.GetOwner() ? shape : PixelRegion::Shape::None;
    region.image = annotation.GetOwner();
    region.frame = annotation.GetFrame();
    region.box = {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                  std::max(r.top, r.bottom)};
    return region;
}

CMRectObject::CMRectObject() = default;

CMRectObject::CMRectObject(const CMRectObject& other) : CAnnotationObject(other) {}

CMRectObject::~CMRectObject() = default;

std::shared_ptr<CAnnotationObject> CMRectObject::CloneAnnotation() const
{
    return std::make_shared<CMRectObject>(*this);
}

std::int32_t CMRectObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestBox(point, tolerance);
}

QString CMRectObject::GetText() const
{
    QString text = TextStart();
    return text + statistics.FormatText();
}

void CMRectObject::Recalculate(bool tracking)
{
    if (!ShouldRecalculate())
        return;
    CAnnotationObject::Recalculate(tracking);
    statistics.Start(tracking);
    const ScaledExtent e = MeasureExtent(*this);
    value = e.width + e.height + e.width + e.height;
    statistics.SetArea(e.width * e.height);
}

PixelRegion CMRectObject::CaptureRegion() const
{
    return BoxRegion(*this, PixelRegion::Shape::Box);
}
