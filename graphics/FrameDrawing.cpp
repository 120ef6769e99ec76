#include "graphics/FrameDrawing.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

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

// The picture turned top-down (DIBs store the bottom row first).
cv::Mat TopDown(const FramePictureView& picture, std::size_t step)
{
    const cv::Mat bottomUp(picture.height, picture.width, CV_8UC3, const_cast<std::uint8_t*>(picture.data), step);
    cv::Mat topDown;
    cv::flip(bottomUp, topDown, 0);
    return topDown;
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
cv::Mat Resample(const cv::Mat& src, const IntRect& target, const QRect& visible, int interpolation)
{
    const int w = target.Width();
    const int h = target.Height();
    if (visible.width() == w && visible.height() == h) {
        cv::Mat dst(h, w, src.type());
        cv::resize(src, dst, dst.size(), 0.0, 0.0, interpolation);
        return dst;
    }
    const double sx = static_cast<double>(src.cols) / w;
    const double sy = static_cast<double>(src.rows) / h;
    // resize samples pixel centres, except nearest, which takes floor(x * scale);
    // warpAffine rounds the source coordinate in both cases.
    const double centre = interpolation == cv::INTER_NEAREST ? 0.0 : 0.5;
    const double ox = (visible.left() - target.left + centre) * sx - 0.5;
    const double oy = (visible.top() - target.top + centre) * sy - 0.5;
    const cv::Matx23d toSource(sx, 0.0, ox, 0.0, sy, oy);
    cv::Mat dst(visible.height(), visible.width(), src.type());
    cv::warpAffine(src, dst, toSource, dst.size(), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return dst;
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

    const cv::Mat source = TopDown(picture, step);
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
        cv::Mat bgra;
        if (colorMap != 0) {
            cv::Mat resampled = Resample(source, target, visible, cvInterpolation);
            cv::Mat mapped;
            cv::applyColorMap(resampled, mapped, ColorMapKindToOpenCv(colorMap));
            if (!mapped.empty())
                mapped.copyTo(resampled);
            cv::cvtColor(resampled, bgra, cv::COLOR_BGR2BGRA);
        } else {
            // Four channels resample as fast as three and blit without conversion.
            cv::Mat sourceBgra;
            cv::cvtColor(source, sourceBgra, cv::COLOR_BGR2BGRA);
            bgra = Resample(sourceBgra, target, visible, cvInterpolation);
        }
        painter.drawImage(visible.topLeft(), AsImage(bgra, painter));
    } catch (const cv::Exception&) {
        StretchPicture(painter, source, target, true);
    } catch (const std::bad_alloc&) {
        StretchPicture(painter, source, target, true);
    }
    return true;
}
