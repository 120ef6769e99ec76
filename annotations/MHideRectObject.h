#pragma once
// Area of the image blanked by a filled rectangle, black and opaque unless
// the user restyles it.
#include "annotations/AnnotationObject.h"

class CMHideRectObject : public CAnnotationObject
{
public:
    CMHideRectObject();

    std::int32_t GetTypeId() const override { return kAnnotationHideArea; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
};
