#pragma once
// Blending one frame picture over another view's picture (fusion). The
// picture to blend is kept between draws while what it was rendered from
// stays the same, so a redraw of the view only resamples, colours and blends
// the part of it that the device shows.
#include "graphics/FrameDrawing.h"
#include "graphics/GraphicsOptions.h"

#include <cstdint>
#include <vector>

class QPainter;

// What a frame picture was rendered from: the image object, its frame, the
// rendering overrides and the window the image itself had at that frame
// (used where the overrides leave the window to the image). The colour map
// is applied when drawing and is no part of it.
struct FramePictureKey {
    const void* image = nullptr;
    int frame = -1;
    RenderOptions render;
    std::int32_t imageCentre = 0;
    std::int32_t imageWidth = 0;

    bool operator==(const FramePictureKey& other) const;
    bool operator!=(const FramePictureKey& other) const { return !(*this == other); }
};

// A copy of a rendered frame picture (either form) and what it was rendered
// from.
struct KeptFramePicture {
    FramePictureKey key;
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    bool grey = false; // grey rows, top row first, instead of a 24-bit bitmap

    bool Holds(const FramePictureKey& wanted) const { return !bytes.empty() && key == wanted; }
    // Keeps a copy of the picture; an empty picture leaves nothing kept.
    void Keep(const FramePictureKey& from, const FramePictureView& picture);
    void Clear();
    FramePictureView View() const { return {bytes.data(), bytes.size(), width, height, grey}; }
};

// Draws the picture over target (device pixels; only the part the device
// and the painter's clip show is resampled) with the colour-map kind, blended
// at opacity alpha (0 to 255, source-over). Targets whose right or bottom edge
// would not fit an int draw nothing.
void BlendFramePicture(QPainter& painter, const FramePictureView& picture, long long x, long long y, int width,
                       int height, int interpolation, int colorMap, int alpha);
