#pragma once
// What an image asks of the annotations it holds. The annotation classes (a
// higher layer) implement it; the image only stores, mirrors, turns, clones,
// hit-tests and recalculates them.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CImageObject;

struct AnnotationPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct AnnotationRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

class IImageAnnotation
{
public:
    virtual ~IImageAnnotation() = default;

    // Owner image (plain pointer) and frame number of the annotation.
    virtual void SetOwner(CImageObject* image, std::int32_t frame) = 0;
    // Mirror of the stored points, with the caller's axis.
    virtual void Flip(bool horizontal) = 0;
    // Quarter turn of the image the annotation lies on.
    virtual void Rotate(bool left) = 0;
    // The image's pixel grid was resized; the stored points keep their place
    // on the anatomy, what is derived from the shown points is made again.
    virtual void OnGridResized() {}
    // Mirrors the points back by the image's current flip flags.
    virtual void ApplyImageFlips(bool flipHorizontal, bool flipVertical) = 0;
    virtual void Recalculate(bool tracking) = 0;
    // Handle code under a point in displayed-image coordinates: -1 missed, 18 the information box.
    virtual std::int32_t HitTest(AnnotationPoint point, float tolerance) = 0;
    virtual std::shared_ptr<IImageAnnotation> Clone() const = 0;
    virtual bool IsInsideRect(const AnnotationRect& rect) const = 0;
    virtual bool IsLineMeasurement() const = 0;
};

using AnnotationCollection = std::vector<std::shared_ptr<IImageAnnotation>>;

// Annotations of every frame; operator[] inserts an empty collection.
class FrameAnnotationMap : public std::map<std::int32_t, AnnotationCollection>
{
public:
    void EraseTree() { clear(); }
};
