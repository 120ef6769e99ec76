#pragma once
// Elliptical region of interest inscribed in the annotation's rectangle:
// perimeter, area and the statistics of the pixels inside the ellipse.
#include "annotations/MRegionObject.h"

class CMEllipseObject : public CMRegionObject
{
public:
    CMEllipseObject();
    CMEllipseObject(const CMEllipseObject& other);
    ~CMEllipseObject() override;

    std::int32_t GetTypeId() const override { return kAnnotationEllipse; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    void Draw(CGraphics* g, const GraphicsOptions& options) override;

protected:
    std::pair<float, float> PerimeterAndArea(const ScaledExtent& e) const override;
};
