#pragma once
// Plain geometric values shared by the drawing layer and everything that
// draws over an image. Coordinates are 32-bit floats; a rectangle is kept as
// its two corners and is never normalised, so mapped rectangles keep their
// corners in place (a mirrored mapping gives right < left).
#include "foundation/ColorRef.h"

#include <cstdint>

struct FloatPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct FloatRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// Integer rectangle in target pixels (left, top, right, bottom; right and
// bottom exclusive), as back buffers, blits and fills take it.
struct IntRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// True when the point lies strictly inside the rectangle on both axes, for
// either order of its edges. Points on an edge, and every point of a
// rectangle without width or height, are outside.
bool StrictlyContains(const FloatRect& rect, const FloatPoint& point);
