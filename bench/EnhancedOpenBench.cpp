// Opening one enhanced multi-frame object of many frames, each with its own
// functional groups (Frame Content, Plane Position) and, in the first file, a
// private per-frame sequence of 50 elements, as functional, diffusion and
// perfusion series stored as one object carry them. Measured as the window
// meets it: a document with one image view opens the file; "first_image" is
// the time until the document shows its first object (the image of its first
// frame decoded), "all_tags" until the All Tags list of that document holds
// the object's rows, both from the start of the open. Each is a ratio to the
// toolkit's own loadFile of the same file (values above 4 KiB left on disk, as
// the program reads it), run beside it in each repetition: the document first
// in even repetitions, the toolkit first in odd ones. "heap_MiB" is what the
// heap holds more while the tags are shown than before the open.
//
//   bench_enhanced --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
//
// QV_BENCH_FRAMES sets the number of frames (15,000 without it); the files are
// generated once into the temporary folder and kept.
#include "bench/BenchSupport.h"
#include "document/DocumentFrame.h"
#include "document/Observer.h"
#include "document/QuorvantisDoc.h"
#include "foundation/Processors.h"
#include "model/DicomSeries.h"
#include "objects/DataDictionaryInstall.h"
#include "panes/DicomTagsListCtrl.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSize = 16; // rows and columns of a frame: the headers are the weight of the file
constexpr int kPrivateElements = 50;

// The image area of a window with one image view.
class CSingleView final : public IDocumentView
{
public:
    Kind GetViewKind() const override { return Kind::Image; }
    CCollectionObject* GetShownObject() const override { return shown; }
    void SetObject(CCollectionObject* object) override { shown = object; }
    CCollectionObject* shown = nullptr;
};

class CSingleViewFrame final : public IDocumentFrame
{
public:
    int GetLayoutKind() const override { return LayoutSingle; }
    int GetGridRows() const override { return 1; }
    int GetGridColumns() const override { return 1; }
    bool HasGrid() const override { return false; }
    IDocumentView* GetActiveView() const override { return const_cast<CSingleView*>(&view); }
    IDocumentView* GetMainView() const override { return const_cast<CSingleView*>(&view); }
    IDocumentView* SetLayout(int, int, int, bool) override { return nullptr; }
    bool ActivateFirstEmptyView() override { return false; }
    void ShowImageTab() override {}
    void OnDocumentTitleChanged(const QString&) override {}
    CSingleView view;
};

class CFirstObject : public CObserver
{
public:
    void Update(IObserver*, unsigned hint, void* data) override
    {
        if (hint == HintCurrentObjectChanged && data && !seen) {
            seen = true;
            at = bench::Clock::now();
        }
    }
    bool seen = false;
    bench::Clock::time_point at;
};

void PutText(DcmItem& item, const DcmTagKey& key, DcmEVR vr, const std::string& value)
{
    DcmTag tag(key);
    tag.setVR(DcmVR(vr));
    item.putAndInsertString(tag, value.c_str());
}

DcmItem* AddItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    parent.findOrCreateSequenceItem(sequence, item, -2);
    return item;
}

// An enhanced MR object of `frames` frames of 16 x 16 16-bit pixels:
// orientation, pixel measures and window shared; per frame its content, its
// position 0.5 mm further along z and, with `privateGroup`, a private creator
// and a private sequence of one item of 50 elements. Written once.
std::string EnhancedFile(int frames, bool privateGroup)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvantis-bench-enhanced/");
    QDir().mkpath(folder);
    const std::string path = (folder + QStringLiteral("enhanced-%1-%2.dcm")
                                           .arg(frames)
                                           .arg(privateGroup ? QStringLiteral("private") : QStringLiteral("plain")))
                                 .toStdString();
    if (QFileInfo::exists(QString::fromStdString(path)))
        return path;
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_EnhancedMRImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds.putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds.putAndInsertString(DCM_FrameOfReferenceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_Modality, "MR");
    ds.putAndInsertString(DCM_PatientName, "Enhanced^Frames");
    ds.putAndInsertString(DCM_PatientID, "ENH1");
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, kSize);
    ds.putAndInsertUint16(DCM_Columns, kSize);
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());

    DcmItem* shared = AddItem(ds, DCM_SharedFunctionalGroupsSequence);
    AddItem(*shared, DCM_PlaneOrientationSequence)->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    DcmItem* measures = AddItem(*shared, DCM_PixelMeasuresSequence);
    measures->putAndInsertString(DCM_PixelSpacing, "0.5\\0.25");
    measures->putAndInsertString(DCM_SliceThickness, "2");
    DcmItem* voi = AddItem(*shared, DCM_FrameVOILUTSequence);
    voi->putAndInsertString(DCM_WindowCenter, "2048");
    voi->putAndInsertString(DCM_WindowWidth, "4096");

    // Appended one by one: the toolkit's index access would walk the sequence for each.
    auto* perFrame = new DcmSequenceOfItems(DCM_PerFrameFunctionalGroupsSequence);
    ds.insert(perFrame);
    const DcmTagKey creator(0x0029, 0x0010);
    const DcmEVR kinds[] = {EVR_DS, EVR_LO, EVR_US, EVR_FL, EVR_SH};
    for (int i = 0; i < frames; ++i) {
        auto* frame = new DcmItem;
        perFrame->append(frame);
        DcmItem* content = AddItem(*frame, DCM_FrameContentSequence);
        content->putAndInsertUint16(DCM_FrameAcquisitionNumber, Uint16(i + 1));
        content->putAndInsertString(DCM_StackID, "1");
        content->putAndInsertUint32(DCM_InStackPositionNumber, Uint32(i + 1));
        const Uint32 index[] = {1, Uint32(i + 1)};
        content->putAndInsertUint32Array(DCM_DimensionIndexValues, index, 2);
        AddItem(*frame, DCM_PlanePositionSequence)
            ->putAndInsertString(DCM_ImagePositionPatient, ("-4\\-4\\" + std::to_string(0.5 * i)).c_str());
        if (!privateGroup)
            continue;
        PutText(*frame, creator, EVR_LO, "BENCH PERFRAME");
        DcmTag sequenceTag(0x0029, 0x1001);
        sequenceTag.setVR(DcmVR(EVR_SQ));
        auto* sequence = new DcmSequenceOfItems(sequenceTag);
        frame->insert(sequence);
        auto* values = new DcmItem;
        sequence->append(values);
        PutText(*values, creator, EVR_LO, "BENCH PERFRAME");
        for (int k = 0; k < kPrivateElements; ++k) {
            const DcmTagKey key(0x0029, Uint16(0x1010 + k));
            const DcmEVR vr = kinds[k % 5];
            if (vr == EVR_US) {
                DcmTag tag(key);
                tag.setVR(DcmVR(vr));
                values->putAndInsertUint16(tag, Uint16(k));
            } else if (vr == EVR_FL) {
                DcmTag tag(key);
                tag.setVR(DcmVR(vr));
                values->putAndInsertFloat32(tag, Float32(k * 0.5));
            } else {
                PutText(*values, key, vr, (vr == EVR_DS ? "" : "V") + std::to_string(k + i % 7));
            }
        }
    }
    std::vector<Uint16> pixels(std::size_t(frames) * kSize * kSize);
    for (std::size_t p = 0; p < pixels.size(); ++p)
        pixels[p] = Uint16((p % (kSize * kSize)) * 16);
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const std::string written = path + ".part";
    if (file.saveFile(written.c_str(), EXS_LittleEndianExplicit).bad() ||
        !QFile::rename(QString::fromStdString(written), QString::fromStdString(path)))
        std::fprintf(stderr, "could not write %s\n", path.c_str());
    return path;
}

// Bytes the heap holds in use, all arenas.
double HeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The toolkit's read alone: the dataset is freed after the clock stops, as
// the document's is.
bool ToolkitRead(const std::string& path, double& seconds)
{
    auto file = std::make_unique<DcmFileFormat>();
    const auto start = bench::Clock::now();
    const bool read = file->loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good();
    seconds = bench::Seconds(bench::Clock::now() - start);
    return read;
}

struct Opened {
    bool ok = false;
    double firstImage = 0, allTags = 0, heapMiB = 0;
};

// The window's road: the document opens the file into its one view; the
// All Tags list of the tags pane is filled for the object it shows.
Opened OpenInDocument(const std::string& path)
{
    Opened result;
    const double heapBefore = HeapMiB();
    CSingleViewFrame frame;
    auto document = std::make_unique<CQuorvantisDoc>();
    document->SetFrame(&frame);
    CFirstObject first;
    document->Attach(&first);
    CDicomTagsListCtrl list;
    list.Initialize(nullptr, document.get(), ColumnValue);
    list.InitColumns();
    list.resize(300, 700);

    const auto start = bench::Clock::now();
    document->OnOpenDocument({QString::fromStdString(path)});
    bool asked = false;
    auto listed = [&] { return list.Rows().size() > 1; };
    while (!listed()) {
        bench::DrainUIThreadOnce();
        if (first.seen && !asked) {
            asked = true;
            list.FillList(QString());
        }
        if (!document->HasRunningThreads() && !first.seen)
            break; // nothing to show
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto shown = bench::Clock::now();
    result.ok = first.seen && listed();
    result.firstImage = bench::Seconds(first.at - start);
    result.allTags = bench::Seconds(shown - start);
    result.heapMiB = HeapMiB() - heapBefore;
    // The rest of the load ends outside the timing.
    while (document->HasRunningThreads()) {
        bench::DrainUIThreadOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bench::DrainUIThreadOnce();
    document->Detach(&first);
    document->SetFrame(nullptr);
    return result;
}

void BM_OpenEnhanced(benchmark::State& state, bool privateGroup)
{
    const std::string path = EnhancedFile(bench::CountFromEnvironment("QV_BENCH_FRAMES", 15000), privateGroup);
    static int repetition = 0;
    for (auto _ : state) {
        Opened opened;
        bool read = false;
        double toolkit = 0;
        // Each side starts with the memory the other freed given back, so
        // that neither reads into pages the other left mapped.
        bench::RunAlternately(
            repetition++,
            [&] {
                malloc_trim(0);
                opened = OpenInDocument(path);
            },
            [&] {
                malloc_trim(0);
                read = ToolkitRead(path, toolkit);
            });
        if (!opened.ok || !read) {
            state.SkipWithError("the file did not open");
            return;
        }
        state.SetIterationTime(opened.firstImage);
        state.counters["toolkit_ms"] = toolkit * 1000;
        state.counters["first_image_ms"] = opened.firstImage * 1000;
        state.counters["all_tags_ms"] = opened.allTags * 1000;
        state.counters["first_image_ratio"] = opened.firstImage / toolkit;
        state.counters["all_tags_ratio"] = opened.allTags / toolkit;
        state.counters["heap_MiB"] = opened.heapMiB;
    }
    state.counters["file_MiB"] = double(QFileInfo(QString::fromStdString(path)).size()) / (1024.0 * 1024.0);
}

double Least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double Greatest(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::jthread dictionary = InstallDataDictionary();
    QApplication app(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    settings::GetSettingsManager().ResetToDefaults();
    SetSortSeriesBySource([] { return 0; });
    const int frames = bench::CountFromEnvironment("QV_BENCH_FRAMES", 15000);
    for (bool privateGroup : {true, false}) {
        const std::string path = EnhancedFile(frames, privateGroup);
        std::printf("%s: %d frames, %.1f MiB\n", path.c_str(), frames,
                    double(QFileInfo(QString::fromStdString(path)).size()) / (1024.0 * 1024.0));
    }
    std::printf("load average before: %s; %u usable processors; the toolkit reads on one thread, the document "
                "on its loader threads\n",
                bench::LoadAverage().c_str(), UsableProcessorCount());
    for (bool privateGroup : {true, false})
        benchmark::RegisterBenchmark(privateGroup ? "enhanced/private_per_frame_sequence" : "enhanced/plain",
                                     BM_OpenEnhanced, privateGroup)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->ComputeStatistics("min", Least)
            ->ComputeStatistics("max", Greatest);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
