#pragma once
// Image filters on 8-bit frames (one or three interleaved channels). Each
// reads a source frame and writes a target frame of the same size and layout;
// false (target contents undefined) when the filter refuses the input.
#include <cstddef>
#include <cstdint>

enum eEdge : std::int32_t {
    EdgeCanny = 0,
    EdgeUnsupported = 1,
    EdgeSobel = 2, // vertical derivative
    EdgeLaplacianOfGaussian = 3,
    EdgeMorphologicalGradient = 4,
};

enum eMorhlogical : std::int32_t {
    MorphOpening = 0,
    MorphClosing = 1,
    MorphDilation = 2,
    MorphErosion = 3,
    MorphGradient = 4,
};

struct Frame8 {
    std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 1;
    std::size_t stride = 0; // bytes per row
};

namespace imagefilters {
// Normalised box blur of (int)(2·radius + 1) pixels square; refuses sizes below 1.
bool Blur(const Frame8& source, const Frame8& target, float radius);
// Correlation with a rows × columns kernel (row by row), anchored at its centre.
bool Kernel(const Frame8& source, const Frame8& target, const float* kernel, std::int32_t rows, std::int32_t columns);
// Canny, Sobel and the Laplacian of Gaussian; single-channel frames only for
// Canny and Sobel. Kind 4 is the morphological gradient.
bool Edge(const Frame8& source, const Frame8& target, eEdge kind, std::int32_t parameter);
// Opening, closing, dilation, erosion and gradient with a 3 × 3 cross.
bool Morphology(const Frame8& source, const Frame8& target, eMorhlogical kind, std::int32_t iterations);
} // namespace imagefilters
