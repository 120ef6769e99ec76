#pragma once
// The module's implementations behind PixelModuleApi's filter and colour-map
// entries (objects/PixelModule.h), as imagefilters:: and the table say.
#include "objects/ImageFilters.h"

#include <cstddef>
#include <cstdint>

namespace pixels {
bool Blur(const Frame8& source, const Frame8& target, float radius);
bool Kernel(const Frame8& source, const Frame8& target, const float* kernel, std::int32_t rows, std::int32_t columns);
bool Edge(const Frame8& source, const Frame8& target, eEdge kind, std::int32_t parameter);
bool Morphology(const Frame8& source, const Frame8& target, eMorhlogical kind, std::int32_t iterations);
bool ApplyColourMap(std::uint8_t* rgb, int width, int height, std::size_t stride, int openCvMap);
} // namespace pixels
