// The bounded reading of a file (the walk over its raw elements, then the
// toolkit's parse of what the walk found to be its data set) against the
// toolkit's own loadFile on the same file, values above 4 KiB left on disk as
// every road reads headers. Two real large data sets: an enhanced multi-frame
// image whose per-frame functional groups describe 3,000 frames, and an RT
// structure set of 10,000 contours. One thread each; the files are generated
// once into the temporary folder.
//
//   bench_reading --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
#include "bench/BenchSupport.h"
#include "model/DicomFileReading.h"
#include "tests/support/RawDicom.h"
#include "tests/support/RawDicomDir.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The file names below spell out 3000 and 10000 as text. After a change to these counts a file of
// the old size would still be found under its name, so rename or delete it.
constexpr int kFrames = 3000;
constexpr int kContours = 10000;
constexpr int kPointsPerContour = 60;

// The index -2 makes DCMTK append a new item, creating the sequence if it is absent. Two calls
// with the same sequence thus give two items, which is how the per-frame sequence grows. The item
// belongs to its parent.
DcmItem* NewItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    parent.findOrCreateSequenceItem(sequence, item, -2);
    return item;
}

// Ends in a slash, so callers append a bare file name. Creating the folder again when it exists
// does no harm.
std::string Folder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvantis-bench-reading/");
    QDir().mkpath(folder);
    return folder.toStdString();
}

// An enhanced MR image of kFrames 64 × 64 frames with the per-frame groups a scanner writes.
std::string EnhancedMultiFrame()
{
    const std::string path = Folder() + "enhanced-3000-frames.dcm";
    // Only the name is checked. After a change to the content below, the old file has to be
    // deleted for the change to take effect.
    if (QFileInfo::exists(QString::fromStdString(path)))
        return path;
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SOPClassUID, UID_EnhancedMRImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.94.10");
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.94.11");
    ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.94.12");
    ds.putAndInsertString(DCM_Modality, "MR");
    ds.putAndInsertString(DCM_PatientName, "BENCH^ENHANCED");
    ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(kFrames).c_str());
    ds.putAndInsertUint16(DCM_Rows, 64);
    ds.putAndInsertUint16(DCM_Columns, 64);
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Spacing and orientation are the same for all frames and are therefore written once here, not
    // in each frame's item.
    DcmItem* shared = NewItem(ds, DCM_SharedFunctionalGroupsSequence);
    NewItem(*shared, DCM_PixelMeasuresSequence)->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    NewItem(*shared, DCM_PlaneOrientationSequence)->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    for (int f = 0; f < kFrames; ++f) {
        // Each frame adds one item with five nested sequences that hold 11 values in all. Over
        // 3,000 frames that makes 33,000 small values, so reading this file is mostly a matter of
        // parsing headers.
        DcmItem* frame = NewItem(ds, DCM_PerFrameFunctionalGroupsSequence);
        DcmItem* content = NewItem(*frame, DCM_FrameContentSequence);
        // The frames run through 30 positions at each of 100 time points: frame 0 is position 1 at
        // time 1, frame 31 is position 2 at time 2, and frame 2999 is position 30 at time 100.
        content->putAndInsertUint32(DCM_InStackPositionNumber, Uint32(f % 30 + 1));
        content->putAndInsertUint32(DCM_TemporalPositionIndex, Uint32(f / 30 + 1));
        content->putAndInsertString(DCM_StackID, "1");
        content->putAndInsertString(DCM_FrameAcquisitionDateTime, "20240101120000");
        // The plane's height is the stack position less one, so it repeats at each time point.
        NewItem(*frame, DCM_PlanePositionSequence)
            ->putAndInsertString(DCM_ImagePositionPatient, ("-16\\-16\\" + std::to_string(f % 30)).c_str());
        DcmItem* voi = NewItem(*frame, DCM_FrameVOILUTSequence);
        voi->putAndInsertString(DCM_WindowCenter, "128");
        voi->putAndInsertString(DCM_WindowWidth, "256");
        DcmItem* rescale = NewItem(*frame, DCM_PixelValueTransformationSequence);
        rescale->putAndInsertString(DCM_RescaleIntercept, "0");
        rescale->putAndInsertString(DCM_RescaleSlope, "1");
        rescale->putAndInsertString(DCM_RescaleType, "US");
        NewItem(*frame, DCM_MRImageFrameTypeSequence)->putAndInsertString(DCM_FrameType, "ORIGINAL\\PRIMARY\\M\\NONE");
    }
    // One byte per pixel, to agree with the 8 bits allocated above: 64 x 64 x 3000 is 12,288,000
    // bytes. That is far over the 4096-byte limit, so the toolkit's load leaves the value on disk.
    std::vector<Uint8> pixels(std::size_t(64 * 64) * kFrames, 7);
    ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    return path;
}

std::string StructureSet()
{
    // 10,000 contours of 60 points are 600,000 points in total.
    return bench::StructureSetFile(Folder() + "rtstruct-10000-contours.dcm", kContours, kPointsPerContour);
}

void Bounded(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        // A new object for each pass, so nothing parsed earlier is reused. Its destruction falls
        // inside the timed loop, here and in Bare alike.
        DcmFileFormat file;
        // The 4096 has to stay equal to the limit in Bare, or the two would load different amounts
        // of data. DoNotOptimize keeps the result in use so that the compiler cannot drop it.
        benchmark::DoNotOptimize(ReadDicomFile(file, path.c_str(), DicomFileReadOptions(4096)).good());
    }
}

void Bare(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        DcmFileFormat file;
        // EXS_Unknown leaves it to the toolkit to detect the transfer syntax, so one function
        // serves all the files.
        benchmark::DoNotOptimize(file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good());
    }
}

// A file of the test writers' bytes, written once.
std::string Written(const std::string& name, const std::function<std::string()>& bytes)
{
    // The content comes as a function and not as a string, so the large buffers are built only
    // when the file is missing.
    const std::string path = Folder() + name;
    if (!QFileInfo::exists(QString::fromStdString(path)))
        WriteRawFile(path, bytes());
    return path;
}

// A sequence of undefined length with zero-length items, closed by its end marker. An item is then
// no more than its 8-byte header: 900,000 of them take 7.2 MB and carry no values, which leaves
// the cost per item to be measured. The count is part of the name, so each size has its own file.
std::string EmptyItems(int count)
{
    return Written("empty-items-" + std::to_string(count) + ".dcm", [count] {
        const RawWriter w(kRawExplicitLittle);
        std::string items;
        for (int i = 0; i < count; ++i)
            items += w.ItemHeader(0);
        return w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd()));
    });
}

// A directory of 200,000 image records of ten elements (some 2.2 million headers).
std::string Directory()
{
    return Written("dicomdir-200000-records", [] { return RawImageDirectory(200'000).Bytes(); });
}

} // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // Both flags are global to the toolkit. They are set before either reader runs, so the two
    // parse under the same rules.
    dcmIgnoreParsingErrors.set(OFTrue);
    dcmEnableUnknownVRConversion.set(OFTrue);
    // The files are made before the benchmarks run, so writing them is not in the measured times.
    const std::string enhanced = EnhancedMultiFrame();
    const std::string structures = StructureSet();
    const RawWriter plain(kRawExplicitLittle);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"enhanced_3000_frames", enhanced},
        {"rtstruct_10000_contours", structures},
        {"enhanced_15000_frames_72_headers",
         Written("enhanced-15000x72.dcm", [&] { return plain.File(RawEnhancedMultiFrame(plain, 15000, 49)); })},
        {"enhanced_45000_frames_25_headers",
         Written("enhanced-45000x25.dcm", [&] { return plain.File(RawEnhancedMultiFrame(plain, 45000, 2)); })},
        {"empty_items_100000", EmptyItems(100'000)},
        {"empty_items_900000", EmptyItems(900'000)},
        {"dicomdir_200000_records", Directory()},
    };
    // Two entries per file under one prefix, such as enhanced_3000_frames/bounded and
    // enhanced_3000_frames/toolkit, so a name filter can pick a file or a reader. They must be
    // registered before the run starts, which covers only what is registered by then.
    for (const auto& [name, path] : files) {
        benchmark::RegisterBenchmark((name + "/bounded").c_str(), Bounded, path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/toolkit").c_str(), Bare, path)->Unit(benchmark::kMillisecond);
    }
    // Takes the library's own options, such as the repetitions, out of the arguments before the
    // run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
