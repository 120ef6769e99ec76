// Reformatting a generated, loaded 512 x 512 x 500 CT volume to coronal and
// to sagittal, to the last slice, against a bare loop on the same number of
// threads that gathers the same lines from the decoded images and resizes
// them with cv::resize (INTER_LINEAR) into 32-bit slices. The two alternate,
// 15 times per orientation (or as often as the first argument says); the median ratio and its range are reported.
// Also the resident memory the finished series adds, against its pixels
// (E x Rn x Cn x 4 bytes).
#include "bench/BenchSupport.h"
#include "foundation/ThreadPool.h"
#include "model/ContainerOwner.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/MPRSeries.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
// Also the number of reformatted slices per orientation: one coronal slice for each source row,
// one sagittal slice for each source column.
constexpr int kSize = 512;
constexpr int kSlices = 500;
// The strings written in Folder repeat this value: 0.7 as the pixel spacing, and -179.2, which is
// -256 x 0.7, as the corner. A change here has to be made there too, and the kept folder deleted,
// because its name carries only the size and the slice count.
constexpr double kSpacing = 0.7; // in-plane and between slices, millimetres

using Clock = std::chrono::steady_clock;

// Stored values that change along x, y and z, inside a body-like disc.
std::uint16_t Stored(int x, int y, int z)
{
    // The z term climbs by 4 per slice and starts again every 50 slices (z = 49 adds 196, z = 50
    // adds 0), so neighbouring slices differ and interpolating between them does real work.
    const double hu = bench::PhantomHu(x, y, 60.0) + (z % 50) * 4.0;
    // Clamped before the cast, since converting a negative double to an unsigned type is
    // undefined. The result stays within 12 bits: -1000 is stored as 24, anything below -1024 as
    // 0.
    return static_cast<std::uint16_t>(std::clamp(hu + 1024.0, 0.0, 4095.0));
}

// Returns the folder of the generated volume and writes it only when needed. A folder with exactly
// kSlices files is taken as it is, without looking into the files, so a change to what is written
// takes effect only after the folder is deleted.
QString Folder()
{
    const QString path = QDir::temp().filePath(QStringLiteral("qv-bench-mpr-%1x%2").arg(kSize).arg(kSlices));
    QDir dir(path);
    if (dir.exists() && dir.entryList(QDir::Files).size() == kSlices)
        return path;
    // A run that was broken off leaves fewer files. They are removed first, because the new files
    // get a new series UID and leftovers would form a second series, which main refuses.
    dir.removeRecursively();
    QDir().mkpath(path);
    // One buffer serves all the UIDs. The study and series UIDs are copied into strings before the
    // next call overwrites it.
    char uid[100];
    const std::string study = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    const std::string series = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    for (int z = 0; z < kSlices; ++z) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        bench::PutCtImage(*ds, kSize, [z](int x, int y) { return Stored(x, y, z); });
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
        ds->putAndInsertString(DCM_PatientName, "Bench^MPR");
        ds->putAndInsertString(DCM_PatientID, "MPR1");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(z + 1).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        // Only the third coordinate moves, along the normal of the axial orientation above: z = 1
        // gives 0.700000, z = 499 gives 349.300000.
        const std::string position = "-179.2\\-179.2\\" + std::to_string(z * kSpacing);
        ds->putAndInsertString(DCM_ImagePositionPatient, position.c_str());
        ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
        // Padded to four digits so that sorting by name is sorting by slice, and ct0000.dcm, whose
        // size main prints, is the first.
        const QString name = QDir(path).filePath(QStringLiteral("ct%1.dcm").arg(z, 4, 10, QLatin1Char('0')));
        file.saveFile(QFile::encodeName(name).constData(), EXS_LittleEndianExplicit);
    }
    return path;
}

// A document whose window is not the active one: the build runs, nobody is told.
struct BenchOwner : IContainerOwner {
    void OnObjectRemoved(CDicomObject*) override {}
};

std::size_t ResidentBytes()
{
    // The first two fields of statm are the total and the resident size, both in pages, so the
    // second is multiplied by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The threads the reformatting's pool starts.
int PoolThreads()
{
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // Half the hardware threads less one: 16 give 7. With 2 or 3 this is 0, which the next line
    // turns into 2. With 1 the unsigned subtraction wraps to a huge value, which the min brings
    // back to 1.
    const unsigned asked = hardware / 2 - 1;
    return static_cast<int>(std::max(1u, std::min(asked == 0 ? 2u : asked, hardware)));
}

// The pointers are borrowed from the images in main's container and hold only while those stay
// open. There is one representation for the whole volume, so all slices must have been decoded to
// the same type.
struct Source {
    std::vector<const void*> data; // decoded modality values of each slice, highest plane first
    EP_Representation representation = EPR_Sint16;
    std::uint32_t rows = 0;
};

// Fills row k of lines from slice k. A row line is contiguous, while a column line takes one value
// from each row: index 10 reads values 5120 to 5631 in the first case and 10, 522, 1034 and so on
// in the second. T must match the source's representation, as the cast from void is unchecked.
template <typename T> void Gather(const Source& source, bool rowLines, int index, cv::Mat& lines)
{
    for (std::size_t k = 0; k < source.data.size(); ++k) {
        const T* values = static_cast<const T*>(source.data[k]);
        float* out = lines.ptr<float>(static_cast<int>(k));
        if (rowLines)
            for (int c = 0; c < kSize; ++c)
                out[c] = static_cast<float>(values[std::size_t(index) * kSize + c]);
        else
            for (int r = 0; r < kSize; ++r)
                out[r] = static_cast<float>(values[std::size_t(r) * kSize + index]);
    }
}

// The bare reference: per new slice, one line of every source slice and one
// cv::resize across the slices, into a kept 32-bit slice.
std::vector<cv::Mat> BareLoop(const Source& source, bool rowLines, int acrossRows)
{
    const int slices = static_cast<int>(source.data.size());
    // Sized before the tasks start, so each task writes an element of its own and no lock is
    // needed.
    std::vector<cv::Mat> result(kSize);
    // Built within the call, so creating the threads counts in the reference's time.
    thread_pool pool(PoolThreads(), false, -1);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kSize; ++i)
        done.push_back(pool.Submit([&, i](const std::atomic<bool>&) {
            // Each task has its own buffer. The index i is captured by value because the loop has
            // moved on by the time a task runs.
            cv::Mat lines(slices, kSize, CV_32F);
            if (source.representation == EPR_Sint16)
                Gather<Sint16>(source, rowLines, i, lines);
            else if (source.representation == EPR_Uint16)
                Gather<Uint16>(source, rowLines, i, lines);
            else
                Gather<Sint32>(source, rowLines, i, lines);
            // The width stays kSize, so only the direction across the slices is interpolated.
            cv::resize(lines, result[std::size_t(i)], cv::Size(kSize, acrossRows), 0, 0, cv::INTER_LINEAR);
        }));
    pool.Start();
    // Waits for the tasks, which write into result by reference, and rethrows an exception that
    // one of them stored.
    for (auto& d : done)
        d.get();
    return result;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Repetitions per orientation; 15 unless given (a quick look takes fewer).
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // "profile" as the second argument runs the reformatting alone.
    const bool referenceToo = argc < 3 || std::string(argv[2]) != "profile";
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    cv::setNumThreads(0); // cv::resize on the calling thread only, like the slices
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());
    const QString folder = Folder();

    BenchOwner owner;
    CDicomContainer container(&owner);
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        auto object = std::make_shared<CDCMImageObject>(QDir(folder).filePath(name));
        object->LoadFileFormat();
        container.AddObject(object);
    }
    const std::vector<CDicomSeries*> all = CollectSeries(&container);
    // What follows takes the first series for the whole volume, so any other number ends the run.
    if (all.size() != 1) {
        std::fprintf(stderr, "expected one series\n");
        return 1;
    }
    CDicomSeries* series = all.front();
    const SliceMap map = series->GetSliceMap();
    Source source;
    for (const auto& [distance, entry] : map) {
        auto* image = static_cast<CDCMImageObject*>(static_cast<CDicomObject*>(entry.object));
        // Opened at once rather than progressively, and ahead of the timed rounds, so decoding the
        // source for the bare loop is not part of its time.
        image->Open(false, false);
        const DiPixel* pixel = image->GetFrameImage(0).second->getInterData();
        source.data.push_back(pixel->getData());
        source.representation = pixel->getRepresentation();
    }
    // Measured between the centres of the outer slices: 499 gaps of 0.7 mm are 349.3 mm, which
    // makes 499 rows, or one more if rounding leaves the quotient just above that.
    const double depth = std::fabs(map.begin()->first - map.rbegin()->first);
    const int acrossRows = static_cast<int>(std::ceil(depth / kSpacing));
    std::printf("volume: %d x %d x %zu, 16-bit CT files of %lld bytes, decoded as %d; new frames %d x %d\n", kSize,
                kSize, map.size(), static_cast<long long>(QFile(QDir(folder).filePath("ct0000.dcm")).size()),
                int(source.representation), kSize, acrossRows);
    std::printf("pool threads: %d (plus the calling thread for the first slice)\n", PoolThreads());

    struct Target {
        const char* name;
        FrameGeometry::FrameOrientation orientation;
        bool rowLines;
    };
    for (const Target target :
         {Target{"coronal", FrameGeometry::Coronal, true}, Target{"sagittal", FrameGeometry::Sagittal, false}}) {
        std::vector<double> measured, reference, ratios, memory;
        for (int rep = 0; rep < repetitions; ++rep) {
            // Set by the two lambdas below, whichever of them runs first in this round.
            double m = 0, r = 0;
            auto runMeasured = [&] {
                ::malloc_trim(0);
                // Freed heap has just been handed back to the system. Otherwise the new series
                // could fill pages that are already resident, and its growth would look too small.
                const std::size_t before = ResidentBytes();
                const auto t0 = Clock::now();
                // The series is returned while its thread may still be building slices, so the
                // join has to come before the clock stops. The series lives until the lambda ends:
                // the resident size is read while it is held, and freeing it is not timed.
                std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(series, target.orientation, -1);
                if (mpr && mpr->reconstructionThread)
                    mpr->reconstructionThread->join();
                m = Seconds(Clock::now() - t0);
                const std::size_t after = ResidentBytes();
                std::size_t pixels = 0, count = 0;
                for (const auto& object : mpr ? mpr->GetObjects() : std::vector<std::shared_ptr<CDicomObject>>{}) {
                    const auto* image = static_cast<const CDCMImageObject*>(object.get());
                    pixels += std::size_t(image->GetWidth()) * image->GetHeight() * 4;
                    ++count;
                }
                if (count != kSize)
                    std::fprintf(stderr, "%s: %zu slices instead of %d\n", target.name, count, kSize);
                // A value of 1.0 means the series added just its pixels. 512 slices of 512 x 500
                // are 524,288,000 bytes, so a growth of 550,000,000 gives 1.05. Without pixels the
                // entry is 0 instead of a division by zero.
                memory.push_back(pixels ? double(after - before) / double(pixels) : 0.0);
            };
            auto runReference = [&] {
                if (!referenceToo)
                    return;
                ::malloc_trim(0);
                const auto t0 = Clock::now();
                // Kept in a variable so that the slices are released only after the clock has been
                // read, as with the series above.
                std::vector<cv::Mat> slices = BareLoop(source, target.rowLines, acrossRows);
                r = Seconds(Clock::now() - t0);
            };
            bench::RunAlternately(rep, runMeasured, runReference);
            measured.push_back(m);
            reference.push_back(r);
            // Taken within the round, so a change in the machine's load tends to touch both times.
            // 0.60 s against 0.50 s gives 1.20: above 1 the reformatting is the slower.
            ratios.push_back(m / r);
        }
        // The ratio's median comes from the rounds' own ratios and need not equal the quotient of
        // the two median times printed before it.
        std::printf("%s: reformatting %.3f s, bare loop %.3f s (medians); ratio median %.2f, range %.2f to %.2f; "
                    "resident memory added / pixels: median %.2f, max %.2f\n",
                    target.name, bench::Median(measured), bench::Median(reference), bench::Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    bench::Median(memory), *std::max_element(memory.begin(), memory.end()));
    }
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
