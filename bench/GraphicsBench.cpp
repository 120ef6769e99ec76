// Drawing one windowed 512 x 512 frame into a 1000 x 1000 back buffer with
// bilinear resampling and the overlay, on one core.
#include "bench/BenchSupport.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/PainterGraphicsImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Width and height of the source frame; the buffer, its view and the drawn rectangle share it and
// so stay in step.
constexpr int kSize = 512;

// 16-bit CT-like values windowed at centre 40, width 400 into a bottom-up
// 24-bit picture, as a frame rendering hands it to the drawing layer.
std::vector<std::uint8_t> WindowedFrame()
{
    // Rounds the row length in bytes up to a multiple of 4: 512 * 3 = 1536 stays as it is, while a
    // width of 511 would turn 1533 into 1536.
    const int step = (kSize * 3 + 3) & ~3;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(step) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int hu = static_cast<int>(bench::PhantomHu(x, y, 60));
            // The window runs from -160 to 240: a value of 40 gives 0.5 * 255 = 127.5, cut to 127
            // by the cast below, and values outside end at 0 or 255.
            const double v = std::clamp((hu - (40 - 200.0)) / 400.0, 0.0, 1.0) * 255.0;
            // Row 0 goes last in memory, at byte 511 * 1536 = 784896.
            std::uint8_t* px = bytes.data() + static_cast<std::size_t>(kSize - 1 - y) * step + 3 * x;
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v);
        }
    return bytes;
}

// The windowed frame fitted into a 1000 x 1000 back buffer (0.7 mm pixels).
struct FrameScene {
    FrameScene()
    {
        mapping.SetUp(&extent, IntRect{0, 0, 1000, 1000}, true, 0, {});
        graphics = CGraphics::Create(nullptr, &mapping, 1000, 1000, false);
        // The reference cast throws std::bad_cast for another implementation, so impl is not null
        // once the constructor returns.
        impl = &dynamic_cast<CPainterGraphicsImpl&>(graphics->Impl());
    }

    // Must be declared before picture, which points into this buffer: members are initialised in
    // declaration order.
    const std::vector<std::uint8_t> frame = WindowedFrame();
    const FramePictureView picture{frame.data(), frame.size(), kSize, kSize};
    ImageExtent extent{kSize, kSize, 0.7f, 0.7f};
    CDefaultCoordsMapping mapping;
    std::unique_ptr<CGraphics> graphics;
    CPainterGraphicsImpl* impl = nullptr;
};

OverlayTexts SampleOverlay()
{
    OverlayTexts t;
    t.corners[0] = QStringLiteral("DOE JOHN\n123456\n19500101 M\nCT CHEST\nAXIAL 1.25");
    t.corners[1] = QStringLiteral("GENERAL HOSPITAL\nSCANNER 64\n20240105\n101523");
    t.corners[2] = QStringLiteral("ST: 1.25 mm SL: -120.50 mm\n120 mA 120kV\nCT\nImages: 42/120\nSeries: 3");
    // 195% matches 1000 / 512 = 1.953, the scale that fits the frame into the back buffer.
    t.corners[3] = QStringLiteral("X: 200 px Y: 310 px Value: 45\nZoom: 195%\nWL: 40 WW: 400");
    t.labels[0] = QStringLiteral("R");
    t.labels[1] = QStringLiteral("A");
    t.labels[2] = QStringLiteral("L");
    t.labels[3] = QStringLiteral("P");
    return t;
}

void BM_DrawFrameWithOverlay(benchmark::State& state)
{
    FrameScene scene;
    const OverlayTexts overlay = SampleOverlay();
    const OverlayTextParams params;
    for (auto _ : state) {
        scene.graphics->FillSolidRect({0, 0, 1000, 1000}, 0);
        scene.impl->DrawFramePicture(scene.picture, {0, 0, kSize, kSize}, 0);
        scene.impl->DrawOverlayTexts(overlay, params);
        // Counts as a read of all memory, so the compiler cannot drop the drawing as unused.
        benchmark::ClobberMemory();
    }
    // One item per iteration makes the reported item rate frames per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrameWithOverlay)->Unit(benchmark::kMillisecond);

// Leaves out the background fill as well as the texts, so the gap to BM_DrawFrameWithOverlay
// covers both.
void BM_DrawFrameOnly(benchmark::State& state)
{
    FrameScene scene;
    for (auto _ : state) {
        scene.impl->DrawFramePicture(scene.picture, {0, 0, kSize, kSize}, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawFrameOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunOnOneCore(argc, argv);
}
