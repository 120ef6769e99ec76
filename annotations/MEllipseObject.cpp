/*
 * Supplies the ellipse's own parts of a region of interest, namely the shape tag, the perimeter
 * and area formulas and the drawing call; the base class runs the measurement.
 */
#include "annotations/MEllipseObject.h"

#include "graphics/Graphics.h"

#include <cmath>

CMEllipseObject::CMEllipseObject() : CMRegionObject(PixelRegion::Shape::Ellipse) {}

CMEllipseObject::CMEllipseObject(const CMEllipseObject& other) : CMRegionObject(other) {}

CMEllipseObject::~CMEllipseObject() = default;

std::shared_ptr<CAnnotationObject> CMEllipseObject::CloneAnnotation() const
{
    return std::make_shared<CMEllipseObject>(*this);
}

std::pair<float, float> CMEllipseObject::PerimeterAndArea(const ScaledExtent& e) const
{
    constexpr float kPi = 3.1415927f;
    // An extent of 6 by 8 gives half axes 3 and 4, so a perimeter of about 22.2 and an area of
    // about 37.7. For a circle the perimeter formula is exact.
    const float a = e.width / 2.0f, b = e.height / 2.0f;
    // Root-mean-square approximation of the perimeter.
    return {2.0f * kPi * std::sqrt((a * a + b * b) / 2.0f), kPi * a * b};
}

void CMEllipseObject::Draw(CGraphics* g, const GraphicsOptions& options)
{
    if (g)
        g->DrawEllipse(this, options.selected);
}
