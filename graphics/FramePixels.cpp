// The OpenCV drawing of frame pictures, built into the module
// "quorvantis-pixels.so" (objects/PixelModule.h); the program's
// DrawFramePictureOn calls it through the module's table.
#include "graphics/FramePixels.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    cv::Mat topDown, grey, sourceBgra, resampled, bgra;
};

Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// The picture's pixels, top row first: grey rows as they are, a bitmap turned
// top-down (bitmaps store the bottom row first).
cv::Mat TopDown(const FramePictureView& picture, std::size_t step, cv::Mat& topDown)
{
    auto* data = const_cast<std::uint8_t*>(picture.data);
    if (picture.grey)
        return cv::Mat(picture.height, picture.width, CV_8UC1, data, step);
    const cv::Mat bottomUp(picture.height, picture.width, CV_8UC3, data, step);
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

// OpenCV's colour map as 256 BGRA pixels, made once per map and thread.
const std::array<std::uint32_t, 256>& ColourTable(int openCvMap)
{
    thread_local std::map<int, std::array<std::uint32_t, 256>> tables;
    const auto found = tables.find(openCvMap);
    if (found != tables.end())
        return found->second;
    cv::Mat ramp(1, 256, CV_8UC1), mapped, bgra;
    for (int i = 0; i < 256; ++i)
        ramp.at<std::uint8_t>(0, i) = static_cast<std::uint8_t>(i);
    cv::applyColorMap(ramp, mapped, openCvMap);
    cv::cvtColor(mapped, bgra, cv::COLOR_BGR2BGRA);
    std::array<std::uint32_t, 256>& table = tables[openCvMap];
    std::memcpy(table.data(), bgra.data, sizeof(table));
    return table;
}

// Grey levels to BGRA through a colour table: applyColorMap followed by a
// conversion to four channels costs several times as much on a large target.
void ApplyColourTable(const cv::Mat& grey, const std::array<std::uint32_t, 256>& table, cv::Mat& bgra)
{
    bgra.create(grey.rows, grey.cols, CV_8UC4);
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(y);
        auto* out = reinterpret_cast<std::uint32_t*>(bgra.ptr<std::uint8_t>(y));
        for (int x = 0; x < grey.cols; ++x)
            out[x] = table[in[x]];
    }
}

// x / 255 rounded, for x up to 255 * 255 + 127.
inline std::uint32_t DivideBy255(std::uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Source-over of opaque pixels at a constant alpha (0 to 255) into
// premultiplied BGRA pixels, each channel rounded as x / 255.
void BlendRow(const std::uint32_t* source, std::uint32_t* target, int count, int alpha)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i over = _mm_set1_epi16(static_cast<short>(alpha));
    const __m128i under = _mm_set1_epi16(static_cast<short>(255 - alpha));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    auto mix = [&](__m128i s, __m128i d) {
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, over), _mm_mullo_epi16(d, under)), half);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; x + 4 <= count; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + x));
        const __m128i low = mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_packus_epi16(low, high));
    }
#endif
    const auto a = static_cast<std::uint32_t>(alpha);
    for (; x < count; ++x) {
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const std::uint32_t s = (source[x] >> shift) & 0xFFu;
            const std::uint32_t d = (target[x] >> shift) & 0xFFu;
            out |= DivideBy255(s * a + d * (255u - a)) << shift;
        }
        target[x] = out;
    }
}

// Grey levels through a colour table blended into BGRA pixels.
void BlendColourTable(const cv::Mat& grey, const std::array<std::uint32_t, 256>& table, int alpha, cv::Mat& bgra)
{
    thread_local std::vector<std::uint32_t> row;
    row.resize(static_cast<std::size_t>(grey.cols));
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x)
            row[static_cast<std::size_t>(x)] = table[in[x]];
        BlendRow(row.data(), reinterpret_cast<std::uint32_t*>(bgra.ptr<std::uint8_t>(y)), grey.cols, alpha);
    }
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

// BGRA pixels stretched by the painter over the whole target.
void DrawStretched(QPainter& painter, const cv::Mat& bgra, const IntRect& target, bool smooth)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRect(target.left, target.top, target.Width(), target.Height()), AsImage(bgra, painter));
    painter.restore();
}

// Plain stretch of the unresampled picture (grey or BGR, top row first);
// smooth unless one axis is 1:1.
void StretchPicture(QPainter& painter, const cv::Mat& topDown, const IntRect& target, bool smoothRule)
{
    cv::Mat bgra;
    cv::cvtColor(topDown, bgra, topDown.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    DrawStretched(painter, bgra, target, smoothRule && target.Width() != bgra.cols && target.Height() != bgra.rows);
}

// Whether the painter records what it is given instead of drawing it: a
// picture, or the print preview, which records every page before it shows
// one and keeps them all.
bool RecordsPictures(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Picture;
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

bool DrawFramePixels(QPainter& painter, const FramePictureView& picture, const IntRect& target, int interpolation,
                     int colorMap, int alpha)
{
    const std::size_t step = FramePictureStep(picture);
    if (step == 0)
        return false;

    Scratch& scratch = ThreadScratch();
    const cv::Mat source = TopDown(picture, step, scratch.topDown);
    const int w = target.Width();
    const int h = target.Height();
    if (w <= 0 || h <= 0 || alpha <= 0)
        return true; // nothing to cover; a mirrored or empty target draws nothing
    alpha = std::min(alpha, 255);
    // Pictures the painter draws get the opacity from it.
    const qreal opacity = painter.opacity();
    auto translucent = [&](auto draw) {
        painter.save();
        painter.setOpacity(opacity * alpha / 255.0);
        draw();
        painter.restore();
    };

    if (interpolation == 4) {
        translucent([&] { StretchPicture(painter, source, target, false); });
        return true;
    }
    const int cvInterpolation = OpenCvInterpolation(interpolation);

    try {
        // A recorder keeps every picture until it plays it: a cell of a
        // printer page at 1,200 dpi is tens of megabytes per frame, and the
        // preview of a long series filled the memory. It gets no more pixels
        // than the frame has, and stretches them when it plays the page.
        const bool stretchOnPlay =
            RecordsPictures(painter) && std::int64_t(w) * h > std::int64_t(source.cols) * source.rows;
        const IntRect sampled = stretchOnPlay ? IntRect{0, 0, source.cols, source.rows} : target;
        QRect visible(sampled.left, sampled.top, sampled.Width(), sampled.Height());
        const QPaintDevice* device = painter.device();
        if (!stretchOnPlay && device && painter.worldTransform().isIdentity()) {
            const QRect deviceRect(0, 0, device->width(), device->height());
            const QRect clipped = visible.intersected(
                painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect().intersected(deviceRect)
                                      : deviceRect);
            if (clipped.isEmpty())
                return true;
            visible = clipped;
        }
        // Straight into the device where it allows, else through a picture.
        // Translucent pictures are blended into the device by hand only where
        // its pixels are premultiplied (an opaque 32-bit image is).
        cv::Mat direct = DirectTarget(painter, visible);
        if (alpha < 255 && !direct.empty() &&
            dynamic_cast<const QImage*>(painter.device())->format() == QImage::Format_ARGB32)
            direct = cv::Mat();
        const uchar* const directPixels = direct.data;
        const bool blendDirect = alpha < 255 && directPixels;
        cv::Mat& bgra = direct.empty() || blendDirect ? scratch.bgra : direct;
        bool blended = false;
        // Monochrome pictures (most of them) resample one channel instead of
        // four: the same values, a quarter of the work.
        const bool grey = source.channels() == 1 || IsGrey(source);
        auto greyLevels = [&]() -> const cv::Mat& {
            if (source.channels() == 1)
                return source;
            if (grey)
                cv::extractChannel(source, scratch.grey, 0);
            else
                cv::cvtColor(source, scratch.grey, cv::COLOR_BGR2GRAY);
            return scratch.grey;
        };
        if (colorMap != 0) {
            // A colour map reads grey levels only: one channel is resampled,
            // the grey the map would derive itself (up to rounding), several
            // times faster than three channels at high zoom.
            Resample(greyLevels(), sampled, visible, cvInterpolation, scratch.resampled);
            const std::array<std::uint32_t, 256>& table = ColourTable(ColorMapKindToOpenCv(colorMap));
            if (blendDirect) {
                BlendColourTable(scratch.resampled, table, alpha, direct);
                blended = true;
            } else {
                ApplyColourTable(scratch.resampled, table, bgra);
            }
        } else if (grey) {
            Resample(greyLevels(), sampled, visible, cvInterpolation, scratch.resampled);
            cv::cvtColor(scratch.resampled, bgra, cv::COLOR_GRAY2BGRA);
        } else {
            // Four channels resample as fast as three and blit without conversion.
            cv::cvtColor(source, scratch.sourceBgra, cv::COLOR_BGR2BGRA);
            Resample(scratch.sourceBgra, sampled, visible, cvInterpolation, bgra);
        }
        if (blended || (directPixels && bgra.data == directPixels))
            return true;
        const auto draw = [&] {
            if (stretchOnPlay)
                DrawStretched(painter, bgra, target, cvInterpolation != cv::INTER_NEAREST);
            else
                painter.drawImage(visible.topLeft(), AsImage(bgra, painter));
        };
        if (alpha == 255)
            draw();
        else
            translucent(draw);
    } catch (const cv::Exception&) {
        translucent([&] { StretchPicture(painter, source, target, true); });
    } catch (const std::bad_alloc&) {
        translucent([&] { StretchPicture(painter, source, target, true); });
    }
    return true;
}
