#pragma once
// Rectangular region of interest: perimeter, area, width and height, and the
// statistics of the pixels inside.
#include "annotations/AnnotationObject.h"
#include "annotations/RoiStatistics.h"

class CMRectObject : public CAnnotationObject
{
public:
    CMRectObject();
    CMRectObject(const CMRectObject& other);
    ~CMRectObject() override;

    std::int32_t GetTypeId() const override { return kAnnotationRectangle; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    QString GetText() const override;
    void Recalculate(bool tracking) override;
    // Every pixel of the rectangle.
    PixelRegion CaptureRegion() const override;

    RoiStatistics statistics{this, true};

protected:
    void StopBackgroundWork() override { statistics.Stop(); }
};

// Normalised displayed rectangle and its extents scaled by the pixel spacing.
struct ScaledExtent {
    FloatRect box;      // normalised, displayed-image coordinates
    float width = 0.0f; // spacing units
    float height = 0.0f;
};
ScaledExtent MeasureExtent(const CAnnotationObject& annotation);

// The region of a box-shaped annotation.
PixelRegion BoxRegion(const CAnnotationObject& annotation, PixelRegion::Shape shape);
