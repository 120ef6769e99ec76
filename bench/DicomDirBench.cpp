// Reading a medium's DICOMDIR of many image records through the import (two
// patients, four studies, twenty series; only the last three images have
// their files, the others are passed over), one thread, against the
// toolkit's own DICOMDIR class constructed on the same file (its parse and
// its linking of the records, nothing walked). The records lie in the file
// in the order of the tree, or in the opposite order (a writer that puts
// each new record first), in which the toolkit's class searches the records
// not yet linked for every record it links. The media are generated once
// into the temporary folder.
//
//   bench_dicomdir --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "bench/BenchSupport.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "tests/support/RawDicomDir.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicdir.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The medium's DICOMDIR with `images` image records, made once.
QString Medium(int images, bool reversed)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvantis-bench-dicomdir/%1-%2/")
                                                  .arg(images)
                                                  .arg(reversed ? QStringLiteral("reversed") : QStringLiteral("tree"));
    const QString path = folder + QStringLiteral("DICOMDIR");
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(folder + QStringLiteral("DATA"));
    RawDirectory dir;
    int written = 0;
    for (int p = 0; p < 2; ++p) {
        const int patient = dir.Patient("P" + std::to_string(p));
        for (int s = 0; s < 2; ++s) {
            const std::string study = "1.2.826.0.1.3680043.2.1143.8." + std::to_string(p) + "." + std::to_string(s);
            const int studyRecord = dir.Study(patient, study);
            for (int r = 0; r < 5; ++r) {
                const int series = dir.Series(studyRecord, study + "." + std::to_string(r));
                for (int i = 0; i < images / 20; ++i, ++written)
                    dir.Image(series, "DATA\\I" + std::to_string(written), written >= images - 3);
            }
        }
    }
    for (int i = written - 3; i < written; ++i)
        WriteRawFile(QFile::encodeName(folder + QStringLiteral("DATA/I%1").arg(i)).toStdString(), "not read");
    dir.Write(QFile::encodeName(path).toStdString(), reversed);
    return path;
}

void Import(benchmark::State& state)
{
    const QString path = Medium(int(state.range(0)), state.range(1) != 0);
    double objects = 0;
    for (auto _ : state) {
        CQVImportFactory factory;
        const auto container = factory.ReadDicomDir(path, nullptr, nullptr);
        if (!container) {
            state.SkipWithError("the directory was not read");
            break;
        }
        objects = double(container->GetObjectCount());
    }
    state.counters["records"] = double(state.range(0));
    state.counters["objects"] = objects;
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

void ToolkitClass(benchmark::State& state)
{
    const QString path = Medium(int(state.range(0)), state.range(1) != 0);
    const QByteArray name = QFile::encodeName(path);
    for (auto _ : state) {
        DcmDicomDir dir{OFFilename(name.constData())};
        if (dir.error().bad() || dir.getRootRecord().cardSub() == 0) {
            state.SkipWithError("the directory was not read");
            break;
        }
    }
    state.counters["records"] = double(state.range(0));
}

// Arguments: image records, and whether the file holds them in the opposite order of the tree.
BENCHMARK(Import)->ArgsProduct({{20'000, 40'000, 200'000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);
// The opposite order at 200,000 records takes the toolkit's class many minutes.
BENCHMARK(ToolkitClass)
    ->Args({20'000, 0})
    ->Args({40'000, 0})
    ->Args({200'000, 0})
    ->Args({20'000, 1})
    ->Args({40'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // The series keys follow instance numbers without asking the settings.
    SetSortSeriesBySource([] { return 0; });
    return bench::RunBenchmarks(argc, argv);
}
