#pragma once
// Rectangular region of interest: perimeter, area, width and height, and the
// statistics of the pixels inside.
#include "annotations/MRegionObject.h"

class CMRectObject : public CMRegionObject
{
public:
    CMRectObject();
    CMRectObject(const CMRectObject& other);
    ~CMRectObject() override;

    std::int32_t GetTypeId() const override { return kAnnotationRectangle; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    void Draw(CGraphics* g, const GraphicsOptions& options) override;

protected:
    std::pair<float, float> PerimeterAndArea(const ScaledExtent& e) const override;
};
