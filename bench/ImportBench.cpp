// Opening a folder of 1,000 CT files (512 × 512, 16-bit) through the import,
// against a bare DCMTK loop that reads the same headers (values above 4 KiB
// left on disk, as the import does) with the same number of threads. The
// import also reports when its first patient was announced. Both report the
// heap the kept headers take (heap_MB: bytes in use after the load minus
// before, while the datasets or the tree are alive).
#include "bench/BenchSupport.h"
#include "bench/HeaderLoop.h"
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr int kFiles = 1000;

double HeapInUseMB()
{
    // Allocated chunks of every arena plus blocks taken straight from mmap.
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}
constexpr int kSize = 512;

int PoolThreads()
{
    // What CWorker's pool starts: the hardware concurrency.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : int(n);
}

QString Folder(int seriesCount)
{
    return bench::GeneratedCtFolder(kFiles, kSize, seriesCount);
}

std::vector<std::string> FilePaths(int seriesCount)
{
    std::vector<std::string> paths;
    for (const QFileInfo& info : QDir(Folder(seriesCount)).entryInfoList(QDir::Files, QDir::Name))
        paths.push_back(QFile::encodeName(info.filePath()).toStdString());
    return paths;
}

void BM_BareDcmtkHeaders(benchmark::State& state)
{
    const std::vector<std::string> paths = FilePaths(int(state.range(0)));
    const int threads = PoolThreads();
    double heap = 0.0;
    for (auto _ : state) {
        const double heapBefore = HeapInUseMB();
        const auto start = std::chrono::steady_clock::now();
        // The datasets stay alive until the timing ends, as the tree keeps them.
        const bench::Headers loaded = bench::ReadHeaders(paths, unsigned(threads));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        heap = HeapInUseMB() - heapBefore;
    }
    state.counters["heap_MB"] = heap;
    state.counters["files"] = double(paths.size());
    state.counters["threads"] = threads;
}

void BM_ImportFolder(benchmark::State& state)
{
    const QString folder = Folder(int(state.range(0)));
    double firstPatientTotal = 0.0;
    double objects = 0.0;
    double heap = 0.0;
    for (auto _ : state) {
        const double heapBefore = HeapInUseMB();
        CWorker worker;
        CQVImportFactory factory;
        std::atomic<double> firstPatient{-1.0};
        auto start = std::chrono::steady_clock::now();
        auto container = std::make_shared<CDicomContainer>(nullptr, [&](const CCollectionObject*) {
            double expected = -1.0;
            firstPatient.compare_exchange_strong(
                expected, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
        start = std::chrono::steady_clock::now();
        auto result = factory.AddToDicomContainer(folder, true, container, false, &worker, nullptr, false, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        firstPatientTotal += firstPatient.load();
        objects = double(container->GetObjectCount());
        heap = HeapInUseMB() - heapBefore;
        if (!result)
            state.SkipWithError("the import produced nothing");
    }
    state.counters["first_patient_ms"] = benchmark::Counter(firstPatientTotal * 1000.0 / double(state.iterations()));
    state.counters["objects"] = objects;
    state.counters["heap_MB"] = heap;
    state.counters["threads"] = PoolThreads();
}

// Argument: the number of series the 1,000 files fall into (one CT series,
// or a study of 40 series of 25 images).
BENCHMARK(BM_BareDcmtkHeaders)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ImportFolder)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
} // namespace

int main(int argc, char** argv)
{
    // The series keys follow instance numbers without asking the settings.
    SetSortSeriesBySource([] { return 0; });
    return bench::RunBenchmarks(argc, argv);
}
