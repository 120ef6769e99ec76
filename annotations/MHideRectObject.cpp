/*
 * Sets up a blanking rectangle as black with opacity 255 and hit-tests it as a box.
 */
#include "annotations/MHideRectObject.h"

CMHideRectObject::CMHideRectObject()
{
    SetColor(0x00000000);
    SetOpacity(255);
}

std::shared_ptr<CAnnotationObject> CMHideRectObject::CloneAnnotation() const
{
    return std::make_shared<CMHideRectObject>(*this);
}

std::int32_t CMHideRectObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestBox(point, tolerance);
}
