// 1,000 CT files (512 x 512, 16-bit) anonymized with "Default" and new UIDs:
// the folder run of the batch command against a bare AnonymizeFile loop on
// as many threads, and AnonymizeFile against a bare DCMTK loop that loads each file, deletes the same tags at
// every depth, puts new UIDs and saves it with a new meta header. Both run on
// the same number of threads (the argument), each thread taking the next
// file; the copies go to a fresh folder per round. The source files are made
// once and kept between runs.
#include "bench/BenchSupport.h"

#include "anonymize/Anonymizer.h"
#include "anonymize/FolderBatch.h"
#include "export/ExportEnvironment.h"
#include "foundation/Processors.h"
#include "foundation/Worker.h"
#include "settings/Anonymize.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int kFiles = 1000;

std::vector<QString> Paths()
{
    static const std::vector<QString> paths = [] {
        std::vector<QString> list;
        const QDir folder(bench::GeneratedCtFolder(kFiles, 512, 1));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
            list.push_back(folder.filePath(name));
        return list;
    }();
    return paths;
}

// An empty output folder for one round.
QString FreshOutputFolder()
{
    const QString path = QDir::temp().filePath(QStringLiteral("qv-bench-anonymize-out"));
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path + QLatin1Char('/');
}

// Runs `work` for every index on `threads` threads; false when any call failed.
bool RunOnThreads(int threads, int count, const std::function<bool(int)>& work)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int i = next++; i < count; i = next++)
                    if (!work(i))
                        ok = false;
            });
    }
    return ok;
}

// The timed part of one round; the output folder is made outside it.
template <class Work> void Round(benchmark::State& state, const Work& work)
{
    const std::vector<QString> paths = Paths();
    const int threads = int(state.range(0));
    for (auto _ : state) {
        const QString out = FreshOutputFolder();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunOnThreads(threads, int(paths.size()), [&](int i) { return work(paths[i], out); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("a file was not written");
            return;
        }
    }
    state.counters["files"] = double(paths.size());
}

void BM_BareDcmtkLoop(benchmark::State& state)
{
    settings::CAnonymizeTemplateStore store;
    store.CreateDefault();
    std::vector<DcmTagKey> tags;
    for (const settings::AnonymizeRule& rule : store.GetDefault()->rules)
        tags.emplace_back(rule.tag.group, rule.tag.element);
    // The files are one series: its study, series and frame of reference
    // get one new UID each, every file a new SOP Instance UID.
    char uid[100];
    const std::string study = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    const std::string series = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    const std::string frame = dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    Round(state, [&](const QString& path, const QString& out) {
        DcmFileFormat format;
        if (format.loadFile(QFile::encodeName(path).constData()).bad())
            return false;
        DcmDataset* ds = format.getDataset();
        for (const DcmTagKey& tag : tags)
            ds->findAndDeleteElement(tag, OFTrue, OFTrue);
        char sop[100];
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(sop, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
        ds->putAndInsertString(DCM_FrameOfReferenceUID, frame.c_str());
        const QByteArray target = QFile::encodeName(out + QFileInfo(path).fileName());
        return format
            .saveFile(target.constData(), EXS_Unknown, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                      EWM_createNewMeta)
            .good();
    });
}

void BM_AnonymizeFile(benchmark::State& state)
{
    const settings::Anonymize section; // "Default", "_anon" at the end
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    Round(state, [&](const QString& path, const QString& out) {
        QString written;
        return AnonymizeFile(path, section, quick, out, written);
    });
}

// File > Batch > Anonymize as the command runs it, without its dialogs: the
// scanning task lists the folder and queues one task per file on the
// worker's pool (as many threads as the machine has), each checking that the
// file is DICOM before anonymizing it; against the bare loop of AnonymizeFile
// over the same files on as many threads. The argument is unused (0).
void BM_BatchCommandRun(benchmark::State& state)
{
    const settings::Anonymize section;
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    const QString source = QFileInfo(Paths().front()).path();
    for (auto _ : state) {
        const QString out = FreshOutputFolder();
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<CWorker> worker = MakeExportWorker(false);
        const FolderBatchResult result = RunFolderAnonymize(*worker, {{source}, false, out}, section, quick);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.written != int(Paths().size())) {
            state.SkipWithError("a file was not written");
            return;
        }
    }
    state.counters["files"] = double(Paths().size());
    state.counters["threads"] = double(UsableProcessorCount());
}

void BM_AnonymizeFileLoopOnPoolThreads(benchmark::State& state)
{
    state.SetLabel("bare loop");
    const settings::Anonymize section;
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    const std::vector<QString> paths = Paths();
    for (auto _ : state) {
        const QString out = FreshOutputFolder();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunOnThreads(int(UsableProcessorCount()), int(paths.size()), [&](int i) {
            QString written;
            return AnonymizeFile(paths[i], section, quick, out, written);
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("a file was not written");
            return;
        }
    }
    state.counters["files"] = double(paths.size());
    state.counters["threads"] = double(UsableProcessorCount());
}

BENCHMARK(BM_BareDcmtkLoop)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_AnonymizeFile)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_AnonymizeFileLoopOnPoolThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BatchCommandRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    // Only errors: the bench should measure anonymizing, not logging.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    settings::GetSettingsManager().ResetToDefaults();
    Paths();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
