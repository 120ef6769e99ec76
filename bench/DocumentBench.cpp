// Opening a folder of 1,000 CT files (512 × 512, 16-bit) in a document: the
// time until the document announces its first object (the moment a window
// can show an image), against the bare import of the same folder with the
// same worker in the same run. UI tasks are drained the way the program's
// idle hook does, polled every 100 µs.
#include "bench/BenchSupport.h"
#include "document/Observer.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
constexpr int kFiles = 1000;
constexpr int kSize = 512;
using Clock = std::chrono::steady_clock;

QString Folder()
{
    return bench::GeneratedCtFolder(kFiles, kSize, 1);
}

class CFirstObject : public CObserver
{
public:
    void Update(IObserver*, unsigned hint, void* data) override
    {
        if (hint == HintCurrentObjectChanged && data && !seen) {
            seen = true;
            at = Clock::now();
        }
    }
    bool seen = false;
    Clock::time_point at;
};

void BM_BareImport(benchmark::State& state)
{
    const QString folder = Folder();
    for (auto _ : state) {
        CWorker worker;
        CQVImportFactory factory;
        auto container = std::make_shared<CDicomContainer>();
        const auto start = Clock::now();
        auto result = factory.AddToDicomContainer(folder, true, container, false, &worker, nullptr, false, false);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!result || container->GetObjectCount() != kFiles)
            state.SkipWithError("the import did not file every object");
    }
}

void BM_DocumentFirstObject(benchmark::State& state)
{
    const QString folder = Folder();
    for (auto _ : state) {
        auto document = std::make_unique<CQuorvantisDoc>();
        CFirstObject first;
        document->Attach(&first);
        const auto start = Clock::now();
        document->OnOpenDocument({folder});
        while (!first.seen) {
            bench::DrainUIThreadOnce();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.SetIterationTime(std::chrono::duration<double>(first.at - start).count());
        // The rest of the load ends outside the timing, so the next
        // measurement starts on a quiet machine.
        while (document->HasRunningThreads()) {
            bench::DrainUIThreadOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bench::DrainUIThreadOnce();
        auto* tree = dynamic_cast<CDicomContainer*>(document->GetMainContainer().get());
        if (!tree || tree->GetObjectCount() != kFiles)
            state.SkipWithError("the document did not file every object");
    }
}

BENCHMARK(BM_BareImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_DocumentFirstObject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
} // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    SetSortSeriesBySource([] { return 0; });
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
