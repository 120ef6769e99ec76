/*
 * Draws a frame picture either through the OpenCV module's function table, when LoadPixelModule
 * returns one, or by letting the painter scale it. Both paths start from the same row-step check,
 * so a buffer too small for its stated size is refused before any row is read.
 */
#include "graphics/FrameDrawing.h"

#include "objects/PixelModule.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// The picture stretched by the painter, for a program whose OpenCV module is
// missing: the image shows, without its colour map and resampling.
void StretchWithoutModule(QPainter& painter, const FramePictureView& picture, std::size_t step, const IntRect& target,
                          int interpolation, int alpha)
{
    // These QImage constructors wrap the picture's bytes without copying, so picture.data has to
    // stay valid until drawImage returns. The mirrored bitmap owns its pixels.
    QImage image;
    if (picture.grey) {
        image = QImage(picture.data, picture.width, picture.height, qsizetype(step), QImage::Format_Grayscale8);
    } else {
        // A bitmap's rows come bottom row first.
        image = QImage(picture.data, picture.width, picture.height, qsizetype(step), QImage::Format_BGR888)
                    .mirrored(false, true);
    }
    painter.save();
    // The alpha multiplies the opacity already set: a painter at 0.5 with alpha 51 draws at 0.1.
    // Values above 255 count as 255.
    painter.setOpacity(painter.opacity() * std::min(alpha, 255) / 255.0);
    // Codes 0 and 4 keep hard pixel edges; bilinear, Lanczos and bicubic all become the painter's
    // one smooth scaling.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, interpolation != 0 && interpolation != 4);
    painter.drawImage(QRect(target.left, target.top, target.Width(), target.Height()), image);
    painter.restore();
}

} // namespace

bool DrawFramePictureOn(QPainter& painter, const FramePictureView& picture, const IntRect& target, int interpolation,
                        int colorMap, int alpha)
{
    // A 24-bit picture 5 pixels wide and 4 high in 64 bytes has step 16, enough for its 15 colour
    // bytes; in 56 bytes the step would be 14, which gives 0.
    const std::size_t step = FramePictureStep(picture);
    if (step == 0)
        return false;
    if (const PixelModuleApi* pixels = LoadPixelModule())
        return pixels->drawFramePicture(painter, picture.data, picture.size, picture.width, picture.height,
                                        picture.grey, target.left, target.top, target.right, target.bottom,
                                        interpolation, colorMap, alpha);
    // An empty or mirrored target, or alpha 0, draws nothing and still counts as success.
    if (target.Width() > 0 && target.Height() > 0 && alpha > 0)
        StretchWithoutModule(painter, picture, step, target, interpolation, alpha);
    return true;
}
