#include "graphics/FrameDrawing.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

int ColorMapKindToOpenCv(int kind)
{
    return (kind >= 1 && kind <= 22) ? kind - 1 : 2;
}

namespace {

int OpenCvInterpolation(int interpolation)
{
    switch (interpolation) {
    case 0:
        return cv::INTER_NEAREST;
    case 2:
        return cv::INTER_LANCZOS4;
    case 3:
        return cv::INTER_CUBIC;
    default:
        return cv::INTER_LINEAR;
    }
}

// Matrices of the drawing thread kept from one pass to the next. Memory a
// pass touches for the first time costs a page fault per 4 KiB, and while
// the loaders allocate on other threads those faults wait for them: a first
// image drawn during an import took tens of milliseconds for that alone.
struct Scratch {
    cv::Mat topDown, grey, sourceBgra, resampled, mapped, bgra;
};

Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// The picture turned top-down (DIBs store the bottom row first).
const cv::Mat& TopDown(const FramePictureView& picture, std::size_t step, cv::Mat& topDown)
{
    const cv::Mat bottomUp(picture.height, picture.width, CV_8UC3, const_cast<std::uint8_t*>(picture.data), step);
    cv::flip(bottomUp, topDown, 0);
    return topDown;
}

// The device's pixels under `visible` as a BGRA matrix, when a pass may write
// them itself instead of building a picture for drawImage: a 32-bit image
// with no transform, full opacity, source-over and no clip inside the
// rectangle. Empty otherwise.
cv::Mat DirectTarget(QPainter& painter, const QRect& visible)
{
    auto* image = dynamic_cast<QImage*>(painter.device());
    if (!image || visible.isEmpty() || !image->rect().contains(visible))
        return {};
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return {};
    if (!painter.worldTransform().isIdentity() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};
    if (painter.hasClipping() && (painter.clipRegion() & visible) != QRegion(visible))
        return {};
    // The painter detached the image when it began; its pixels are its own.
    auto* bits = const_cast<uchar*>(image->constBits()) + qsizetype(visible.top()) * image->bytesPerLine() +
                 qsizetype(visible.left()) * 4;
    return cv::Mat(visible.height(), visible.width(), CV_8UC4, bits, std::size_t(image->bytesPerLine()));
}

// Whether every pixel of a BGR picture has three equal channels.
bool IsGrey(const cv::Mat& bgr)
{
    for (int y = 0; y < bgr.rows; ++y) {
        const std::uint8_t* p = bgr.ptr<std::uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2])
                return false;
    }
    return true;
}

// A BGRA matrix seen as a 32-bit image; alpha is 255 throughout.
// A view of the matrix's pixels. Engines other than the raster one (PDF,
// printers, the print preview's page recorder) may keep the image after the
// call, so they get a copy that owns its pixels.
QImage AsImage(const cv::Mat& bgra, const QPainter& painter)
{
    const QImage view(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step), QImage::Format_RGB32);
    const QPaintEngine* engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster ? view : view.copy();
}

// Plain stretch of the unresampled picture; smooth unless one axis is 1:1.
void StretchPicture(QPainter& painter, const cv::Mat& topDownBgr, const IntRect& target, bool smoothRule)
{
    cv::Mat bgra;
    cv::cvtColor(topDownBgr, bgra, cv::COLOR_BGR2BGRA);
    const bool smooth = smoothRule && target.Width() != bgra.cols && target.Height() != bgra.rows;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRect(target.left, target.top, target.Width(), target.Height()), AsImage(bgra, painter));
    painter.restore();
}

// Resamples the part of the w x h target that the device shows. Targets far
// larger than the device (high zoom) would otherwise allocate and resample
// hundreds of megabytes per pass; the visible part is resampled with the
// same pixel-centre alignment as a full resize.
void Resample(const cv::Mat& src, const IntRect& target, const QRect& visible, int interpolation, cv::Mat& dst)
{
    const int w = target.Width();
    const int h = target.Height();
    dst.create(visible.height(), visible.width(), src.type());
    if (visible.width() == w && visible.height() == h) {
        cv::resize(src, dst, dst.size(), 0.0, 0.0, interpolation);
        return;
    }
    const double sx = static_cast<double>(src.cols) / w;
    const double sy = static_cast<double>(src.rows) / h;
    // resize samples pixel centres, except nearest, which takes floor(x * scale);
    // warpAffine rounds the source coordinate in both cases.
    const double centre = interpolation == cv::INTER_NEAREST ? 0.0 : 0.5;
    const double ox = (visible.left() - target.left + centre) * sx - 0.5;
    const double oy = (visible.top() - target.top + centre) * sy - 0.5;
    const cv::Matx23d toSource(sx, 0.0, ox, 0.0, sy, oy);
    cv::warpAffine(src, dst, toSource, dst.size(), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
}

} // namespace

bool DrawFramePictureOn(QPainter& painter, const FramePictureView& picture, const IntRect& target, int interpolation,
                        int colorMap)
{
    if (!picture.data || picture.size == 0 || picture.width <= 0 || picture.height <= 0)
        return false;
    const std::size_t step = picture.size / static_cast<std::size_t>(picture.height);
    if (step < static_cast<std::size_t>(picture.width) * 3u)
        return false; // a picture shorter than its own rows would be read past its end

    Scratch& scratch = ThreadScratch();
    const cv::Mat& source = TopDown(picture, step, scratch.topDown);
    const int w = target.Width();
    const int h = target.Height();
    if (w <= 0 || h <= 0)
        return true; // nothing to cover; a mirrored or empty target draws nothing

    if (interpolation == 4) {
        StretchPicture(painter, source, target, false);
        return true;
    }

    try {
        QRect visible(target.left, target.top, w, h);
        const QPaintDevice* device = painter.device();
        if (device && painter.worldTransform().isIdentity()) {
            const QRect deviceRect(0, 0, device->width(), device->height());
            const QRect clipped = visible.intersected(
                painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect().intersected(deviceRect)
                                      : deviceRect);
            if (clipped.isEmpty())
                return true;
            visible = clipped;
        }
        const int cvInterpolation = OpenCvInterpolation(interpolation);
        // Straight into the device where it allows, else through a picture.
        cv::Mat direct = DirectTarget(painter, visible);
        const uchar* const directPixels = direct.data;
        cv::Mat& bgra = direct.empty() ? scratch.bgra : direct;
        if (colorMap != 0) {
            Resample(source, target, visible, cvInterpolation, scratch.resampled);
            cv::applyColorMap(scratch.resampled, scratch.mapped, ColorMapKindToOpenCv(colorMap));
            cv::cvtColor(scratch.mapped.empty() ? scratch.resampled : scratch.mapped, bgra, cv::COLOR_BGR2BGRA);
        } else if (IsGrey(source)) {
            // Monochrome pictures (most of them) resample one channel instead
            // of four: the same values, a quarter of the work.
            cv::extractChannel(source, scratch.grey, 0);
            Resample(scratch.grey, target, visible, cvInterpolation, scratch.resampled);
            cv::cvtColor(scratch.resampled, bgra, cv::COLOR_GRAY2BGRA);
        } else {
            // Four channels resample as fast as three and blit without conversion.
            cv::cvtColor(source, scratch.sourceBgra, cv::COLOR_BGR2BGRA);
            Resample(scratch.sourceBgra, target, visible, cvInterpolation, bgra);
        }
        if (!directPixels || bgra.data != directPixels)
            painter.drawImage(visible.topLeft(), AsImage(bgra, painter));
    } catch (const cv::Exception&) {
        StretchPicture(painter, source, target, true);
    } catch (const std::bad_alloc&) {
        StretchPicture(painter, source, target, true);
    }
    return true;
}
