/*
 * Builds 8-bit window tables and passes the image filters on to a module loaded at run time. Each
 * filter asks for the module first and returns false when it is absent, leaving the target
 * untouched; otherwise the module's own answer is returned and the arguments go through unchecked.
 */
#include "objects/ImageFilters.h"
#include "objects/ImageWindowing.h"
#include "objects/PixelModule.h"

void MakeWindowLevelTable8(double center, double width, std::uint8_t table[256])
{
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int v = 0; v < 256; ++v)
        table[v] = ApplyWindowLevel8(static_cast<std::uint8_t>(v), center, width);
}

// The filters run in the OpenCV module; without it every filter refuses.
namespace imagefilters {
bool Blur(const Frame8& source, const Frame8& target, float radius)
{
    const PixelModuleApi* pixels = LoadPixelModule();
    return pixels && pixels->blur(source, target, radius);
}

bool Kernel(const Frame8& source, const Frame8& target, const float* kernel, std::int32_t rows, std::int32_t columns)
{
    const PixelModuleApi* pixels = LoadPixelModule();
    return pixels && pixels->kernel(source, target, kernel, rows, columns);
}

bool Edge(const Frame8& source, const Frame8& target, eEdge kind, std::int32_t parameter)
{
    const PixelModuleApi* pixels = LoadPixelModule();
    return pixels && pixels->edge(source, target, kind, parameter);
}

bool Morphology(const Frame8& source, const Frame8& target, eMorhlogical kind, std::int32_t iterations)
{
    const PixelModuleApi* pixels = LoadPixelModule();
    return pixels && pixels->morphology(source, target, kind, iterations);
}
} // namespace imagefilters
