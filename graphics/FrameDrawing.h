#pragma once
// Putting a rendered frame picture on a target: resampled by OpenCV to the
// exact target size (with an optional colour map) and copied 1:1, or
// stretched by the painter for the "none" interpolation and as the fallback.
// The OpenCV part is in the module "quorvantis-pixels.so"
// (objects/PixelModule.h); without it pictures are stretched by the painter.
#include "graphics/GeometryTypes.h"

#include <cstddef>
#include <cstdint>

class QPainter;

// A frame picture as the image objects render it: 24-bit, three bytes blue,
// green, red per pixel, the bottom row first, rows padded to 4 bytes; or one
// grey byte per pixel, the top row first. The row step is size / height.
struct FramePictureView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    bool grey = false; // 8-bit grey rows, top row first, instead of a 24-bit bitmap
};

// Bytes from one row of the picture to the next; 0 when the picture is empty
// or too small for its stated size (its rows would be read past its end).
inline std::size_t FramePictureStep(const FramePictureView& picture)
{
    if (!picture.data || picture.size == 0 || picture.width <= 0 || picture.height <= 0)
        return 0;
    const std::size_t step = picture.size / static_cast<std::size_t>(picture.height);
    return step < static_cast<std::size_t>(picture.width) * (picture.grey ? 1u : 3u) ? 0 : step;
}

// Draws the picture into target (truncated target pixels) with the given
// interpolation (0 nearest, 1 bilinear, 2 Lanczos, 3 bicubic, 4 none; other
// values bilinear) and colour-map kind (0 none), source-over at alpha (0 to
// 255) times the painter's opacity. False when the picture is empty or too
// small for its stated size; true once something was attempted.
bool DrawFramePictureOn(QPainter& painter, const FramePictureView& picture, const IntRect& target, int interpolation,
                        int colorMap, int alpha = 255);

// OpenCV colour-map number of a colour-map kind: kinds 1 to 22 give kind - 1,
// every other kind JET (2).
inline int ColorMapKindToOpenCv(int kind)
{
    return (kind >= 1 && kind <= 22) ? kind - 1 : 2;
}
