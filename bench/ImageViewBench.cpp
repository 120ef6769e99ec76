// The image view on its hot paths, offscreen in a 1000 x 1000 cell:
// - cine through a generated 512 x 512 16-bit image of 300 frames and
//   through a series of 300 such files, frame time 1 ms, timed over the
//   second loop: frames drawn per second, against a bare loop that draws the
//   same frames with DrawDicomFrame and DrawOverlayText into one back buffer;
// - opening a folder of 1,000 generated files until the view has drawn the
//   first image, in a new process each time as `quorvantis FOLDER` would,
//   with the process's start-up beside it, and again in a process that has
//   opened the folder before; against the bare import of that folder in the
//   same run.
#include "bench/BenchSupport.h"
#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/ImageLayerRenderers.h"
#include "graphics/ViewDecorations.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionary.h"
#include "objects/ImageEnvironment.h"
#include "settings/Animation.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;
constexpr int kSize = 512;
constexpr int kCell = 1000;
constexpr int kOpenFiles = 1000;

QString MultiFrameFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("qv-bench-mf%1-%2px").arg(kFrames).arg(kSize));
    const QString path = folder + QStringLiteral("/MF.dcm");
    if (QFile::exists(path))
        return folder;
    QDir().mkpath(folder);
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    bench::PutCtImage(*ds, kSize, bench::RampPixel);
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_PatientID, "BENCH");
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(kFrames).c_str());
    ds->putAndInsertString(DCM_FrameTime, "1");
    std::vector<Uint16> pixels(std::size_t(kSize) * kSize * kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels[(std::size_t(f) * kSize + y) * kSize + x] = bench::RampPixel(x + f, y);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return folder;
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// One window with one view; the document's frame.
class CBenchWindow : public QWidget, public IDocumentFrame
{
public:
    explicit CBenchWindow(CQuorvantisDoc* doc) : document(doc)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CQuorvantisView(document, this);
        layout->addWidget(view);
        document->SetFrame(this);
        show();
        // The cell's client area (beside its scroll bar) is 1000 x 1000.
        resize(kCell + view->verticalScrollBar()->sizeHint().width(), kCell);
        QApplication::processEvents();
    }
    ~CBenchWindow() override { document->SetFrame(nullptr); }

    int GetLayoutKind() const override { return LayoutSingle; }
    int GetGridRows() const override { return 1; }
    int GetGridColumns() const override { return 1; }
    bool HasGrid() const override { return false; }
    IDocumentView* GetActiveView() const override { return view; }
    IDocumentView* GetMainView() const override { return view; }
    IDocumentView* SetLayout(int, int, int, bool) override { return nullptr; }
    bool ActivateFirstEmptyView() override { return false; }
    void ShowImageTab() override {}
    void OnDocumentTitleChanged(const QString&) override {}

    CQuorvantisDoc* document;
    CQuorvantisView* view = nullptr;
};

// A document with the folder loaded, shown in a window.
struct Scene {
    explicit Scene(const QString& folder)
    {
        document.OnOpenDocument({folder});
        while (document.HasRunningThreads() || PendingUIThreadTaskCount() != 0) {
            bench::DrainUIThreadOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        window = std::make_unique<CBenchWindow>(&document);
        auto* container = dynamic_cast<CDicomContainer*>(document.GetMainContainer().get());
        first = container ? container->GetFirstObject() : nullptr;
        window->view->SetObject(first, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(first))
            image->WaitForLoader();
    }
    CQuorvantisDoc document;
    std::unique_ptr<CBenchWindow> window;
    CDicomObject* first = nullptr;
};

Scene& MultiFrame()
{
    static Scene scene(MultiFrameFolder());
    return scene;
}
Scene& Series()
{
    static Scene scene(bench::GeneratedCtFolder(kFrames, kSize, 1));
    return scene;
}

// One cine loop of the view: each tick steps and the cell repaints.
void CineLoop(CQuorvantisView& view)
{
    for (int i = 0; i < kFrames; ++i) {
        view.OnCineTimer();
        view.Canvas()->repaint();
    }
}

void RunViewCine(benchmark::State& state, Scene& scene, int target)
{
    settings::GetSettingsManager().GetAnimation()->SetTarget(target);
    CQuorvantisView& view = *scene.window->view;
    view.SetObject(scene.first, false);
    view.ShowFrame(0, false);
    if (!view.StartCine(true)) {
        state.SkipWithError("cine did not start");
        return;
    }
    CineLoop(view); // the first loop loads and decodes; the second is timed
    for (auto _ : state) {
        const auto start = Clock::now();
        CineLoop(view);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    view.OnCineStop();
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The same frames drawn bare: the picture and the overlay into one buffer.
void RunBareDraw(benchmark::State& state, const std::vector<std::pair<CDCMImageObject*, int>>& frames)
{
    CDefaultCoordsMapping mapping;
    mapping.SetUp(frames.front().first, IntRect{0, 0, kCell, kCell}, true, 0.0f, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, kCell, kCell, false);
    const FloatRect rect{0.0f, 0.0f, float(kSize), float(kSize)};
    GraphicsOptions options;
    options.zoom = mapping.GetScale();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& [image, frame] : frames) {
            graphics->FillSolidRect(IntRect{0, 0, kCell, kCell}, 0);
            graphics->DrawDicomFrame(image, frame, rect, RenderOptions{});
            options.frame = frame;
            graphics->DrawOverlayText(image, OverlayTextParams::FromOptions(options));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ViewCineMultiFrame(benchmark::State& state)
{
    RunViewCine(state, MultiFrame(), settings::TargetImage);
}

void BM_BareDrawMultiFrame(benchmark::State& state)
{
    auto* image = dynamic_cast<CDCMImageObject*>(MultiFrame().first);
    std::vector<std::pair<CDCMImageObject*, int>> frames;
    for (int f = 0; f < kFrames; ++f)
        frames.emplace_back(image, f);
    RunBareDraw(state, frames);
}

void BM_ViewCineSeries(benchmark::State& state)
{
    RunViewCine(state, Series(), settings::TargetSeries);
}

void BM_BareDrawSeries(benchmark::State& state)
{
    std::vector<std::pair<CDCMImageObject*, int>> frames;
    for (const auto& object : GetParentSeries(Series().first)->GetObjects()) {
        auto* image = dynamic_cast<CDCMImageObject*>(object.get());
        image->Open(false, false);
        frames.emplace_back(image, 0);
    }
    RunBareDraw(state, frames);
}

void BM_BareImport(benchmark::State& state)
{
    const QString folder = bench::GeneratedCtFolder(kOpenFiles, kSize, 1);
    for (auto _ : state) {
        CWorker worker;
        CQVImportFactory factory;
        auto container = std::make_shared<CDicomContainer>();
        const auto start = Clock::now();
        factory.AddToDicomContainer(folder, true, container, false, &worker, nullptr, false, false);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

using Ms = std::chrono::duration<double, std::milli>;

// The figures of one open, in milliseconds.
struct FirstImageFigures {
    double measured = 0; // from the open request until the view has painted an image
    double shown = 0;    // until the document put the object into the view (decoded, not drawn yet)
    double paint = 0;    // the first paint's wall time
    double paintCpu = 0; // against the time the UI thread ran: the difference is time it waited for a core
    double idleRepaint = 0;
};

// Opens the folder in the window's document and measures until the first
// image is drawn; then lets the load end and repaints the same view in full:
// what the first paint cost beyond that was the load's competition and the
// first use of the code.
FirstImageFigures OpenUntilFirstImage(CQuorvantisDoc& document, CBenchWindow& window, const QString& folder)
{
    FirstImageFigures figures;
    const auto start = Clock::now();
    document.OnOpenDocument({folder});
    while (!window.view->GetShownObject()) {
        bench::DrainUIThreadOnce();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto shown = Clock::now();
    const double cpuBefore = ThreadCpuMs();
    window.view->Canvas()->repaint();
    const auto drawn = Clock::now();
    figures.paintCpu = ThreadCpuMs() - cpuBefore;
    figures.measured = Ms(drawn - start).count();
    figures.shown = Ms(shown - start).count();
    figures.paint = Ms(drawn - shown).count();
    while (document.HasRunningThreads()) {
        bench::DrainUIThreadOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bench::DrainUIThreadOnce();
    window.view->SetRedrawLevel(0);
    const auto idleStart = Clock::now();
    window.view->Canvas()->repaint();
    figures.idleRepaint = Ms(Clock::now() - idleStart).count();
    return figures;
}

constexpr const char* kFirstImageChild = "--first-image-child";
constexpr const char* kBareImportChild = "--bare-import-child";
constexpr const char* kSpawnedAt = "QV_BENCH_SPAWNED_AT"; // steady clock ticks when the parent started the child

// A new process of this program as `quorvantis FOLDER` starts: what it does
// before it opens the folder of its command line, as far as the view and the
// import go.
struct ChildProcessStart {
    ChildProcessStart(int& argc, char** argv) : app(argc, argv)
    {
        settings::GetSettingsManager().ResetToDefaults();
        InstallImageLayerRenderers();
    }
    static bool Configure()
    {
        OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
        SetSortSeriesBySource([] { return 0; });
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    // From the parent's start of this process until now.
    static double ElapsedMs()
    {
        const Clock::time_point spawned{Clock::duration{qEnvironmentVariable(kSpawnedAt).toLongLong()}};
        return Ms(Clock::now() - spawned).count();
    }
    // In this order: the application object comes last.
    bool configured = Configure();
    std::jthread dictionary = PreloadDataDictionary();
    QApplication app;
};

// One `quorvantis FOLDER` as far as the view goes, in a process of its own,
// so that nothing a previous open left behind (decoded code, glyphs, freed
// memory) helps or hinders it. Prints the figures as key=value pairs.
int RunFirstImageChild(int argc, char** argv, const QString& folder)
{
    ChildProcessStart process(argc, argv);
    auto document = std::make_unique<CQuorvantisDoc>();
    auto window = std::make_unique<CBenchWindow>(document.get());
    {
        // The main window's menus have drawn text by then: Qt has read the
        // system's fonts.
        QImage probe(64, 16, QImage::Format_RGB32);
        QPainter painter(&probe);
        painter.drawText(0, 12, QStringLiteral("File"));
    }
    // And their texts came from the program's resources.
    LoadResString(0);

    const double startup = ChildProcessStart::ElapsedMs();
    const FirstImageFigures figures = OpenUntilFirstImage(*document, *window, folder);
    std::printf("startup_ms=%.4f measured_ms=%.4f shown_ms=%.4f paint_ms=%.4f paint_cpu_ms=%.4f "
                "idle_repaint_ms=%.4f\n",
                startup, figures.measured, figures.shown, figures.paint, figures.paintCpu, figures.idleRepaint);
    window.reset();
    document->OnCloseDocument();
    return 0;
}

// The bare import of the folder in a process of its own.
int RunBareImportChild(int argc, char** argv, const QString& folder)
{
    ChildProcessStart process(argc, argv);
    LoadResString(0);
    const double startup = ChildProcessStart::ElapsedMs();
    CWorker worker;
    CQVImportFactory factory;
    auto container = std::make_shared<CDicomContainer>();
    const auto start = Clock::now();
    factory.AddToDicomContainer(folder, true, container, false, &worker, nullptr, false, false);
    std::printf("startup_ms=%.4f measured_ms=%.4f\n", startup, Ms(Clock::now() - start).count());
    return 0;
}

// Runs this program as a child in `mode` on the generated folder, once per
// iteration; the child's "measured_ms" is the iteration's time, its other
// figures become counters.
void RunInChildProcesses(benchmark::State& state, const char* mode)
{
    const QString folder = bench::GeneratedCtFolder(kOpenFiles, kSize, 1);
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kSpawnedAt), QString::number(Clock::now().time_since_epoch().count()));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), folder});
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            break;
        }
        std::map<std::string, double> values;
        for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                values[pair.left(equals).toStdString()] = pair.mid(equals + 1).toDouble();
        }
        if (!values.count("measured_ms")) {
            state.SkipWithError("the measuring process printed no figures");
            break;
        }
        state.SetIterationTime(values["measured_ms"] / 1000.0);
        for (const auto& [key, value] : values)
            if (key != "measured_ms")
                state.counters[key] = value;
    }
}

// From the open request until the view has painted an image, in a new
// process each time; the process's start-up until that request beside it.
void BM_ViewFirstImage(benchmark::State& state)
{
    RunInChildProcesses(state, kFirstImageChild);
}

// The bare import in a new process each time.
void BM_BareImportNewProcess(benchmark::State& state)
{
    RunInChildProcesses(state, kBareImportChild);
}

// The same measure for a folder opened again in a process that has opened
// and closed it before: decoded code and glyphs are warm, and the memory the
// previous document freed is handed out again.
void BM_ViewFirstImageReopened(benchmark::State& state)
{
    const QString folder = bench::GeneratedCtFolder(kOpenFiles, kSize, 1);
    for (auto _ : state) {
        auto document = std::make_unique<CQuorvantisDoc>();
        auto window = std::make_unique<CBenchWindow>(document.get());
        const FirstImageFigures figures = OpenUntilFirstImage(*document, *window, folder);
        state.SetIterationTime(figures.measured / 1000.0);
        state.counters["shown_ms"] = figures.shown;
        state.counters["paint_ms"] = figures.paint;
        state.counters["paint_cpu_ms"] = figures.paintCpu;
        state.counters["idle_repaint_ms"] = figures.idleRepaint;
        window.reset();
        document->OnCloseDocument();
    }
}

BENCHMARK(BM_ViewCineMultiFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_BareDrawMultiFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_ViewCineSeries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_BareDrawSeries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_BareImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_BareImportNewProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_ViewFirstImage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_ViewFirstImageReopened)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kFirstImageChild) == 0)
        return RunFirstImageChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], kBareImportChild) == 0)
        return RunBareImportChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    SetSortSeriesBySource([] { return 0; });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settings::GetSettingsManager().ResetToDefaults();
    InstallImageLayerRenderers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
