/*
 * Keeps one rendered picture together with the key it was rendered from, and blends a picture over
 * a target given as origin and size. Holds compares keys to tell whether the kept bytes still
 * serve, Keep replaces them, and View lends them out for BlendFramePicture without copying.
 */
#include "graphics/FusionOverlay.h"

#include <limits>

// The image is compared by address, not by content. Its own centre and width are compared too, so
// a changed image window makes the key differ even when the overrides stay the same.
bool FramePictureKey::operator==(const FramePictureKey& other) const
{
    return image == other.image && frame == other.frame && imageCentre == other.imageCentre &&
           imageWidth == other.imageWidth && render.windowCenter == other.render.windowCenter &&
           render.windowWidth == other.render.windowWidth && render.fullDynamic == other.render.fullDynamic &&
           render.imageWindow == other.render.imageWindow && render.invert == other.render.invert;
}

void KeptFramePicture::Keep(const FramePictureKey& from, const FramePictureView& picture)
{
    // Clearing first means a rejected picture also drops the old one. It frees the bytes and
    // resets the key, so neither argument may refer to this object's own View or key.
    Clear();
    if (!picture.data || picture.size == 0 || picture.width <= 0 || picture.height <= 0)
        return;
    bytes.assign(picture.data, picture.data + picture.size);
    width = picture.width;
    height = picture.height;
    grey = picture.grey;
    // The key is set last: if the copy runs out of memory, bytes stays empty and Holds answers
    // false.
    key = from;
}

void KeptFramePicture::Clear()
{
    bytes.clear();
    // clear alone would keep the vector's capacity allocated.
    bytes.shrink_to_fit();
    width = height = 0;
    grey = false;
    key = {};
}

void BlendFramePicture(QPainter& painter, const FramePictureView& picture, long long x, long long y, int width,
                       int height, int interpolation, int colorMap, int alpha)
{
    constexpr long long kLargest = std::numeric_limits<int>::max();
    // The edges are added as 64-bit values before narrowing: x 2147483000 with width 1000 ends at
    // 2147484000, past the int limit of 2147483647, so nothing is drawn.
    if (alpha <= 0 || width < 1 || height < 1 || x < -kLargest || y < -kLargest || x + width > kLargest ||
        y + height > kLargest)
        return;
    const IntRect target{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + width),
                         static_cast<int>(y + height)};
    DrawFramePictureOn(painter, picture, target, interpolation, colorMap, alpha);
}
