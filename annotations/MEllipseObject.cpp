#include "annotations/MEllipseObject.h"

#include "annotations/MRectObject.h"

#include <cmath>

CMEllipseObject::CMEllipseObject() = default;

CMEllipseObject::CMEllipseObject(const CMEllipseObject& other) : CAnnotationObject(other) {}

CMEllipseObject::~CMEllipseObject() = default;

std::shared_ptr<CAnnotationObject> CMEllipseObject::CloneAnnotation() const
{
    return std::make_shared<CMEllipseObject>(*this);
}

std::int32_t CMEllipseObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestBox(point, tolerance);
}

QString CMEllipseObject::GetText() const
{
    QString text = TextStart();
    return text + statistics.FormatText();
}

void CMEllipseObject::Recalculate(bool tracking)
{
    if (!ShouldRecalculate())
        return;
    CAnnotationObject::Recalculate(tracking);
    statistics.Start(tracking);
    const ScaledExtent e = MeasureExtent(*this);
    constexpr float kPi = 3.1415927f;
    const float a = e.width / 2.0f, b = e.height / 2.0f;
    // Root-mean-square approximation of the perimeter.
    value = 2.0f * kPi * std::sqrt((a * a + b * b) / 2.0f);
    statistics.SetArea(kPi * a * b);
}

PixelRegion CMEllipseObject::CaptureRegion() const
{
    return BoxRegion(*this, PixelRegion::Shape::Ellipse);
}
