// A fused pair in the image view, offscreen: a 512 x 512 16-bit axial image
// drawn into a 1000 x 1000 cell with the matching slice of a second series of
// the same patient (also 512 x 512) blended over it, at zoom 1, 8 and 29;
// every iteration re-renders the image layer. The reference is the plain
// draw in the same view with fusion off. "Draw" redraws the same slice (the
// partner's rendered slice is reused); "Scroll" shows the next slice of the
// series every iteration, so both the image and the partner's slice are
// rendered anew. The resident memory after each case, and its growth over
// 1000 scrolled fused draws, show whether memory grows with zoom or draws.
#include "bench/BenchSupport.h"
#include "document/DocumentFrame.h"
#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/UITasks.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

namespace {

constexpr int kSize = 512;
constexpr int kCell = 1000;
// Scene shows index 2 of both series and Draw starts from it, so at least three slices are needed.
constexpr int kSlices = 5;

// Two axial series of one patient, 0.7 mm pixels, slices 2 mm apart.
QString PairFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("qv-bench-fusion-%1px").arg(kSize));
    // The last file of the writing loops, b4.dcm for five slices, stands for the whole set: series
    // "a" is written before "b", and slices in rising order. When it exists, the files of an
    // earlier run are used again.
    if (QFile::exists(folder + QStringLiteral("/b%1.dcm").arg(kSlices - 1)))
        return folder;
    QDir().mkpath(folder);
    char study[100], frame[100];
    // Both series share the study and the frame of reference, so their positions lie in one
    // patient coordinate space and slices can be matched by position. The series UID is made
    // inside the loop, one for each series.
    dcmGenerateUniqueIdentifier(study, SITE_STUDY_UID_ROOT);
    dcmGenerateUniqueIdentifier(frame, SITE_STUDY_UID_ROOT);
    for (const char* name : {"a", "b"}) {
        char series[100];
        dcmGenerateUniqueIdentifier(series, SITE_SERIES_UID_ROOT);
        for (int k = 0; k < kSlices; ++k) {
            DcmFileFormat file;
            DcmDataset* ds = file.getDataset();
            const bool second = name[0] == 'b';
            bench::PutCtImage(*ds, kSize, [second](int x, int y) {
                return second ? bench::RampPixel(y, x) : bench::RampPixel(x, y);
            });
            char uid[100];
            ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
            ds->putAndInsertString(DCM_StudyInstanceUID, study);
            ds->putAndInsertString(DCM_SeriesInstanceUID, series);
            ds->putAndInsertString(DCM_FrameOfReferenceUID, frame);
            ds->putAndInsertString(DCM_PatientID, "BENCH");
            ds->putAndInsertString(DCM_SeriesNumber, second ? "2" : "1");
            ds->putAndInsertString(DCM_InstanceNumber, std::to_string(k + 1).c_str());
            // Slice k lies at z = 2k mm in both series, giving 0, 2, 4, 6 and 8, so a slice of "a"
            // has a partner in exactly the same plane of "b".
            ds->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(2 * k)).c_str());
            ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
            ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
            const QString path = QStringLiteral("%1/%2%3.dcm").arg(folder).arg(QLatin1String(name)).arg(k);
            file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
        }
    }
    return folder;
}

// A 1 x 2 grid: the measured 1000 x 1000 view and its partner.
class CFusionWindow : public QWidget, public IDocumentFrame, public IFrameServices
{
public:
    explicit CFusionWindow(CQuorvantisDoc* doc) : document(doc)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new CQuorvantisView(document, this);
        partner = new CQuorvantisView(document, this);
        // The scroll bar's width is added to the cell, so that 1000 pixels remain for the image
        // beside the bar.
        view->setFixedSize(kCell + view->verticalScrollBar()->sizeHint().width(), kCell);
        partner->setFixedSize(200, 200);
        layout->addWidget(view);
        layout->addWidget(partner);
        document->SetFrame(this);
        show();
        // Handles the pending show and layout events here, so that they do not fall into a
        // measured draw.
        QApplication::processEvents();
    }
    // The document holds a pointer to this frame and must drop it first. The views are children of
    // the widget and are deleted afterwards, by the QWidget destructor, so the document has to
    // outlive the window.
    ~CFusionWindow() override { document->SetFrame(nullptr); }

    int GetLayoutKind() const override { return LayoutGrid; }
    int GetGridRows() const override { return 1; }
    int GetGridColumns() const override { return 2; }
    bool HasGrid() const override { return true; }
    IDocumentView* GetActiveView() const override { return view; }
    IDocumentView* GetMainView() const override { return nullptr; }
    // The layout is fixed: requests to change it or to find another view are turned down, which
    // keeps the scene the same from case to case.
    IDocumentView* SetLayout(int, int, int, bool) override { return nullptr; }
    bool ActivateFirstEmptyView() override { return false; }
    void ShowImageTab() override {}
    void OnDocumentTitleChanged(const QString&) override {}
    void SetCineFpsText(int) override {}
    void SetFusionOpacity(unsigned) override {}
    int GetZoomSliderPosition() const override { return -1; }
    void SetZoomSliderPosition(int) override {}
    std::vector<IDocumentView*> GetImageViews() const override { return {view, partner}; }
    bool IsSeriesShownInOtherView(const CDicomSeries*, const IDocumentView*) const override { return false; }

    CQuorvantisDoc* document;
    CQuorvantisView* view = nullptr;
    CQuorvantisView* partner = nullptr;
};

// What all cases share: the opened document, the window with its two views, and the series to
// scroll through. The document is declared before the window, so it is destroyed after it, and the
// window's destructor can still call it.
struct Scene {
    Scene()
    {
        document.OnOpenDocument({PairFolder()});
        // No event loop runs here, so this thread has to carry out the tasks queued for the UI
        // thread itself. Loading counts as finished only when no thread runs and no task waits;
        // the short sleep keeps the loop from spinning.
        while (document.HasRunningThreads() || PendingUIThreadTaskCount() != 0) {
            bench::DrainUIThreadOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        window = std::make_unique<CFusionWindow>(&document);
        auto* container = dynamic_cast<CDicomContainer*>(document.GetMainContainer().get());
        // One study with the two series.
        CCollectionObject* study = container->GetFirstObject()->GetParent()->GetParent();
        // The way up leads from an image over its series to the study. The study's first and last
        // child are then the two series, and the first one is the one measured.
        first = dynamic_cast<CDicomSeries*>(study->GetFirstChild());
        auto* second = dynamic_cast<CDicomSeries*>(study->GetLastChild());
        // Index 2 is the middle of five slices, z = 4 mm in both series, so the views show the
        // same plane. Both images are in place before fusion is turned on.
        Show(*window->view, first->GetObjectAt(2));
        Show(*window->partner, second->GetObjectAt(2));
        window->view->OnFusion();
    }
    // Waits for an image's loader, so that loading is over before a draw is timed. Objects of
    // another type are shown without a wait.
    static void Show(CQuorvantisView& view, CDicomObject* object)
    {
        view.SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
    }
    CQuorvantisDoc document;
    std::unique_ptr<CFusionWindow> window;
    CDicomSeries* first = nullptr;
};

// Made on first use, destroyed before the application object.
std::unique_ptr<Scene> g_scene;
// The first case that runs pays for opening the files, but outside its timed loop, because Draw
// calls this beforehand. The scene contains widgets, so the application object must already exist.
Scene& TheScene()
{
    if (!g_scene)
        g_scene = std::make_unique<Scene>();
    return *g_scene;
}

// Reads the VmRSS entry, given in kB, from Linux's process status: 204800 becomes 200.0. Where the
// file or the entry is absent the result is 0, and so are both counters.
double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        double kilobytes = 0;
        if (key == "VmRSS:" && status >> kilobytes)
            return kilobytes / 1024.0;
        // Only the first word of a line is a key; the rest is skipped, so that the next read
        // starts at the following line.
        status.ignore(1 << 12, '\n');
    }
    return 0.0;
}

// Common body of the benchmarks. Everything ahead of the state loop is preparation and is not
// timed; the benchmark's argument is the zoom.
void Draw(benchmark::State& state, bool fused, bool scroll)
{
    Scene& scene = TheScene();
    CQuorvantisView& view = *scene.window->view;
    // OnFusion toggles, and the shared scene keeps the state the previous case left, so it is
    // called only when that state differs from the wanted one.
    if (view.IsFusing() != fused)
        view.OnFusion();
    // Without a partner the case would time a plain draw under the name of a fused one. An error
    // set before the loop keeps the loop from running.
    if (fused && !view.GetFusionPartner())
        state.SkipWithError("no fusion partner");
    // Zoom comes before pan, so that the centre is computed from the pan range at the new zoom.
    view.SetZoom(static_cast<float>(state.range(0)), false);
    // Centre the zoomed image so the cell is covered.
    view.SetPanPosition((view.m_panRange.left + view.m_panRange.right) / 2.0f,
                        (view.m_panRange.top + view.m_panRange.bottom) / 2.0f, false);
    CDicomSeries* series = scene.first;
    // Taken after the scene, zoom and pan are set up, so the growth covers the loop alone.
    const double before = ResidentMegabytes();
    int slice = 2;
    for (auto _ : state) {
        if (scroll) {
            // Starting from 2 the order is 3, 4, 0, 1, 2 and round again, so each pass shows
            // another slice than the one before.
            slice = (slice + 1) % kSlices;
            view.SetObject(series->GetObjectAt(slice), false);
        }
        view.SetRedrawLevel(0);
        benchmark::DoNotOptimize(view.RenderToImage());
    }
    // Checked again at the end, since fusion lost during the loop would leave plain draws in the
    // timing.
    if (fused && !view.IsFusing())
        state.SkipWithError("fusion was switched off");
    state.counters["rss_MB"] = ResidentMegabytes();
    state.counters["rss_growth_MB"] = ResidentMegabytes() - before;
}

void BM_PlainDraw(benchmark::State& state)
{
    Draw(state, false, false);
}
void BM_FusedDraw(benchmark::State& state)
{
    Draw(state, true, false);
}
void BM_PlainScroll(benchmark::State& state)
{
    Draw(state, false, true);
}
void BM_FusedScroll(benchmark::State& state)
{
    Draw(state, true, true);
}

// In this order the draw cases come before the scroll cases and redraw slice 2 as the scene set
// it; a scroll case leaves the view at whichever slice it reached last.
BENCHMARK(BM_PlainDraw)->Arg(1)->Arg(8)->Arg(29)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FusedDraw)->Arg(1)->Arg(8)->Arg(29)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_PlainScroll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FusedScroll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(0.3);
// A fixed count makes the memory growth comparable between runs: 1000 draws are 200 rounds through
// the five slices.
BENCHMARK(BM_FusedScroll)->Name("BM_FusedScroll1000")->Arg(8)->Iterations(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // Must be set before the QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Defaults keep stored settings from influencing the measured drawing.
    settings::GetSettingsManager().ResetToDefaults();
    InstallImageLayerRenderers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The widgets must go while the application object still exists; left to static destruction,
    // they would outlive it.
    g_scene.reset();
    return 0;
}
