#include "annotations/MCalibrateObject.h"

#include "graphics/Graphics.h"

#include "annotations/MDistanceObject.h"

std::shared_ptr<CAnnotationObject> CMCalibrateObject::CloneAnnotation() const
{
    return std::make_shared<CMCalibrateObject>(*this);
}

void CMCalibrateObject::Recalculate(bool)
{
    if (!ShouldRecalculate())
        return;
    value = MeasureLineLength(*this);
}

void CMCalibrateObject::Draw(CGraphics* g, const GraphicsOptions&)
{
    if (g)
        g->DrawCalibration(this);
}
