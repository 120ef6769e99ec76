// A generated 300-image CT series (512 x 512, 16-bit) exported as one video,
// against ffmpeg(1) encoding the same 300 drawn frames, read as raw RGB from
// a file, with the same encoder settings and thread count:
//   BM_ExportVideo/0 and BM_Ffmpeg/0: MP4, libx264, Main, medium, 4 Mbit/s, yuv420p;
//   BM_ExportVideo/1 and BM_Ffmpeg/1: AVI, Microsoft Video 1 (msvideo1, rgb555le).
// The export's time includes reading the files and drawing every frame; the
// reference's frames are drawn before its clock starts.
//
// Run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving.
//
// BM_Mp4PeakMemory/<frames> exports that many 1024 x 1024 CT images to MP4
// and reports the process's peak resident set: run it once per size in its
// own process (--benchmark_filter=BM_Mp4PeakMemory/100, then /400).
#include "bench/BenchSupport.h"

#include "export/ExportRendering.h"
#include "export/ExportVideoManager.h"
#include "foundation/Worker.h"
#include "graphics/GraphicsOptions.h"
#include "graphics/ImageLayerRenderers.h"
#include "import/QVImportFactory.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/ImageObject.h"
#include "settings/SettingsManager.h"

#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Both sides depend on these two values: the export's series and the raw frames are generated from
// them, and kSize also goes to ffmpeg as the frame size. The raw file has no header, so a size
// that differed from the drawn one would cut the stream at the wrong places.
constexpr int kFrames = 300;
constexpr int kSize = 512;

// The values are the benchmark arguments: Kind(state.range(0)) turns the /0 or /1 of a benchmark's
// name back into a kind.
enum Kind { Mp4 = 0, AviVideo1 = 1 };

// Returns null when the import reports failure. The worker and the factory last only for this
// call; the container alone outlives it.
std::shared_ptr<CDicomContainer> ImportFolder(const QString& folder)
{
    CWorker worker;
    CQVImportFactory factory;
    auto container = std::make_shared<CDicomContainer>(nullptr, nullptr);
    if (!factory.AddToDicomContainer(folder, true, container, false, &worker, nullptr, false, false))
        return nullptr;
    return container;
}

std::shared_ptr<CDicomContainer> Series(int files, int size)
{
    return ImportFolder(bench::GeneratedCtFolder(files, size, 1));
}

// The series' images in their order.
std::vector<CImageObject*> SeriesImages(CDicomContainer& container)
{
    std::vector<CImageObject*> images;
    // The parent of the first image stands for the whole series, and the cast relies on that
    // parent being a CDicomSeries. A container without images gives an empty list. The pointers
    // returned are not owned and hold only while the container lives.
    CDicomObject* first = container.GetFirstImage();
    if (first && first->GetParent())
        for (const auto& object : static_cast<CDicomSeries*>(first->GetParent())->GetObjects())
            if (auto* image = dynamic_cast<CImageObject*>(object.get()))
                images.push_back(image);
    return images;
}

settings::ExportVideo Section(Kind kind)
{
    settings::ExportVideo section; // the defaults: overlay text and annotations drawn, rate from the image
    section.target = ExportScope::TargetSeries;
    section.videoFormat = kind == Mp4 ? settings::ExportVideo::FormatMp4 : settings::ExportVideo::FormatAvi;
    section.mp4_codec = settings::ExportVideo::CodecH264;
    section.noCompression = false;
    return section;
}

// Empties the folder first, so that no output of an earlier run is left in it. The slash at the
// end is needed because BM_Ffmpeg appends its file name directly.
QString FreshFolder(const char* name)
{
    const QString path = QDir::temp().filePath(QString::fromLatin1(name));
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path + QLatin1Char('/');
}

// The frames per second the export gives the series, which the reference
// uses too: the bit budget of a frame depends on it.
int g_framesPerSecond = 0;

// The series' frames as the export draws them, packed RGB, in one file; sets
// the rate.
QString RawFrames();

void BM_ExportVideo(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    auto container = Series(kFrames, kSize);
    // Drawing the reference frames here, before the clock, also sets g_framesPerSecond, which is
    // compared after the export. RawFrames imports a container of its own, so the images it opens
    // are not those exported here.
    if (!container || RawFrames().isEmpty()) {
        state.SkipWithError("import failed");
        return;
    }
    for (auto _ : state) {
        const QString out = FreshFolder("qv-bench-video-out");
        CExportVideoManager manager(out, Section(kind));
        const auto start = std::chrono::steady_clock::now();
        const bool written = manager.Export(ExportScope::TargetSeries,
                                            ContainerAndObject{container.get(), container->GetFirstImage()}, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A differing rate would make the comparison unequal: at 4 Mbit/s, 25 frames per second
        // leave 160,000 bits for a frame, 10 per second leave 400,000.
        if (!written || manager.GetFramesPerSecond() != g_framesPerSecond) {
            state.SkipWithError("no video written, or at another rate than the reference's");
            return;
        }
        state.counters["MB"] = double(QFile(manager.GetExportedFiles().front()).size()) / 1e6;
    }
    state.counters["fps"] = g_framesPerSecond;
}

QString RawFrames()
{
    // The frames are drawn once per process, at the first call; later calls return the stored
    // path. A failure is kept as well: the empty path then makes each benchmark that asks for the
    // frames skip.
    static const QString path = [] {
        const QString file = QDir::temp().filePath(QStringLiteral("qv-bench-video-frames.rgb"));
        auto container = Series(kFrames, kSize);
        QFile raw(file);
        if (!container || !raw.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        GraphicsOptions options;
        // The overlay mode comes from the same defaults that Section starts from, so both sides
        // draw the same text.
        options.overlayMode = settings::ExportVideo().exportOverlayType;
        options.showAnnotations = true;
        ExportFramePlacement placement;
        placement.width = kSize;
        placement.height = kSize;
        for (CImageObject* image : SeriesImages(*container)) {
            if (!image->Open(false, false))
                return QString();
            // The wait stands between opening and drawing, so that the frame is not rendered while
            // the object's loader is still at work.
            if (auto* dicom = dynamic_cast<CDCMImageObject*>(image))
                dicom->WaitForLoader();
            // Zero means not yet set, so the first image decides the rate for the whole series.
            if (g_framesPerSecond == 0)
                g_framesPerSecond = CExportVideoManager::FramesPerSecondForFrameTime(image->GetFrameInterval(), 25);
            // Frames follow each other without header or padding, 512 x 512 x 3 = 786,432 bytes
            // each, which is how ffmpeg finds their boundaries.
            const std::vector<std::uint8_t> rows = PackedPixels(RenderExportFrame(*image, options, placement), false);
            raw.write(reinterpret_cast<const char*>(rows.data()), qint64(rows.size()));
            // Unloading each image once written keeps the pixels of 300 images from piling up in
            // memory.
            image->Unload();
        }
        return file;
    }();
    return path;
}

void BM_Ffmpeg(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const QString frames = RawFrames();
    // The rate is tested too because a series without images would still give a path, to an empty
    // file, but leave the rate at 0.
    if (frames.isEmpty() || g_framesPerSecond == 0) {
        state.SkipWithError("the frames could not be drawn");
        return;
    }
    const QString size = QStringLiteral("%1x%1").arg(kSize);
    // Options ahead of -i describe the input, which raw video cannot do itself; those added below
    // describe the output. With -y ffmpeg overwrites an existing file instead of asking.
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-f"),
                          QStringLiteral("rawvideo"),
                          QStringLiteral("-pix_fmt"),
                          QStringLiteral("rgb24"),
                          QStringLiteral("-s"),
                          size,
                          QStringLiteral("-r"),
                          QString::number(g_framesPerSecond),
                          QStringLiteral("-i"),
                          frames};
    const QString out = FreshFolder("qv-bench-ffmpeg-out");
    if (kind == Mp4)
        arguments << QStringList{
            QStringLiteral("-c:v"),         QStringLiteral("libx264"),  QStringLiteral("-profile:v"),
            QStringLiteral("main"),         QStringLiteral("-preset"),  QStringLiteral("medium"),
            QStringLiteral("-b:v"),         QStringLiteral("4M"),       QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),      QStringLiteral("-threads"), QStringLiteral("0"),
            out + QStringLiteral("ref.mp4")};
    else
        arguments << QStringList{QStringLiteral("-c:v"), QStringLiteral("msvideo1"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("rgb555le"), out + QStringLiteral("ref.avi")};
    for (auto _ : state) {
        QProcess ffmpeg;
        // The time includes starting the process, reading the raw file and converting from rgb24
        // to the encoder's pixel format.
        const auto start = std::chrono::steady_clock::now();
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        // -1 waits without limit, as the default would give up after 30 seconds. An ffmpeg that
        // cannot be started also ends here as false.
        const bool ok =
            ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

void BM_Mp4PeakMemory(benchmark::State& state)
{
    const int frames = int(state.range(0));
    auto container = Series(frames, 1024);
    if (!container) {
        state.SkipWithError("import failed");
        return;
    }
    for (auto _ : state) {
        CExportVideoManager manager(FreshFolder("qv-bench-video-memory"), Section(Mp4));
        if (!manager.Export(ExportScope::TargetSeries, ContainerAndObject{container.get(), container->GetFirstImage()},
                            false)) {
            state.SkipWithError("no video written");
            return;
        }
    }
    // The peak covers the whole life of the process, import included, and never falls, so a
    // smaller size run after a larger one would report the larger one's peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    state.counters["frames"] = frames;
}

// UseManualTime reports what SetIterationTime was given, which keeps import and frame drawing out
// of the result. Each export is registered next to its reference.
BENCHMARK(BM_ExportVideo)->Arg(Mp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Ffmpeg)->Arg(Mp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ExportVideo)->Arg(AviVideo1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Ffmpeg)->Arg(AviVideo1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// Without UseManualTime the library's own clock runs over the whole loop; the figure of interest
// is the peak_MB counter.
BENCHMARK(BM_Mp4PeakMemory)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv); // fonts of the overlay text
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // Defaults and layer renderers must be in place before the benchmarks run, since both the
    // export and RawFrames draw frames.
    settings::GetSettingsManager().ResetToDefaults();
    InstallImageLayerRenderers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
