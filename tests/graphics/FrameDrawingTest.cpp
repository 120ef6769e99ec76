#include "graphics/FrameDrawing.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/FusionOverlay.h"
#include "graphics/Graphics.h"
#include "graphics/PainterGraphicsImpl.h"
#include "objects/ImageFilters.h"
#include "objects/PixelModule.h"
#include "tests/support/MissingModules.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPicture>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A 24-bit bottom-up picture with 4-byte row padding, filled by top-down
// (x, y) so that tests read naturally.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> bytes;

    template <typename F> Picture(int w, int h, F colorAt) : width(w), height(h)
    {
        const int step = (w * 3 + 3) & ~3;
        bytes.assign(static_cast<std::size_t>(step) * h, 0);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = bytes.data() + static_cast<std::size_t>(h - 1 - y) * step;
            for (int x = 0; x < w; ++x) {
                const QRgb c = colorAt(x, y);
                row[3 * x + 0] = static_cast<std::uint8_t>(qBlue(c));
                row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
                row[3 * x + 2] = static_cast<std::uint8_t>(qRed(c));
            }
        }
    }
    FramePictureView View() const { return {bytes.data(), bytes.size(), width, height}; }
};

QImage Draw(const Picture& p, QSize canvas, IntRect target, int interpolation, int colorMap = 0, bool* result = nullptr)
{
    QImage out(canvas, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    const bool ok = DrawFramePictureOn(painter, p.View(), target, interpolation, colorMap);
    if (result)
        *result = ok;
    return out;
}

QRgb Pattern(int x, int y)
{
    return qRgb(x * 60, y * 120, 30 + x + 10 * y);
}

TEST(FrameDrawing, EmptyOrShortPicturesDrawNothing)
{
    QImage out(10, 10, QImage::Format_RGB32);
    QPainter painter(&out);
    const Picture p(4, 2, Pattern);
    EXPECT_FALSE(DrawFramePictureOn(painter, {p.bytes.data(), 0, 4, 2}, {0, 0, 4, 2}, 1, 0));
    EXPECT_FALSE(DrawFramePictureOn(painter, {nullptr, 100, 4, 2}, {0, 0, 4, 2}, 1, 0));
    // Rows shorter than width x 3 bytes would be read past the buffer.
    EXPECT_FALSE(DrawFramePictureOn(painter, {p.bytes.data(), 10, 4, 2}, {0, 0, 4, 2}, 1, 0));
}

TEST(FrameDrawing, OwnSizeIsOneToOneInEveryInterpolation)
{
    const Picture p(4, 2, Pattern);
    for (int interpolation : {0, 1, 2, 3, 4, 99}) {
        bool ok = false;
        const QImage out = Draw(p, {8, 4}, {2, 1, 6, 3}, interpolation, 0, &ok);
        EXPECT_TRUE(ok);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(out.pixel(2 + x, 1 + y), Pattern(x, y)) << interpolation << " at " << x << "," << y;
        EXPECT_EQ(out.pixel(1, 1), qRgb(0, 0, 0));
    }
}

TEST(FrameDrawing, NearestDoublingMakesBlocks)
{
    const Picture p(4, 2, Pattern);
    const QImage out = Draw(p, {8, 4}, {0, 0, 8, 4}, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out.pixel(x, y), Pattern(x / 2, y / 2));
}

TEST(FrameDrawing, ColourMapOnlyOnTheResampledPath)
{
    const Picture grey(16, 16, [](int x, int) { return qRgb(x * 16, x * 16, x * 16); });
    auto isGrey = [](const QImage& img) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, 8);
            if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
                return false;
        }
        return true;
    };
    EXPECT_FALSE(isGrey(Draw(grey, {32, 32}, {0, 0, 32, 32}, 1, 3)));
    EXPECT_TRUE(isGrey(Draw(grey, {32, 32}, {0, 0, 32, 32}, 4, 3))); // "none": no colour map
    EXPECT_TRUE(isGrey(Draw(grey, {32, 32}, {0, 0, 32, 32}, 1, 0)));
    // Unknown kinds fall back to JET, the same as kind 3.
    EXPECT_EQ(Draw(grey, {32, 32}, {0, 0, 32, 32}, 1, 77), Draw(grey, {32, 32}, {0, 0, 32, 32}, 1, 3));
    EXPECT_EQ(ColorMapKindToOpenCv(1), 0);
    EXPECT_EQ(ColorMapKindToOpenCv(22), 21);
    EXPECT_EQ(ColorMapKindToOpenCv(0), 2);
    EXPECT_EQ(ColorMapKindToOpenCv(23), 2);
}

TEST(FrameDrawing, PartlyVisibleTargetMatchesTheFullResample)
{
    // A zoomed image far larger than the buffer: only the visible part is
    // resampled, and it must look like the same part of the whole.
    const Picture p(64, 64, [](int x, int y) { return qRgb(x * 4, y * 4, (x * y) / 16); });
    const IntRect whole{-300, -250, 700, 750};
    for (int interpolation : {0, 1, 2, 3}) {
        const QImage part = Draw(p, {200, 200}, whole, interpolation);
        const QImage full = Draw(p, {1000, 1000}, {0, 0, 1000, 1000}, interpolation).copy(300, 250, 200, 200);
        int worst = 0;
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                const QRgb a = part.pixel(x, y);
                const QRgb b = full.pixel(x, y);
                const int d = std::max(
                    {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                worst = std::max(worst, d);
                differing += d > 3;
            }
        if (interpolation == 0)
            EXPECT_LT(differing, 200 * 200 / 100) << "nearest"; // a block edge may shift by one pixel
        else
            EXPECT_LE(worst, 3) << interpolation;
    }
}

TEST(FrameDrawing, GreyPicturesDrawAsTheColourPathWould)
{
    // Grey pictures take a one-channel path; a picture differing only in one
    // blue value takes the colour path, and their red channels must agree.
    auto level = [](int x, int y) { return (x * 37 + y * 11 + (x * y) % 7) % 256; };
    const Picture grey(24, 16, [&](int x, int y) { return qRgb(level(x, y), level(x, y), level(x, y)); });
    const Picture colour(24, 16, [&](int x, int y) {
        return qRgb(level(x, y), level(x, y), x == 0 && y == 0 ? level(x, y) ^ 1 : level(x, y));
    });
    for (int interpolation : {0, 1, 2, 3})
        for (const IntRect target : {IntRect{0, 0, 61, 43}, IntRect{-20, -10, 80, 50}}) {
            const QImage a = Draw(grey, {60, 40}, target, interpolation);
            const QImage b = Draw(colour, {60, 40}, target, interpolation);
            int mismatches = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x) {
                    const QRgb c = a.pixel(x, y);
                    mismatches += qRed(c) != qRed(b.pixel(x, y)) || qRed(c) != qGreen(c) || qRed(c) != qBlue(c);
                }
            EXPECT_EQ(mismatches, 0) << interpolation << " at " << target.left;
        }
}

// Grey rows (top row first, no padding) draw exactly as the bitmap that
// spreads the same levels into three channels.
TEST(FrameDrawing, GreyRowsDrawAsTheirBitmap)
{
    auto level = [](int x, int y) { return (x * 37 + y * 11 + (x * y) % 7) % 256; };
    const Picture bitmap(23, 16, [&](int x, int y) { return qRgb(level(x, y), level(x, y), level(x, y)); });
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 23; ++x)
            rows.push_back(static_cast<std::uint8_t>(level(x, y)));
    const FramePictureView grey{rows.data(), rows.size(), 23, 16, true};
    for (int interpolation : {0, 1, 2, 3, 4})
        for (int colorMap : {0, 3})
            for (const IntRect target : {IntRect{0, 0, 61, 43}, IntRect{-20, -10, 80, 50}}) {
                QImage drawn(60, 40, QImage::Format_RGB32);
                drawn.fill(Qt::black);
                {
                    QPainter painter(&drawn);
                    ASSERT_TRUE(DrawFramePictureOn(painter, grey, target, interpolation, colorMap));
                }
                EXPECT_EQ(drawn, Draw(bitmap, {60, 40}, target, interpolation, colorMap))
                    << interpolation << " " << colorMap << " at " << target.left;
            }
    // Grey rows shorter than the width are refused like short bitmap rows.
    QImage out(10, 10, QImage::Format_RGB32);
    QPainter painter(&out);
    EXPECT_FALSE(DrawFramePictureOn(painter, {rows.data(), 22 * 16, 23, 16, true}, {0, 0, 23, 16}, 1, 0));
}

// A paint device whose engine records, as the print preview's does: it keeps
// the size of every image it is given and where that image goes.
class RecordingDevice : public QPaintDevice
{
public:
    struct Drawn {
        QSize size;
        QRectF target;
        bool smooth;
    };
    struct Engine : QPaintEngine {
        // As the preview's engine: it transforms pictures itself.
        Engine() : QPaintEngine(AllFeatures) {}
        std::vector<Drawn> images;
        bool smooth = false;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyHints)
                smooth = state.renderHints().testFlag(QPainter::SmoothPixmapTransform);
        }
        void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF&) override
        {
            images.push_back({pm.size(), r, smooth});
        }
        void drawImage(const QRectF& r, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override
        {
            images.push_back({image.size(), r, smooth});
        }
        Type type() const override { return Picture; }
    };
    Engine engine;
    QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&engine); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 10000; // a page at 1,200 dpi
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 1200;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }
};

// The print preview records every page before it shows one. A frame
// resampled to a cell at the printer's resolution is tens of megabytes, and a
// long series filled the memory: a recorder gets the frame's own pixels and
// the place to stretch them to, and playing them looks like drawing directly.
TEST(FrameDrawing, RecordersGetTheFramesOwnPixelsStretchedWhenPlayed)
{
    const Picture p(16, 12, [](int x, int y) { return qRgb(x * 16, x * 16, x * 16 ^ (y & 1) * 8); });
    const IntRect large{100, 200, 3100, 2450};
    for (int interpolation : {0, 1, 3})
        for (int colorMap : {0, 3}) {
            RecordingDevice device;
            {
                QPainter painter(&device);
                ASSERT_TRUE(DrawFramePictureOn(painter, p.View(), large, interpolation, colorMap));
            }
            ASSERT_EQ(device.engine.images.size(), 1u);
            const RecordingDevice::Drawn& drawn = device.engine.images[0];
            EXPECT_EQ(drawn.size, QSize(16, 12)) << interpolation << " " << colorMap;
            EXPECT_EQ(drawn.target, QRectF(100, 200, 3000, 2250));
            EXPECT_EQ(drawn.smooth, interpolation != 0);
        }
    // A cell smaller than the frame is resampled as on screen.
    RecordingDevice device;
    {
        QPainter painter(&device);
        DrawFramePictureOn(painter, p.View(), {0, 0, 8, 6}, 1, 0);
    }
    ASSERT_EQ(device.engine.images.size(), 1u);
    EXPECT_EQ(device.engine.images[0].size, QSize(8, 6));

    // Played back, the nearest blocks and the colour map are those a direct
    // drawing makes.
    for (int colorMap : {0, 3}) {
        QPicture recorded;
        {
            QPainter painter(&recorded);
            ASSERT_TRUE(DrawFramePictureOn(painter, p.View(), {0, 0, 160, 120}, 0, colorMap));
        }
        QImage played(160, 120, QImage::Format_RGB32);
        played.fill(Qt::black);
        {
            QPainter painter(&played);
            painter.drawPicture(0, 0, recorded);
        }
        const QImage direct = Draw(p, {160, 120}, {0, 0, 160, 120}, 0, colorMap);
        int differing = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                differing += played.pixel(x, y) != direct.pixel(x, y);
        EXPECT_LT(differing, 160 * 120 / 100) << colorMap; // a block edge may shift by one pixel
    }
}

TEST(FrameDrawing, MappedRectangleIsTruncatedTowardZero)
{
    const Picture p(4, 2, Pattern);
    auto g = CGraphics::Create(nullptr, nullptr, 20, 10, false);
    auto& impl = dynamic_cast<CPainterGraphicsImpl&>(g->Impl());
    EXPECT_TRUE(impl.DrawFramePicture(p.View(), {10.9f, 1.7f, 14.9f, 3.99f}, 0));
    const QImage* out = dynamic_cast<QImage*>(g->GetPaintDevice());
    EXPECT_EQ(out->pixel(10, 1), Pattern(0, 0));
    EXPECT_EQ(out->pixel(13, 2), Pattern(3, 1));
    EXPECT_EQ(out->pixel(14, 1), qRgb(0, 0, 0));
    EXPECT_FALSE(impl.DrawFramePicture({}, {0, 0, 4, 2}, 0));

    // Through a mapping: image (0, 0, 4, 2) fitted into 8 x 4 pixels at (4, 2).
    ImageExtent extent{4, 2, 1, 1};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&extent, IntRect{4, 2, 12, 6}, true, 0, {});
    auto mapped = CGraphics::Create(nullptr, &mapping, 20, 10, false);
    auto& mappedImpl = dynamic_cast<CPainterGraphicsImpl&>(mapped->Impl());
    EXPECT_TRUE(mappedImpl.DrawFramePicture(p.View(), {0, 0, 4, 2}, 0));
    const QImage* m = dynamic_cast<QImage*>(mapped->GetPaintDevice());
    EXPECT_EQ(m->pixel(3, 2), qRgb(0, 0, 0));
    EXPECT_NE(m->pixel(4, 2), qRgb(0, 0, 0));
    EXPECT_NE(m->pixel(11, 5), qRgb(0, 0, 0));
    EXPECT_EQ(m->pixel(12, 5), qRgb(0, 0, 0));
}

// A fused picture: the partner resampled to its target, coloured, and
// blended over the view's picture with a constant opacity. The reference is
// built with OpenCV alone, pixel by pixel.
TEST(FusionOverlay, BlendedPictureIsTheColouredResampleAtTheOpacity)
{
    const Picture grey(40, 30, [](int x, int y) {
        const int v = x * 5 + y * 2;
        return qRgb(v, v, v);
    });
    const QSize canvas(200, 160);
    QImage background(canvas, QImage::Format_RGB32);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            background.setPixel(x, y, qRgb(y, x / 2, 90));
    cv::Mat greyLevels(grey.height, grey.width, CV_8UC1);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x)
            greyLevels.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(x * 5 + y * 2);

    struct Case {
        const char* name;
        long long x, y;
        int width, height, interpolation, colorMap, alpha;
    };
    const Case cases[] = {
        {"own size, Hot, half", 10, 20, 40, 30, 1, 13, 127},
        {"zoomed, Jet, opaque", -30, -10, 200, 150, 1, 3, 255},
        {"zoomed, no map", 5, 5, 190, 150, 1, 0, 127},
        {"far larger than the canvas", -700, -500, 1600, 1200, 1, 13, 200},
        {"bicubic", -30, -10, 200, 150, 3, 13, 127},
        {"nearest", -30, -10, 200, 150, 0, 22, 255},
        {"transparent", 0, 0, 200, 160, 1, 13, 0},
        {"beyond an int", 100, 0, 2147483600, 160, 1, 13, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage got = background.copy();
        {
            QPainter painter(&got);
            BlendFramePicture(painter, grey.View(), c.x, c.y, c.width, c.height, c.interpolation, c.colorMap, c.alpha);
        }
        const bool drawn = c.alpha > 0 && c.x + c.width <= 2147483647;
        if (!drawn) {
            EXPECT_EQ(got, background);
            continue;
        }
        const int cvInterpolation = c.interpolation == 0   ? cv::INTER_NEAREST
                                    : c.interpolation == 3 ? cv::INTER_CUBIC
                                                           : cv::INTER_LINEAR;
        cv::Mat resampled, coloured;
        cv::resize(greyLevels, resampled, cv::Size(c.width, c.height), 0, 0, cvInterpolation);
        if (c.colorMap == 0)
            cv::cvtColor(resampled, coloured, cv::COLOR_GRAY2BGR);
        else
            cv::applyColorMap(resampled, coloured, ColorMapKindToOpenCv(c.colorMap));
        int worst = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                QRgb want = background.pixel(x, y);
                const long long tx = x - c.x, ty = y - c.y;
                if (tx >= 0 && ty >= 0 && tx < c.width && ty < c.height) {
                    const cv::Vec3b bgr = coloured.at<cv::Vec3b>(static_cast<int>(ty), static_cast<int>(tx));
                    auto mix = [&](int over, int under) { return (over * c.alpha + under * (255 - c.alpha)) / 255; };
                    want = qRgb(mix(bgr[2], qRed(want)), mix(bgr[1], qGreen(want)), mix(bgr[0], qBlue(want)));
                }
                const QRgb have = got.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(have) - qRed(want)), std::abs(qGreen(have) - qGreen(want)),
                                  std::abs(qBlue(have) - qBlue(want))});
            }
        // One grey level of resampling rounding is up to five colour levels
        // on the steepest maps.
        EXPECT_LE(worst, 6);
    }
}

} // namespace

// A program whose OpenCV module is missing still shows its pictures, stretched
// by the painter, and says why once; filters refuse and colour maps are left
// out instead of failing otherwise.
TEST(FrameDrawing, WithoutThePixelModulePicturesStillShowAndFiltersRefuse)
{
    const MissingModules missing;

    QString why;
    EXPECT_EQ(LoadPixelModule(&why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("quorvantis-pixels.so"))) << why.toStdString();

    const Picture p(4, 2, Pattern);
    for (int colorMap : {0, 3}) {
        bool ok = false;
        const QImage out = Draw(p, {8, 4}, {2, 1, 6, 3}, 0, colorMap, &ok);
        EXPECT_TRUE(ok);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(out.pixel(2 + x, 1 + y), Pattern(x, y)) << colorMap << " at " << x << "," << y;
        EXPECT_EQ(out.pixel(1, 1), qRgb(0, 0, 0));
    }
    std::vector<std::uint8_t> grey(16, 7), target(16, 0);
    const Frame8 source{grey.data(), 4, 4, 1, 4}, result{target.data(), 4, 4, 1, 4};
    EXPECT_FALSE(imagefilters::Blur(source, result, 1.0f));
    EXPECT_FALSE(imagefilters::Morphology(source, result, MorphDilation, 1));
}

// A module's table is taken only from the build it was made with, and only
// through the entry the program names.
TEST(PixelModule, TablesOfAnotherBuildOrMissingEntriesAreRefused)
{
    ASSERT_NE(LoadPixelModule(), nullptr);
    struct Case {
        const char* entry;
        int version;
        const char* why;
    };
    const Case cases[] = {
        {"QvPixelModuleApi", kPixelModuleVersion + 1, "another build"},
        {"QvNoSuchEntry", kPixelModuleVersion, "QvNoSuchEntry"},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(LoadModuleTable<PixelModuleApi>("quorvantis-pixels.so", c.entry, c.version, &why), nullptr)
            << c.entry;
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
    }
    EXPECT_NE(LoadModuleTable<PixelModuleApi>("quorvantis-pixels.so", "QvPixelModuleApi", kPixelModuleVersion),
              nullptr);
}
