/*
 * Support shared by the bench programs: it makes input data, sets up the process, and times and
 * compares runs. Generated CT folders lie in the system's temp folder under names built from their
 * parameters, so later runs find and reuse them. A transfer bench starts with StartTransferRun,
 * which lists such a folder, then calls RunRound once per round; each Runner collects its own
 * seconds, from which SpreadOf and Ratios draw the figures. Benches built on Google Benchmark
 * enter through RunBenchmarks or RunOnOneCore instead.
 */
#include "bench/BenchSupport.h"

#include "foundation/UITasks.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

// Does not wait for work still to come, so a caller that needs a result from another thread has to
// call it in a loop.
void DrainUIThreadOnce()
{
    QCoreApplication::processEvents();
    RunPendingUIThreadTasks();
}

// Keeps the first three fields, the averages over 1, 5 and 15 minutes. Where the file cannot be
// opened the result is just the two spaces.
std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Takes its own copy because it sorts. The list must not be empty; an even count gives the mean of
// the middle two, so 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Even rounds start with the measured side, odd ones with the reference, so that neither always
// gains from caches the other has warmed.
void RunAlternately(int round, const std::function<void()>& measured, const std::function<void()>& reference)
{
    if (round % 2 == 0) {
        measured();
        reference();
    } else {
        reference();
        measured();
    }
}

// Text without a leading number, zero and negative values all give `otherwise`; "12abc" counts as
// 12.
int CountFromEnvironment(const char* variable, int otherwise)
{
    const char* value = std::getenv(variable);
    return value && std::atoi(value) > 0 ? std::atoi(value) : otherwise;
}

// Hidden files go too, though CountFiles does not count them; subfolders stay.
void EmptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

int CountFiles(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// Without an argument there are 15 rounds; an argument of "0" or plain text gives 1.
int StartRounds(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    return rounds;
}

// Stops at the first failure, before that runner's time is stored. The runners before it already
// have theirs, so after false the lists differ in length and cannot be paired by Ratios.
bool RunRound(std::vector<Runner>& runners, int round, int files)
{
    for (std::size_t i = 0; i < runners.size(); ++i) {
        // The starting runner moves on by one each round: with three runners, round 1 runs them in
        // the order 1, 2, 0.
        Runner& runner = runners[(i + std::size_t(round)) % runners.size()];
        EmptyFolder(runner.folder);
        const auto t0 = Clock::now();
        const bool ok = runner.run();
        const double took = Seconds(Clock::now() - t0);
        // Counted after the clock has stopped, so listing the folder is not part of the time.
        if (!ok || CountFiles(runner.folder) != files) {
            std::fprintf(stderr, "%s: failed or not every file arrived (%d)\n", runner.name, CountFiles(runner.folder));
            return false;
        }
        runner.seconds.push_back(took);
    }
    return true;
}

Spread SpreadOf(const std::vector<double>& values)
{
    return {Median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

// Pairs the values by round, so load that slowed both sides of a round largely cancels out.
// `against` needs at least as many values as `measured`; a ratio below 1 means the measured side
// was faster.
std::vector<double> Ratios(const std::vector<double>& measured, const std::vector<double>& against)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < measured.size(); ++i)
        ratios.push_back(measured[i] / against[i]);
    return ratios;
}

// The modulo keeps values within the 12 stored bits PutCtImage declares: at (511, 511) the sum
// 5110 becomes 1014.
std::uint16_t RampPixel(int x, int y)
{
    return static_cast<std::uint16_t>((x * 7 + y * 3) % 4096);
}

// A disc of radius 200 around (256, 256), so it is centred only in a 512 pixel image. The result
// is in Hounsfield units, not a stored value: with PutCtImage's intercept of -1024, 40 has to be
// stored as 1064.
double PhantomHu(int x, int y, double ripple)
{
    const double r = std::hypot(x - 256.0, y - 256.0);
    return r < 200 ? 40 + ripple * std::sin(x / 9.0) * std::cos(y / 13.0) : -1000;
}

// `pixel` supplies stored values, which should lie in 0 to 4095 to fit the 12 bits declared here.
// Identity, patient and geometry attributes are left to the caller.
void PutCtImage(DcmDataset& dataset, int size, const PixelValue& pixel)
{
    DcmDataset* ds = &dataset;
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(size));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(size));
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            pixels[static_cast<std::size_t>(y) * size + x] = pixel(x, y);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
}

namespace {

// An existing folder is judged by its file count alone. After a change to the pixels or attributes
// written here, the old files are used until the folder is deleted. `seriesCount` must be at least
// 1, as it is a divisor below.
QString WriteCtFolder(const QString& path, int files, int size, int seriesCount, const PixelValue& pixel)
{
    QDir dir(path);
    if (dir.exists() && dir.entryList(QDir::Files).size() == files)
        return path;
    dir.removeRecursively();
    QDir().mkpath(path);
    char uid[100];
    const std::string study = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    std::vector<std::string> seriesUids;
    for (int s = 0; s < seriesCount; ++s)
        seriesUids.push_back(dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    for (int i = 0; i < files; ++i) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_PatientName, "BENCH^CT");
        ds->putAndInsertString(DCM_PatientID, "BENCH1");
        ds->putAndInsertString(DCM_PatientBirthDate, "19600101");
        ds->putAndInsertString(DCM_PatientSex, "F");
        ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ds->putAndInsertString(DCM_StudyDate, "20240101");
        ds->putAndInsertString(DCM_StudyDescription, "CHEST");
        // Files are dealt to the series in turn, while instance number and position run on over
        // the whole folder. With three series the first gets instances 1, 4, 7, so its slices lie
        // 3 mm apart.
        const int series = i % seriesCount;
        ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUids[std::size_t(series)].c_str());
        ds->putAndInsertString(DCM_SeriesDescription, "AXIAL 1.0");
        ds->putAndInsertString(DCM_SeriesNumber, std::to_string(series + 1).c_str());
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
        ds->putAndInsertString(DCM_ImagePositionPatient, ("-250\\-250\\" + std::to_string(-i)).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertString(DCM_PixelSpacing, "0.9765625\\0.9765625");
        ds->putAndInsertString(DCM_SliceThickness, "1");
        ds->putAndInsertString(DCM_SliceLocation, std::to_string(-i).c_str());
        PutCtImage(*ds, size, pixel);
        // Five padded digits make name order equal slice order for up to 100,000 files.
        const QString name = dir.filePath(QStringLiteral("CT%1.dcm").arg(i, 5, 10, QLatin1Char('0')));
        file.saveFile(QFile::encodeName(name).constData(), EXS_LittleEndianExplicit);
    }
    return path;
}

} // namespace

// A file already at `path` is returned whatever its contours and points, so callers need a
// different path for each size.
std::string StructureSetFile(const std::string& path, int contours, int points)
{
    if (QFileInfo::exists(QString::fromStdString(path)))
        return path;
    auto newItem = [](DcmItem& parent, const DcmTagKey& sequence) {
        DcmItem* item = nullptr;
        // Item number -2 makes DCMTK append a new item; a fixed number would return the same item
        // for each contour.
        parent.findOrCreateSequenceItem(sequence, item, -2);
        return item;
    };
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SOPClassUID, UID_RTStructureSetStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.94.20");
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.94.21");
    ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.94.22");
    ds.putAndInsertString(DCM_Modality, "RTSTRUCT");
    ds.putAndInsertString(DCM_PatientName, "BENCH^STRUCTURES");
    DcmItem* roi = newItem(ds, DCM_ROIContourSequence);
    roi->putAndInsertString(DCM_ROIDisplayColor, "255\\0\\0");
    roi->putAndInsertString(DCM_ReferencedROINumber, "1");
    std::string coordinates;
    for (int p = 0; p < points; ++p)
        coordinates += (p ? "\\" : "") + std::to_string(p) + ".25\\" + std::to_string(p % 7) + ".5\\0";
    for (int c = 0; c < contours; ++c) {
        DcmItem* contour = newItem(*roi, DCM_ContourSequence);
        DcmItem* image = newItem(*contour, DCM_ContourImageSequence);
        image->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        image->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                  ("1.2.826.0.1.3680043.2.1143.94.30." + std::to_string(c)).c_str());
        contour->putAndInsertString(DCM_ContourGeometricType, "CLOSED_PLANAR");
        contour->putAndInsertString(DCM_NumberOfContourPoints, std::to_string(points).c_str());
        contour->putAndInsertString(DCM_ContourData, coordinates.c_str());
    }
    file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    return path;
}

// The lock is held while the files are written, so a second thread asking for the same folder
// waits for it to be complete. Once known, a folder is not checked again in this process.
QString GeneratedCtFolder(int files, int size, int seriesCount)
{
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, QString> folders;
    std::lock_guard lock(mutex);
    const auto key = std::make_tuple(files, size, seriesCount);
    if (auto known = folders.find(key); known != folders.end())
        return known->second;
    const QString path =
        QDir::temp().filePath(QStringLiteral("qv-bench-ct%1-%2px-s%3").arg(files).arg(size).arg(seriesCount));
    return folders[key] = WriteCtFolder(path, files, size, seriesCount, RampPixel);
}

// `kind` is all that tells folders with different pixel functions apart, so each function needs
// its own. There is no lock here: two threads must not ask for the same folder at once.
QString GeneratedCtFolder(int files, int size, int seriesCount, const QString& kind, const PixelValue& pixel)
{
    const QString path = QDir::temp().filePath(
        QStringLiteral("qv-bench-ct%1-%2px-s%3-%4").arg(files).arg(size).arg(seriesCount).arg(kind));
    return WriteCtFolder(path, files, size, seriesCount, pixel);
}

// Adds to `out`, which must come in empty or the count check fails.
bool ListGeneratedCtFiles(int files, int size, CtFiles& out)
{
    out.folder = GeneratedCtFolder(files, size, 1);
    for (const QFileInfo& info : QDir(out.folder).entryInfoList(QDir::Files, QDir::Name)) {
        out.paths << info.filePath();
        out.bytes += info.size();
    }
    if (out.paths.size() != files) {
        std::fprintf(stderr, "the generated folder holds %d files, not %d\n", int(out.paths.size()), files);
        return false;
    }
    return true;
}

TransferRun StartTransferRun(int argc, char** argv, int files, int size)
{
    ::unsetenv("TCP_NODELAY");
    // Has to precede the first output, which StartRounds prints. Line buffering lets results
    // appear as they come even when written to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TransferRun run;
    run.rounds = StartRounds(argc, argv);
    if (!ListGeneratedCtFiles(files, size, run.files))
        run.rounds = 0;
    return run;
}

int RunBenchmarks(int argc, char** argv)
{
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// `home` must end with a slash, since the folder names are appended directly: "/tmp/u/" gives
// "/tmp/u/config". Removing the display variables keeps the child from inheriting this session's
// display or platform choice.
QProcessEnvironment ChildUserEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("cache"));
    return environment;
}

int RunOnOneCore(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made before benchmark::Initialize, so Qt takes its own options out of the arguments first.
    QGuiApplication app(argc, argv);
    // Zero makes OpenCV run its parallel loops in the calling thread. Qt's global pool keeps one
    // thread; pools created separately are not limited by this.
    cv::setNumThreads(0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
