#pragma once
// Line drawn over a feature of known size; its measured length is what a
// calibration starts from. Only its information box and handles are hit.
#include "annotations/AnnotationObject.h"

class CMCalibrateObject : public CAnnotationObject
{
public:
    std::int32_t GetTypeId() const override { return kAnnotationCalibration; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    // The length only; value and region are not cleared first.
    void Recalculate(bool tracking) override;
};
