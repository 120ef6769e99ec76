/*
 * Supplies the rectangle's shape tag, perimeter and area formulas and drawing call to the shared
 * region class, which runs the measurement.
 */
#include "annotations/MRectObject.h"

#include "graphics/Graphics.h"

CMRectObject::CMRectObject() : CMRegionObject(PixelRegion::Shape::Box) {}

CMRectObject::CMRectObject(const CMRectObject& other) : CMRegionObject(other) {}

CMRectObject::~CMRectObject() = default;

std::shared_ptr<CAnnotationObject> CMRectObject::CloneAnnotation() const
{
    return std::make_shared<CMRectObject>(*this);
}

std::pair<float, float> CMRectObject::PerimeterAndArea(const ScaledExtent& e) const
{
    // Extents of 3 by 4 give a perimeter of 14 and an area of 12.
    return {e.width + e.height + e.width + e.height, e.width * e.height};
}

void CMRectObject::Draw(CGraphics* g, const GraphicsOptions& options)
{
    if (g)
        g->DrawRectangle(this, options.selected);
}
