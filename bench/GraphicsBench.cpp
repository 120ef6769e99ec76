// Drawing one windowed 512 x 512 frame into a 1000 x 1000 back buffer with
// bilinear resampling and the overlay, on one core.
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/WindowsGraphicsImpl.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSize = 512;

// 16-bit CT-like values windowed at centre 40, width 400 into a bottom-up
// 24-bit picture, as a frame rendering hands it to the drawing layer.
std::vector<std::uint8_t> WindowedFrame()
{
    const int step = (kSize * 3 + 3) & ~3;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(step) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            const int hu = r < 200 ? static_cast<int>(40 + 60 * std::sin(x / 9.0) * std::cos(y / 13.0)) : -1000;
            const double v = std::clamp((hu - (40 - 200.0)) / 400.0, 0.0, 1.0) * 255.0;
            std::uint8_t* px = bytes.data() + static_cast<std::size_t>(kSize - 1 - y) * step + 3 * x;
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v);
        }
    return bytes;
}

OverlayTexts SampleOverlay()
{
    OverlayTexts t;
    t.corners[0] = QStringLiteral("DOE JOHN\n123456\n19500101 M\nCT CHEST\nAXIAL 1.25");
    t.corners[1] = QStringLiteral("GENERAL HOSPITAL\nSCANNER 64\n20240105\n101523");
    t.corners[2] = QStringLiteral("ST: 1.25 mm SL: -120.50 mm\n120 mA 120kV\nCT\nImages: 42/120\nSeries: 3");
    t.corners[3] = QStringLiteral("X: 200 px Y: 310 px Value: 45\nZoom: 195%\nWL: 40 WW: 400");
    t.labels[0] = QStringLiteral("R");
    t.labels[1] = QStringLiteral("A");
    t.labels[2] = QStringLiteral("L");
    t.labels[3] = QStringLiteral("P");
    return t;
}

void BM_DrawFrameWithOverlay(benchmark::State& state)
{
    const std::vector<std::uint8_t> frame = WindowedFrame();
    const FramePictureView picture{frame.data(), frame.size(), kSize, kSize};
    ImageExtent extent{kSize, kSize, 0.7f, 0.7f};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&extent, IntRect{0, 0, 1000, 1000}, true, 0, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, 1000, 1000, false);
    auto& impl = dynamic_cast<CWindowsGraphicsImpl&>(graphics->Impl());
    const OverlayTexts overlay = SampleOverlay();
    const OverlayTextParams params;
    for (auto _ : state) {
        graphics->FillSolidRect({0, 0, 1000, 1000}, 0);
        impl.DrawFramePicture(picture, {0, 0, kSize, kSize}, 0);
        impl.DrawOverlayTexts(overlay, params);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrameWithOverlay)->Unit(benchmark::kMillisecond);

void BM_DrawFrameOnly(benchmark::State& state)
{
    const std::vector<std::uint8_t> frame = WindowedFrame();
    const FramePictureView picture{frame.data(), frame.size(), kSize, kSize};
    ImageExtent extent{kSize, kSize, 0.7f, 0.7f};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&extent, IntRect{0, 0, 1000, 1000}, true, 0, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, 1000, 1000, false);
    auto& impl = dynamic_cast<CWindowsGraphicsImpl&>(graphics->Impl());
    for (auto _ : state) {
        impl.DrawFramePicture(picture, {0, 0, kSize, kSize}, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawFrameOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // One core: OpenCV's and Qt's worker threads stay idle.
    cv::setNumThreads(0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
