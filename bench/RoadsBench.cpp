// Every road a file takes through the program, each as a ratio to the
// toolkit's own loadFile of the same file: the unattended runs of the real
// program (text and CSV export, anonymize, copy, import into a database), each
// a whole process started as a user types it, and the tags pane's build in
// this process (the object reads the file, then its tag rows are built). One
// benchmark per file and road; each repetition runs the road and the
// toolkit's loadFile once each (the road first in even repetitions, the
// reference first in odd ones) and reports the road's time, the reference's
// time and their ratio. A road that is a process of its own is also timed
// against the toolkit's own command-line program doing that kind of work on
// the same file in a process of its own (dcmdump writing the text, dcmconv
// reading and writing the file anew): "tool_ms" and "ratio_to_tool", which
// count the start of a process and the writing on both sides; the peak
// resident memory of both processes is reported beside ("MiB_peak",
// "tool_MiB_peak", "memory_ratio_to_tool"). The files are generated once into
// the temporary folder: header-heavy ones, and deflated objects that compress
// hundreds to one (a segmentation's masks, an image behind a zero OB).
//
// Files and roads are two tables (Files(), Roads()): a new row of either adds
// its benchmarks to every row of the other.
//
//   bench_roads --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//               --benchmark_report_aggregates_only=true [--benchmark_filter=empty_items_100000/]
//
// QV_BENCH_PROGRAM names the program whose unattended runs are measured (this
// build's without it). With QV_BENCH_PROGRAM_BEFORE naming another build (the
// one a change starts from), its runs are measured too, in rows of their own
// ("<road>@before") in the same run.
#include "bench/BenchSupport.h"
#include "foundation/Processors.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionaryInstall.h"
#include "objects/DicomTagTree.h"
#include "settings/SettingsManager.h"
#include "tests/support/MeasuredRun.h"
#include "tests/support/PartUnitFiles.h"
#include "tests/support/RawDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

QString Folder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvantis-bench-roads/");
    QDir().mkpath(folder);
    return folder;
}

// A file written once; an existing one is kept.
std::string WrittenOnce(const QString& name, const std::function<std::string()>& bytes)
{
    const std::string path = (Folder() + name).toStdString();
    if (!QFileInfo::exists(QString::fromStdString(path)) && !WriteRawFile(path, bytes()))
        std::fprintf(stderr, "could not write %s\n", path.c_str());
    return path;
}

// A file written once from raw bytes in explicit VR little endian.
std::string RawFile(const QString& name, const std::function<std::string(const RawWriter&)>& dataset)
{
    return WrittenOnce(name, [&dataset] {
        const RawWriter writer(kRawExplicitLittle);
        return writer.File(dataset(writer));
    });
}

// 512 × 512 masks, deflated (and `zeros` bytes of a private OB before them).
std::string MaskFile(const QString& name, int frames, std::uint64_t zeros)
{
    return WrittenOnce(name, [=] { return RawMaskFile(RawWriter(kRawDeflated), frames, 512, zeros); });
}

// The small image, then a private sequence of `count` items of defined length,
// each holding `body` (empty items when it is empty).
std::string ItemsFile(const QString& name, int count, const std::function<std::string(const RawWriter&)>& body)
{
    return RawFile(name, [count, body](const RawWriter& w) {
        const std::string content = body(w);
        const std::string item = w.ItemHeader(std::uint32_t(content.size())) + content;
        std::string items;
        items.reserve(std::size_t(count) * item.size());
        for (int i = 0; i < count; ++i)
            items += item;
        return ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd());
    });
}

// A deflated file of `values` private values of zeros whose length is not a
// whole number of their units (OD of 64 MiB less 2 bytes): 4.2 MB on disk
// for 64 of them, inflating to 4 GiB (bounded at 3 GiB).
std::string PartUnitsFile(const QString& name, int values)
{
    return WrittenOnce(name, [=] { return PartUnitFile({"OD", values, (64u << 20) - 2, false}); });
}

// A folder of `count` deflated single-frame images of 724 × 724 8-bit pixels
// (512 KB inflated each, as a CT slice), each an instance of its own.
std::string DeflatedSlices(const QString& name, int count)
{
    const QString folder = Folder() + name + QLatin1Char('/');
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("slice-%1.dcm").arg(i, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path))
            WriteRawFile(path.toStdString(), RawMaskFile(RawWriter(kRawDeflated, i + 1), 1, 724));
    }
    return folder.chopped(1).toStdString();
}

struct BenchFile {
    const char* name;
    std::function<std::string()> make; // the file's path, written when missing
    // The unattended runs import images only: another object (an RT structure
    // set) ends them with "No DICOM images found" and exit status 1, so they
    // are not measured on it.
    bool image = true;
    // A folder of files: measured on the text and CSV runs only, with no
    // reference of the toolkit's (which reads one file).
    bool folder = false;
};

std::vector<BenchFile> Files()
{
    auto empty = [](const RawWriter&) { return std::string(); };
    // Three short texts in tag order, as a private sequence of a scanner holds them.
    auto few = [](const RawWriter& w) {
        return w.Element(0x00080060, "CS", "OT") + w.Element(0x00100020, "LO", "X") + w.Element(0x00200013, "IS", "7");
    };
    return {
        {"empty_items_100000", [=] { return ItemsFile(QStringLiteral("empty-items-100000.dcm"), 100'000, empty); }},
        {"empty_items_900000", [=] { return ItemsFile(QStringLiteral("empty-items-900000.dcm"), 900'000, empty); }},
        {"small_items_100000", [=] { return ItemsFile(QStringLiteral("small-items-100000.dcm"), 100'000, few); }},
        {"deflated_masks_1200", [] { return MaskFile(QStringLiteral("deflated-masks-1200.dcm"), 1200, 0); }},
        {"deflated_masks_900", [] { return MaskFile(QStringLiteral("deflated-masks-900.dcm"), 900, 0); }},
        {"deflated_zero_ob_300MB",
         [] { return MaskFile(QStringLiteral("deflated-zero-ob-300MB.dcm"), 1, 300'000'000); }},
        {"rtstruct_10000_contours",
         [] { return bench::StructureSetFile((Folder() + "rtstruct-10000-contours.dcm").toStdString(), 10'000, 60); },
         false},
        // A few megabytes that inflate to gigabytes of values of part of a
        // unit, beside a real object of a gigabyte inflated.
        {"part_unit_od_64", [] { return PartUnitsFile(QStringLiteral("part-unit-od-64.dcm"), 64); }},
        {"part_unit_od_16", [] { return PartUnitsFile(QStringLiteral("part-unit-od-16.dcm"), 16); }},
        {"deflated_masks_4096", [] { return MaskFile(QStringLiteral("deflated-masks-4096.dcm"), 4096, 0); }},
        {"deflated_slices_200", [] { return DeflatedSlices(QStringLiteral("deflated-slices-200"), 200); }, true, true},
    };
}

// A user of its own for the child processes: settings and databases of
// whoever runs the benchmark play no part.
QProcessEnvironment ChildEnvironment()
{
    const QString home = Folder() + QStringLiteral("home/");
    QProcessEnvironment environment = bench::ChildUserEnvironment(home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("runtime"));
    return environment;
}

// The peak resident memory of the last child process run, in MiB.
double g_lastPeakMiB = 0;

// Runs the program to its end; false unless it exits with 0. Its standard
// output goes to `output` (a file), or nowhere.
bool RunProgram(const QString& program, const QStringList& arguments, const QString& output = QString())
{
    static const QProcessEnvironment environment = ChildEnvironment();
    const QString executable = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const MeasuredRun run = RunMeasured(QFile::encodeName(executable), arguments, environment,
                                        output.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(output), false);
    g_lastPeakMiB = double(run.peakBytes) / (1 << 20);
    return run.exitCode == 0;
}

// A fresh output of one run: an empty folder, and no database file.
QString FreshOutput(const QString& name = QStringLiteral("out"))
{
    const QString out = Folder() + name;
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    return out;
}

// The object kind the viewer opens an image with, read as the tags pane
// reads it, and its rows built on the object's own thread.
bool TagRows(const std::string& path)
{
    CDCMImageObject object(QString::fromStdString(path));
    if (!object.LoadFileFormat())
        return false;
    std::mutex mutex;
    std::condition_variable built;
    bool done = false;
    BuildTagTreeAsync(&object, [&] {
        std::lock_guard lock(mutex);
        done = true;
        built.notify_all();
    });
    std::unique_lock lock(mutex);
    built.wait(lock, [&] { return done; });
    return !object.CopyTagRows().empty();
}

// One road: runs it on the file; false when it failed. Its outputs go to
// `out`, a folder emptied before the clock starts. `tool` runs the toolkit's
// own program for that kind of work on the same file (roads that are a
// process of their own).
struct Road {
    using Run = std::function<bool(const QString& program, const std::string& file, const QString& out)>;
    const char* name;
    Run run;
    Run tool;
    bool childProcess = true;
};

std::vector<Road> Roads()
{
    // FILE, OUT and DB in the arguments stand for the file, the output folder and a database in it.
    auto filled = [](const QStringList& arguments, const std::string& file, const QString& out) {
        QStringList result;
        for (const QString& argument : arguments)
            result << (argument == u"FILE"  ? QString::fromStdString(file)
                       : argument == u"OUT" ? out
                       : argument == u"DB"  ? out + QStringLiteral("/roads.qvdb")
                                            : argument);
        return result;
    };
    auto batch = [filled](QStringList arguments) -> Road::Run {
        return [=](const QString& program, const std::string& file, const QString& out) {
            return RunProgram(program, filled(arguments, file, out));
        };
    };
    auto dump = [](const QString&, const std::string& file, const QString& out) {
        return RunProgram(QStringLiteral("dcmdump"), {QString::fromStdString(file)}, out + QStringLiteral("/dump.txt"));
    };
    auto convert = [](const QString&, const std::string& file, const QString& out) {
        return RunProgram(QStringLiteral("dcmconv"),
                          {QString::fromStdString(file), out + QStringLiteral("/converted.dcm")});
    };
    return {
        {"text", batch({"-scanAndConvert", "-in", "FILE", "-out", "OUT", "-format", "txt"}), dump},
        {"csv", batch({"-scanAndConvert", "-in", "FILE", "-out", "OUT", "-format", "csv"}), dump},
        {"anonymize", batch({"-anonymize", "-in", "FILE", "-out", "OUT"}), convert},
        {"copy", batch({"-scanAndCopy", "-in", "FILE", "-out", "OUT"}), convert},
        {"database", batch({"-importToDabase", "-in", "FILE", "-database", "DB"}), convert},
        {"pictures", batch({"-scanAndConvert", "-in", "FILE", "-out", "OUT", "-format", "png"}), convert},
        {"tag_rows", [](const QString&, const std::string& file, const QString&) { return TagRows(file); }, {}, false},
    };
}

double SecondsOf(const std::function<bool()>& work, bool& ok)
{
    const auto start = bench::Clock::now();
    ok = work() && ok;
    return bench::Seconds(bench::Clock::now() - start);
}

void RoadAgainstToolkit(benchmark::State& state, const BenchFile& row, const Road& road, const QString& program)
{
    const std::string path = row.make();
    int repetition = 0;
    for (auto _ : state) {
        const QString out = FreshOutput();
        bool ok = true;
        double roadSeconds = 0, toolkitSeconds = 0;
        double roadPeak = 0, toolPeak = 0;
        auto runRoad = [&] {
            roadSeconds = SecondsOf([&] { return road.run(program, path, out); }, ok);
            roadPeak = g_lastPeakMiB;
        };
        auto runToolkit = [&] {
            if (row.folder)
                return;
            toolkitSeconds = SecondsOf(
                [&] {
                    DcmFileFormat file;
                    return file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good();
                },
                ok);
        };
        double toolSeconds = 0;
        auto runReferences = [&] {
            runToolkit();
            if (road.tool && !row.folder) {
                const QString toolOut = FreshOutput(QStringLiteral("tool-out"));
                toolSeconds = SecondsOf([&] { return road.tool(program, path, toolOut); }, ok);
                toolPeak = g_lastPeakMiB;
            }
        };
        bench::RunAlternately(repetition++, runRoad, runReferences);
        if (!ok) {
            state.SkipWithError("the road or the toolkit failed on the file");
            return;
        }
        state.SetIterationTime(roadSeconds);
        if (row.folder) {
            state.counters["MiB_peak"] = roadPeak;
            continue;
        }
        state.counters["toolkit_ms"] = toolkitSeconds * 1000;
        state.counters["ratio"] = roadSeconds / toolkitSeconds;
        if (road.tool) {
            state.counters["tool_ms"] = toolSeconds * 1000;
            state.counters["ratio_to_tool"] = roadSeconds / toolSeconds;
        }
        if (road.childProcess) {
            state.counters["MiB_peak"] = roadPeak;
            if (road.tool) {
                state.counters["tool_MiB_peak"] = toolPeak;
                state.counters["memory_ratio_to_tool"] = roadPeak / toolPeak;
            }
        }
    }
    if (!row.folder)
        state.counters["MiB"] = double(QFileInfo(QString::fromStdString(path)).size()) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::jthread dictionary = InstallDataDictionary();
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    settings::GetSettingsManager().ResetToDefaults();
    std::printf("load average before: %s; %u usable processors\n", bench::LoadAverage().c_str(),
                UsableProcessorCount());
    const QString program = qEnvironmentVariable("QV_BENCH_PROGRAM", QStringLiteral(QV_APP_EXECUTABLE));
    const QString before = qEnvironmentVariable("QV_BENCH_PROGRAM_BEFORE");
    // Made before any timing, and not in the benchmarks a filter leaves out: one pass over the table.
    static const std::vector<BenchFile> files = Files();
    static const std::vector<Road> roads = Roads();
    for (const BenchFile& file : files)
        std::printf("%s: %.1f MiB\n", file.name,
                    double(QFileInfo(QString::fromStdString(file.make())).size()) / (1024.0 * 1024.0));
    for (const BenchFile& file : files) {
        for (const Road& road : roads) {
            if (road.childProcess && !file.image)
                continue;
            if (file.folder && std::string(road.name) != "text" && std::string(road.name) != "csv")
                continue;
            const std::string name = std::string(file.name) + "/" + road.name;
            benchmark::RegisterBenchmark(name.c_str(), RoadAgainstToolkit, file, road, program)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
            if (!before.isEmpty() && road.childProcess)
                benchmark::RegisterBenchmark((name + "@before").c_str(), RoadAgainstToolkit, file, road, before)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
