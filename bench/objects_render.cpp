// Rendering a windowed 512 × 512 16-bit frame into the display bitmap, against
// DCMTK's bare 8-bit output of the same frame and window.
#include "bench/BenchSupport.h"
#include "objects/DCMImageObject.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QDir>
#include <QString>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
constexpr int kSize = 512;

const QString& FramePath()
{
    static const QString path = [] {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
        bench::PutCtImage(*ds, kSize, bench::RampPixel);
        const QString p = QDir::temp().filePath(QStringLiteral("qv-bench-render-512.dcm"));
        file.saveFile(p.toUtf8().constData(), EXS_LittleEndianExplicit);
        return p;
    }();
    return path;
}

// The image's own window, as every redraw of an image view uses it.
void BM_RenderFrameBitmap(benchmark::State& state)
{
    CDCMImageObject image(FramePath());
    if (!image.Open(false, false))
        state.SkipWithError("cannot load");
    image.SetWindow(40, 400, false);
    FrameBitmap bitmap; // the view's back buffer, reused from pass to pass
    for (auto _ : state) {
        // A new window for each pass, as during a window drag.
        image.SetWindow(40 + static_cast<int>(state.iterations() & 1), 400, false);
        image.RenderFrameBitmap(0, {}, bitmap);
        benchmark::DoNotOptimize(bitmap.bits.get());
    }
}
BENCHMARK(BM_RenderFrameBitmap)->Unit(benchmark::kMicrosecond);

// A drawing pass that overrides the window (linked views, exports).
void BM_RenderFrameBitmapWindowOverride(benchmark::State& state)
{
    CDCMImageObject image(FramePath());
    if (!image.Open(false, false))
        state.SkipWithError("cannot load");
    FrameRenderOptions options;
    options.windowWidth = 400;
    FrameBitmap bitmap;
    for (auto _ : state) {
        options.windowCenter = 40 + static_cast<int>(state.iterations() & 1);
        image.RenderFrameBitmap(0, options, bitmap);
        benchmark::DoNotOptimize(bitmap.bits.get());
    }
}
BENCHMARK(BM_RenderFrameBitmapWindowOverride)->Unit(benchmark::kMicrosecond);

// A fresh bitmap for every pass (what a one-off export pays).
void BM_RenderFrameBitmapNewBuffer(benchmark::State& state)
{
    CDCMImageObject image(FramePath());
    if (!image.Open(false, false))
        state.SkipWithError("cannot load");
    for (auto _ : state) {
        image.SetWindow(40 + static_cast<int>(state.iterations() & 1), 400, false);
        FrameBitmap bitmap = image.RenderFrameBitmap(0, {});
        benchmark::DoNotOptimize(bitmap.bits.get());
    }
}
BENCHMARK(BM_RenderFrameBitmapNewBuffer)->Unit(benchmark::kMicrosecond);

void BM_DcmtkGetOutputData(benchmark::State& state)
{
    DcmFileFormat file;
    file.loadFile(FramePath().toUtf8().constData());
    DicomImage image(&file, EXS_Unknown, CIF_AcrNemaCompatibility | CIF_MayDetachPixelData);
    if (image.getStatus() != EIS_Normal)
        state.SkipWithError("cannot load");
    for (auto _ : state) {
        image.setWindow(40 + static_cast<int>(state.iterations() & 1), 400);
        benchmark::DoNotOptimize(image.getOutputData(8, 0));
    }
}
BENCHMARK(BM_DcmtkGetOutputData)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
