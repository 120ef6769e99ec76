#pragma once
// A region of interest drawn as a box (the rectangle, or the ellipse
// inscribed in it): its perimeter and area, and the statistics of the pixels
// inside. The shapes differ only in their type id, how they measure and draw,
// and whether the statistics show the box's width and height.
#include "annotations/AnnotationObject.h"
#include "annotations/RoiStatistics.h"

#include <utility>

// Normalised displayed rectangle and its extents scaled by the pixel spacing.
struct ScaledExtent {
    FloatRect box;      // normalised, displayed-image coordinates
    float width = 0.0f; // spacing units
    float height = 0.0f;
};
ScaledExtent MeasureExtent(const CAnnotationObject& annotation);

// The region of a box-shaped annotation.
PixelRegion BoxRegion(const CAnnotationObject& annotation, PixelRegion::Shape shape);

class CMRegionObject : public CAnnotationObject
{
public:
    ~CMRegionObject() override;

    // Anywhere in the bounding box.
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    QString GetText() const override;
    void Recalculate(bool tracking) override;
    // The pixels inside the shape.
    PixelRegion CaptureRegion() const override;

private:
    const PixelRegion::Shape m_shape;

public:
    RoiStatistics statistics{this, m_shape == PixelRegion::Shape::Box};

protected:
    explicit CMRegionObject(PixelRegion::Shape shape);
    CMRegionObject(const CMRegionObject& other);
    void StopBackgroundWork() override { statistics.Stop(); }
    // Perimeter and area of the shape over the extent, in spacing units.
    virtual std::pair<float, float> PerimeterAndArea(const ScaledExtent& extent) const = 0;
};
