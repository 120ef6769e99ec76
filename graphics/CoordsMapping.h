#pragma once
#include "graphics/GeometryTypes.h"

// Converts between displayed-image coordinates (the image's pixel grid after
// its own flips and quarter turns) and target pixels (a widget, a back
// buffer, a printer page). The image's display transform is never part of a
// mapping: annotations apply it themselves before they draw.
class ICoordsMapping
{
public:
    virtual ~ICoordsMapping() = default;

    virtual void ImageToTarget(FloatPoint& point) const = 0;
    // Both corners are mapped as points; the result is not re-normalised.
    virtual void ImageToTarget(FloatRect& rect) const = 0;
    virtual void TargetToImage(FloatRect& rect) const = 0;
    virtual void TargetToImage(FloatPoint& point) const = 0;
    virtual FloatRect GetTargetRect() const = 0;
    // Horizontal scale of target pixels per displayed-image pixel (m00 of the
    // forward matrix); exact because these mappings never rotate.
    virtual float GetScale() const = 0;
};
