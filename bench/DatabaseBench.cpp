// Import of 1,000 generated DICOM files into a new database in link mode,
// against a bare DCMTK loop that reads the same header attributes of the same
// files. The import's own cost is the difference between the two.
//
// Run: build-*/bench/bench_database --benchmark_min_time=...

#include "database/QVDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Ten series of a hundred files give the 1,000 files of one import; both counts also shape the
// file names and the series and instance numbers.
constexpr int kSeries = 10;
constexpr int kPerSeries = 100;

// Owns the generated files: the temporary folder goes with the object, so the paths in `files` are
// good only while it lives. They are listed series by series, an order ReadHeaders depends on.
struct Corpus {
    QTemporaryDir dir;
    std::vector<QString> files;

    Corpus()
    {
        // One 64 x 64 frame of the constant 1000 serves every file; the value fits the 12 stored
        // bits, whose greatest is 4095.
        const std::vector<Uint16> pixels(64 * 64, 1000);
        char studyUid[100];
        // Generated once, outside both loops, so that all files belong to a single study and the
        // import is one AddStudy call.
        dcmGenerateUniqueIdentifier(studyUid);
        for (int s = 0; s < kSeries; ++s) {
            char seriesUid[100];
            dcmGenerateUniqueIdentifier(seriesUid);
            for (int i = 0; i < kPerSeries; ++i) {
                DcmFileFormat file;
                DcmDataset* d = file.getDataset();
                char sopUid[100];
                dcmGenerateUniqueIdentifier(sopUid);
                d->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
                d->putAndInsertString(DCM_SOPInstanceUID, sopUid);
                d->putAndInsertString(DCM_PatientName, "Bench^Patient");
                d->putAndInsertString(DCM_PatientID, "B1");
                d->putAndInsertString(DCM_PatientBirthDate, "19700101");
                d->putAndInsertString(DCM_StudyInstanceUID, studyUid);
                d->putAndInsertString(DCM_StudyID, "1");
                d->putAndInsertString(DCM_StudyDate, "20240102");
                d->putAndInsertString(DCM_StudyTime, "093000");
                d->putAndInsertString(DCM_StudyDescription, "Bench study");
                d->putAndInsertString(DCM_InstitutionName, "Bench");
                d->putAndInsertString(DCM_AccessionNumber, "A1");
                d->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
                d->putAndInsertString(DCM_SeriesNumber, std::to_string(s + 1).c_str());
                // Even series are CT and odd ones MR, so s = 0 gives CT and s = 3 gives MR.
                d->putAndInsertString(DCM_Modality, s % 2 ? "MR" : "CT");
                d->putAndInsertString(DCM_SeriesDate, "20240102");
                d->putAndInsertString(DCM_SeriesTime, "093500");
                d->putAndInsertString(DCM_SeriesDescription, "Bench series");
                d->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
                d->putAndInsertString(DCM_NumberOfFrames, "1");
                d->putAndInsertUint16(DCM_Rows, 64);
                d->putAndInsertUint16(DCM_Columns, 64);
                d->putAndInsertUint16(DCM_BitsAllocated, 16);
                d->putAndInsertUint16(DCM_BitsStored, 12);
                // The high bit counts from zero, hence 11 for 12 stored bits.
                d->putAndInsertUint16(DCM_HighBit, 11);
                d->putAndInsertUint16(DCM_PixelRepresentation, 0);
                d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
                d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
                d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
                const QString path = dir.path() + QStringLiteral("/s%1-i%2.dcm").arg(s).arg(i);
                file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
                files.push_back(path);
            }
        }
    }
};

// The files are generated on the first call and shared from then on. Each benchmark calls this
// ahead of its loop, which keeps the generation out of the measured time.
Corpus& Files()
{
    static Corpus corpus;
    return corpus;
}

// The status of the lookup is not needed: a missing attribute leaves the string empty, which
// toInt() then turns into 0 for the numeric fields.
QString Text(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    item->findAndGetOFString(tag, value);
    return QString::fromUtf8(value.c_str());
}

// The headers every import reads: the file up to its pixel data, and the
// patient, study, series and object attributes.
CQVDatabase::ImportStudy ReadHeaders(const std::vector<QString>& files)
{
    CQVDatabase::ImportStudy study;
    for (const QString& path : files) {
        DcmFileFormat file;
        // Transfer syntax and file format are detected from the file itself, and parsing stops at
        // the pixel data. A file that cannot be read is passed over and adds no object to the
        // study.
        if (file.loadFileUntilTag(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                  ERM_autoDetect, DCM_PixelData)
                .bad())
            continue;
        DcmDataset* d = file.getDataset();
        // An empty UID marks that no study attributes have been taken yet. Once the first readable
        // file has supplied one, the later files add only series and objects.
        if (study.uid.isEmpty()) {
            study.patientName = Text(d, DCM_PatientName);
            study.patientID = Text(d, DCM_PatientID);
            study.patientBirthDate = Text(d, DCM_PatientBirthDate);
            study.uid = Text(d, DCM_StudyInstanceUID);
            study.studyID = Text(d, DCM_StudyID);
            study.date = Text(d, DCM_StudyDate);
            study.time = Text(d, DCM_StudyTime);
            study.description = Text(d, DCM_StudyDescription);
            study.institution = Text(d, DCM_InstitutionName);
            study.accessionNumber = Text(d, DCM_AccessionNumber);
        }
        const QString seriesUid = Text(d, DCM_SeriesInstanceUID);
        // Only the last series is compared, which saves a lookup but needs the files of a series
        // to be adjacent. The paths s0-i0 to s9-i99 give ten series; in the order A, B, A, series
        // A would be entered twice.
        if (study.series.empty() || study.series.back().uid != seriesUid) {
            CQVDatabase::ImportSeries series;
            series.uid = seriesUid;
            series.seriesNumber = Text(d, DCM_SeriesNumber).toInt();
            series.modality = Text(d, DCM_Modality);
            series.description = Text(d, DCM_SeriesDescription);
            series.date = Text(d, DCM_SeriesDate);
            series.time = Text(d, DCM_SeriesTime);
            study.series.push_back(series);
        }
        CQVDatabase::ImportObject object;
        object.path = path;
        object.sopInstanceUid = Text(d, DCM_SOPInstanceUID);
        object.instanceNumber = Text(d, DCM_InstanceNumber).toInt();
        // A missing or unreadable frame count becomes 0 and is raised to 1, so a single image
        // without the attribute still counts as one frame.
        object.frames = std::max(1, Text(d, DCM_NumberOfFrames).toInt());
        study.series.back().objects.push_back(object);
    }
    return study;
}

// The reference loop: it runs the same ReadHeaders as BM_ImportLinked but hands the result to
// nobody, so subtracting its time leaves the share of the database.
void BM_ReadHeadersOnly(benchmark::State& state)
{
    const auto& files = Files().files;
    for (auto _ : state) {
        auto study = ReadHeaders(files);
        benchmark::DoNotOptimize(study);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_ReadHeadersOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A new database at `path`, made with the timing paused; null, and the run
// marked failed, when it cannot be created.
std::unique_ptr<CQVDatabase> NewDatabaseUntimed(benchmark::State& state, const QString& path)
{
    // Paused before the constructor, so opening and setting up the file are both left out. On
    // failure the caller gets null and must leave its loop.
    state.PauseTiming();
    auto db = std::make_unique<CQVDatabase>(path);
    if (!db->InitDatabase()) {
        state.SkipWithError("database could not be created");
        return nullptr;
    }
    state.ResumeTiming();
    return db;
}

// Reads the headers anew in each iteration, inside the timing, as a real import has to. The
// database object is destroyed at the end of the loop body, so that falls within the timing too.
void BM_ImportLinked(benchmark::State& state)
{
    const auto& files = Files().files;
    QTemporaryDir dbFolder;
    int round = 0;
    for (auto _ : state) {
        // The counter gives each iteration a file of its own, Bench0.qvdb, then Bench1.qvdb. With
        // one shared name, the second iteration would meet the study stored by the first.
        auto db = NewDatabaseUntimed(state, dbFolder.path() + QStringLiteral("/Bench%1.qvdb").arg(round++));
        if (!db)
            break;
        const auto rc = db->AddStudy(ReadHeaders(files), false);
        if (rc != ISQLiteDB::kOk) {
            state.SkipWithError("import failed");
            break;
        }
    }
    // Counts files rather than studies: 5 iterations over 1,000 files are 5,000 items, and the
    // report shows files per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_ImportLinked)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The database's part alone: the headers are read once, outside the timing.
void BM_AddStudyOnly(benchmark::State& state)
{
    const auto& files = Files().files;
    // Read once and const, so every iteration stores identical content and no header parsing
    // enters the measured time.
    const auto study = ReadHeaders(files);
    QTemporaryDir dbFolder;
    int round = 0;
    for (auto _ : state) {
        auto db = NewDatabaseUntimed(state, dbFolder.path() + QStringLiteral("/Only%1.qvdb").arg(round++));
        if (!db)
            break;
        if (db->AddStudy(study, false) != ISQLiteDB::kOk) {
            state.SkipWithError("import failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_AddStudyOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// Logging is set before any benchmark runs, since the first one to call Files() already works with
// DCMTK. Initialize takes its own flags out of argv; whatever is left counts as unrecognized and
// ends the program with 1.
int main(int argc, char** argv)
{
    // Reading up to the pixel data is what is wanted here; DCMTK's note about it is not.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
