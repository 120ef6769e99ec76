// Patient's Name written into a series of 200 CT files (512 × 512, 16-bit)
// by tag editing with the scope "Series", against a bare DCMTK loop that
// loads, changes and saves the same files in place. Both run on one thread;
// the files are made once and kept between runs.
#include "bench/BenchSupport.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "objects/DCMImageObject.h"
#include "objects/TagEditing.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kFiles = 200;
constexpr int kSize = 512;

QString Folder()
{
    return bench::GeneratedCtFolder(kFiles, kSize, 1);
}

std::vector<QString> Paths()
{
    std::vector<QString> paths;
    for (const QFileInfo& info : QDir(Folder()).entryInfoList(QDir::Files, QDir::Name))
        paths.push_back(info.filePath());
    return paths;
}

// A new name each round, so that every round really changes every file.
std::string NextName()
{
    static int round = 0;
    return "EDITED^ROUND" + std::to_string(++round);
}

void BM_BareDcmtkLoop(benchmark::State& state)
{
    const std::vector<QString> paths = Paths();
    for (auto _ : state) {
        const std::string name = NextName();
        const auto start = std::chrono::steady_clock::now();
        for (const QString& path : paths) {
            const QByteArray file = QFile::encodeName(path);
            DcmFileFormat format;
            if (format.loadFile(file.constData()).bad()) {
                state.SkipWithError("a file did not load");
                return;
            }
            // Values left on disk must be read before the file is overwritten.
            format.loadAllDataIntoMemory();
            format.getDataset()->putAndInsertString(DCM_PatientName, name.c_str());
            if (format
                    .saveFile(file.constData(), EXS_Unknown, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                              EWM_dontUpdateMeta)
                    .bad()) {
                state.SkipWithError("a file was not saved");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["files"] = double(paths.size());
}

void BM_ApplyTagEditsSeries(benchmark::State& state)
{
    const std::vector<QString> paths = Paths();
    for (auto _ : state) {
        // The series as an opened folder leaves it: filed, files unloaded,
        // the edited image loaded.
        state.PauseTiming();
        auto tree = std::make_shared<CDicomContainer>();
        std::vector<std::shared_ptr<CDCMImageObject>> objects;
        for (const QString& path : paths) {
            auto object = std::make_shared<CDCMImageObject>(path);
            object->LoadFileFormat();
            tree->AddObject(object);
            object->Unload();
            objects.push_back(object);
        }
        objects.front()->LoadFileFormat();
        const QString name = QString::fromStdString(NextName());
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const OFCondition status =
            ApplyTagEdits(objects.front().get(),
                          {DicomTagNode(nullptr, QStringLiteral("(0010,0010)"), {}, {}, {}, {}, name, TagEditChange)},
                          TagEditScopeSeries);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status.bad())
            state.SkipWithError(status.text());
    }
    state.counters["files"] = double(paths.size());
}

BENCHMARK(BM_BareDcmtkLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ApplyTagEditsSeries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // Only errors: the bench should measure editing, not logging.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // The series keys follow instance numbers without asking the settings.
    SetSortSeriesBySource([] { return 0; });
    Folder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
