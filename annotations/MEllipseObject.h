#pragma once
// Elliptical region of interest inscribed in the annotation's rectangle:
// perimeter, area and the statistics of the pixels inside the ellipse.
#include "annotations/AnnotationObject.h"
#include "annotations/RoiStatistics.h"

class CMEllipseObject : public CAnnotationObject
{
public:
    CMEllipseObject();
    CMEllipseObject(const CMEllipseObject& other);
    ~CMEllipseObject() override;

    std::int32_t GetTypeId() const override { return kAnnotationEllipse; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    // Anywhere in the bounding box.
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    QString GetText() const override;
    void Recalculate(bool tracking) override;
    // The pixels inside the ellipse.
    PixelRegion CaptureRegion() const override;

    RoiStatistics statistics{this, false};

protected:
    void StopBackgroundWork() override { statistics.Stop(); }
};
