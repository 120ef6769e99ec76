#pragma once
// What the tree levels use of an image leaf. The image objects (a higher layer)
// implement it; the series finds it on its leaves with a dynamic cast.
#include <cstdint>

class IImageObjectServices
{
public:
    // Number of frames; at least 1 for a loaded image.
    virtual std::uint32_t GetFrameCount() const = 0;
    virtual bool IsMultiFrame() const = 0;
    // Recomputes every annotation of every frame after a calibration change.
    virtual void UpdateAnnotations() = 0;

protected:
    ~IImageObjectServices() = default;
};
