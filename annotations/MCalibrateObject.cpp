/*
 * Measures the line's length between its rectangle's corners into value, and clones itself through
 * the copy constructor.
 */
#include "annotations/MCalibrateObject.h"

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
