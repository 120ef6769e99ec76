/*
 * Checks how studies get into a CQVDatabase: which rows an import adds, shares or refreshes, where
 * copied files go, and what remains when a copy or a write fails. Tests built on ImportStudy take
 * one from MakeStudy, pass it to AddStudy, whose flag chooses between linking and copying the
 * files, and then read back totals, paths and the files on disk. The last two start from the
 * object model instead: one files TestLeaf objects through AddStudySeriesAndImages, the other
 * calls ReadImportStudy on an object whose loading is held partway.
 */
#include "tests/database/DatabaseTestSupport.h"

#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/FrameGeometry.h"
#include "model/ImageObjectServices.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"

#include <QDirIterator>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Counts files at any depth; hidden files are not listed. A folder that does not exist gives 0, so
// a storage folder that was never made and an empty one both count as no copies.
int FilesUnder(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

TEST(Import, TheSameStudyTwiceAddsNoRowsAndRefreshesImages)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.3"), {"MR", "CT", "MR", ""}, 3);
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    // The second import has to find the study, its series and its images by their keys. Were one
    // of the lookups to miss, the counts below would double, for example 24 images instead of 4
    // series of 3.
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 1);
    EXPECT_EQ(Count(db, "series"), 4);
    EXPECT_EQ(Count(db, "images"), 12);

    const auto studies = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(studies.size(), 1u);
    const auto& s = studies[0];
    // The study's modality joins the distinct values of its series in sorted order and leaves out
    // the empty one: MR, CT, MR and "" give CT/MR.
    EXPECT_EQ(s.modality, QStringLiteral("CT/MR"));
    // Dates are stored as seconds since 1970 in UTC: this one is 1 January 1980, and the study
    // time below is 2 January 2024, 09:30:00.
    EXPECT_EQ(s.patientBirthDate, 315532800);
    EXPECT_EQ(s.timeDate, 1704187800);
    EXPECT_EQ(s.images, 12);
    // The three files of a series hold 100, 101 and 102 bytes, so four series make 1212. A
    // re-import that added to the old total would answer 2424.
    EXPECT_EQ(s.size, 4 * (100 + 101 + 102));
    EXPECT_EQ(s.statusId, 0);
    // The time of adding comes from the clock, so only a lower bound can be checked. An import
    // alone leaves the opened time at 0.
    EXPECT_GT(s.timeDateAdded, 1700000000);
    EXPECT_EQ(s.timeDateOpened, 0);
    // Linked files keep their absolute paths.
    EXPECT_EQ(db.GetStudiesFilePaths({s.id}).front(), study.series[0].objects[0].path);
}

TEST(Import, StudyKeysAndSeriesKeys)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.4"), {"CT"}, 1);
    study.patientBirthDate = QStringLiteral("19600101");
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    // Birth dates before 1970 are negative: 3653 days of 86400 seconds lie between 1 January 1960
    // and 1970. Zero therefore cannot serve as a lower limit for dates.
    EXPECT_EQ(db.GetStudies(QString(), 0, 0).front().patientBirthDate, -315619200);

    auto caseOnly = study;
    caseOnly.patientName = QStringLiteral("DOE^JANE"); // ASCII case does not make another study
    ASSERT_EQ(db.AddStudy(caseOnly, false), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 1);

    // The study UID alone does not identify a study. The same UID with another patient ID gets a
    // row of its own.
    auto otherPatient = study;
    otherPatient.patientID = QStringLiteral("P2");
    ASSERT_EQ(db.AddStudy(otherPatient, false), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 2);

    // Two series with one UID and modality and no number share one row.
    auto noNumber = MakeStudy(o.folder, QStringLiteral("1.2.5"), {"MR", "MR"}, 1);
    for (auto& series : noNumber.series) {
        series.uid = QStringLiteral("same");
        series.seriesNumber = -1;
    }
    ASSERT_EQ(db.AddStudy(noNumber, false), ISQLiteDB::kOk);
    // The text MR picks out the study just filed, since the two filed before it hold only CT.
    const auto rows = db.GetStudies(QStringLiteral("MR"), 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    const auto series = db.GetSeries(rows[0].id);
    ASSERT_EQ(series.size(), 1u);
    // The missing number is read back as -1, distinct from a series numbered 0, and the objects of
    // both series hang under the one row.
    EXPECT_EQ(series[0].seriesNumber, -1);
    EXPECT_EQ(series[0].images, 2);
}

TEST(Import, FramesCountAndMissingFilesAddNoSize)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.6"), {"XA", "SR"}, 1);
    study.series[0].objects[0].frames = 30;
    study.series[1].objects[0].frames = 0; // a report counts as one image
    // This object names a path where no file exists. In a linked import that is not an error: the
    // object still gets its image row, only with size 0.
    CQVDatabase::ImportObject gone;
    gone.path = o.folder + QStringLiteral("/gone.dcm");
    gone.sopInstanceUid = QStringLiteral("gone");
    study.series[1].objects.push_back(gone);
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    const auto s = db.GetStudies(QString(), 0, 0).front();
    // The image total counts frames, with at least one for each object: 30 for the XA object, 1
    // for the report with 0 frames and 1 for the missing file.
    EXPECT_EQ(s.images, 32);
    // Two files of 100 bytes; the missing one adds nothing.
    EXPECT_EQ(s.size, 200);
    const auto images = db.GetSeriesImages({db.GetSeries(s.id)[1].id});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].size, 0);
}

// A receive files a study a few instances at a time: the totals of its study and series rows end as those of
// one import of everything, also for the series an import did not touch.
TEST(Import, AStudyFiledInPartsHasTheTotalsOfOneImport)
{
    OpenDatabase whole;
    OpenDatabase parts;
    auto study = MakeStudy(whole.folder, QStringLiteral("1.2.8"), {"MR", "CT"}, 3);
    study.series[0].objects[1].frames = 12;
    ASSERT_EQ(whole.db->AddStudy(study, false), ISQLiteDB::kOk);

    // MR's first instance, all of CT, then the rest of MR.
    auto part = [&](int series, int first, int count) {
        // Works on a copy of the whole study, cut down to one series and then to `count` objects
        // from `first`, so the study-level keys stay equal and each part lands in the same study
        // row.
        CQVDatabase::ImportStudy one = study;
        one.series = {study.series[series]};
        auto& objects = one.series[0].objects;
        objects.assign(objects.begin() + first, objects.begin() + first + count);
        return one;
    };
    // MR is touched by the first and the last import and CT only by the second. The totals must
    // thus take in rows filed earlier, not just the objects of the current call.
    for (const auto& one : {part(0, 0, 1), part(1, 0, 3), part(0, 1, 2)})
        ASSERT_EQ(parts.db->AddStudy(one, false), ISQLiteDB::kOk);

    const auto expected = whole.db->GetStudies(QString(), 0, 0);
    const auto actual = parts.db->GetStudies(QString(), 0, 0);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(actual.size(), 1u);
    // MR gives 1 + 12 + 1 frames and CT gives 3. Checking the number itself keeps the test from
    // passing when both databases are wrong in the same way.
    EXPECT_EQ(actual[0].images, 17);
    EXPECT_EQ(actual[0].images, expected[0].images);
    EXPECT_EQ(actual[0].size, expected[0].size);
    EXPECT_EQ(actual[0].modality, expected[0].modality);
    const auto expectedSeries = whole.db->GetSeries(expected[0].id);
    const auto actualSeries = parts.db->GetSeries(actual[0].id);
    ASSERT_EQ(actualSeries.size(), expectedSeries.size());
    // Series are compared position by position, so filing in parts must not change their order
    // either.
    for (size_t i = 0; i < actualSeries.size(); ++i) {
        SCOPED_TRACE(actualSeries[i].modality.toStdString());
        EXPECT_EQ(actualSeries[i].uid, expectedSeries[i].uid);
        EXPECT_EQ(actualSeries[i].images, expectedSeries[i].images);
        EXPECT_EQ(actualSeries[i].size, expectedSeries[i].size);
    }
}

TEST(Import, CopiesGoIntoNumberedFoldersAndAReimportReplacesTheCopy)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString storage = db.GetStorageFolder();
    EXPECT_EQ(storage, o.folder + QStringLiteral("/Clinic.qvstorage"));

    // 1000 files already fill f-00000: the next copy opens f-00001.
    QDir().mkpath(storage + QStringLiteral("/f-00000"));
    // The names run from image-000000000 to image-000000999. Numbering goes on across folders, so
    // the next copy is number 1000 even though it is the first file in f-00001.
    for (int i = 0; i < 1000; ++i)
        WriteFile(storage + QStringLiteral("/f-00000/image-%1.dcm").arg(i, 9, 10, QLatin1Char('0')), "x");
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.7"), {"CT"}, 2);
    ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
    const auto ids = std::vector<int64_t>{1, 2};
    // The row holds a path relative to the storage folder, written with a backslash. GetImagePath
    // answers it as stored, while GetImagesPaths answers the absolute path with forward slashes
    // that can be opened.
    EXPECT_EQ(db.GetImagePath(1), QStringLiteral("f-00001\\image-000001000.dcm"));
    EXPECT_EQ(db.GetImagePath(2), QStringLiteral("f-00001\\image-000001001.dcm"));
    const auto paths = db.GetImagesPaths(ids);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], storage + QStringLiteral("/f-00001/image-000001000.dcm"));
    EXPECT_EQ(ReadFile(paths[1]), ReadFile(study.series[0].objects[1].path));

    // Importing again with copying keeps one copy per image.
    ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
    // The replaced copies must go, or four files would be here. The names of the new copies are
    // not fixed by this test, only that both rows lead to files that exist.
    EXPECT_EQ(FilesUnder(storage + QStringLiteral("/f-00001")), 2);
    EXPECT_EQ(Count(db, "images"), 2);
    for (const QString& p : db.GetImagesPaths(ids))
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
}

// The same instance fetched twice under two file names (C-MOVE's
// "CT.<uid>.dcm" and WADO-RS's "<uid>.dcm") and filed in one run into a new
// series: one image row, and with copying one copy in the storage folder.
TEST(Import, OneInstanceUnderTwoFileNamesIsOneImage)
{
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "linked");
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        auto study = MakeStudy(o.folder, QStringLiteral("1.2.9"), {"CT"}, 2);
        // Same instance and same bytes as the first object, but another path and another case of
        // the UID. It is the third object filed, so it meets a row made earlier in the same run.
        CQVDatabase::ImportObject twice = study.series[0].objects[0];
        twice.sopInstanceUid = twice.sopInstanceUid.toUpper(); // the column ignores ASCII case
        twice.path = o.folder + QStringLiteral("/wado/%1.dcm").arg(twice.sopInstanceUid);
        WriteFile(twice.path, ReadFile(study.series[0].objects[0].path));
        study.series[0].objects.push_back(twice);
        ASSERT_EQ(db.AddStudy(study, copy), ISQLiteDB::kOk);
        EXPECT_EQ(Count(db, "images"), 2);
        EXPECT_EQ(db.GetStudies(QString(), 0, 0).front().images, 2);
        // With copying, the copy made for the first name must not stay behind as a third file.
        // With linking, the object filed last wins, so row 1 points to the second path.
        if (copy)
            EXPECT_EQ(FilesUnder(db.GetStorageFolder()), 2);
        else
            EXPECT_EQ(db.GetImagePath(1), twice.path);
    }
}

TEST(Import, ALinkedImportOfTheStoredCopyItselfKeepsTheFile)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.8"), {"CT"}, 1);
    ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
    const QString copy = db.GetImagesPaths({1}).front();
    ASSERT_TRUE(QFileInfo::exists(copy));

    auto linked = study;
    linked.series[0].objects[0].path = copy;
    // The source is the very file the row already points to. An import that drops the old copy
    // when it refreshes a row would delete its own source here, so the two paths have to be
    // recognized as one file.
    ASSERT_EQ(db.AddStudy(linked, false), ISQLiteDB::kOk);
    EXPECT_TRUE(QFileInfo::exists(copy));
    // The row keeps its relative form and does not turn into an absolute link to the copy.
    EXPECT_EQ(db.GetImagePath(1), QStringLiteral("f-00000\\image-000000000.dcm"));
}

TEST(Import, AFailedWriteLeavesNoRowsAndNoCopies)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    // The trigger refuses inserts into images only, not those into studies and series. The zero
    // counts below therefore show that a failure at the image level takes the whole study with it,
    // copies included.
    db.GetConnection()->Execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON images BEGIN SELECT RAISE(ABORT, 'no'); END"), {});
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.9"), {"CT"}, 2);
    EXPECT_NE(db.AddStudy(study, true), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 0);
    EXPECT_EQ(Count(db, "series"), 0);
    EXPECT_EQ(Count(db, "images"), 0);
    EXPECT_EQ(FilesUnder(db.GetStorageFolder()), 0);
}

// A copy that fails leaves its object out and the rest of the study in, but
// the import does not answer success, and the failures are told with the
// system's reason. A full disk fails the same way as the folder that cannot be
// made here.
TEST(Import, AFailingCopyLeavesThatObjectOutAndIsReported)
{
    const struct {
        const char* name;
        bool blockStorage; // a file where the storage folder must go
        int imagesLeft;
        int failures;
        const char* reason;
    } cases[] = {
        {"a source file gone", false, 1, 1, "No such file or directory"},
        {"no storage folder", true, 0, 2, ""},
    };
    for (const auto& c : cases) {
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        auto study = MakeStudy(o.folder, QStringLiteral("1.2.10"), {"CT"}, 2);
        // A plain file at the folder's path keeps the folder from being made, so both copies fail
        // and no image is left. In the other case only the first source is gone, and the second
        // object is still filed.
        if (c.blockStorage)
            WriteFile(db.GetStorageFolder(), "in the way");
        else
            QFile::remove(study.series[0].objects[0].path);
        // Taking the failures also clears them, so the tally read after the import belongs to that
        // import alone.
        db.TakeCopyFailures();
        EXPECT_NE(db.AddStudy(study, true), ISQLiteDB::kOk) << c.name;
        EXPECT_EQ(Count(db, "images"), c.imagesLeft) << c.name;
        EXPECT_EQ(Count(db, "studies"), 1) << c.name;
        const CQVDatabase::CopyFailures failures = db.TakeCopyFailures();
        EXPECT_EQ(failures.files, c.failures) << c.name;
        EXPECT_FALSE(failures.reason.isEmpty()) << c.name;
        // An empty expected reason means that the text is not fixed for this case; it only has to
        // be non-empty, as checked above.
        if (*c.reason)
            EXPECT_EQ(failures.reason, QString::fromUtf8(c.reason)) << c.name;
        EXPECT_EQ(db.TakeCopyFailures().files, 0) << c.name << ": taking clears the tally";
        // The same study again, linked: nothing to copy, nothing to report.
        EXPECT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.11"), {"CT"}, 1), false), ISQLiteDB::kOk);
    }
}

TEST(Import, TextValuesWithQuotesAndPercentSignsAreStoredAsTheyAre)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto study = MakeStudy(o.folder, QStringLiteral("1.2.11"), {"CT"}, 1);
    study.patientName = QStringLiteral("O'Brien \"Bob\" 100%; DROP TABLE studies; --");
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    // The second import looks the study up by the same texts. Values have to be bound, not pasted
    // into the SQL: the quote in the name would end the literal, and the lookup would fail or miss
    // the row.
    ASSERT_EQ(db.AddStudy(study, false), ISQLiteDB::kOk);
    const auto rows = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].patientName, study.patientName);
}

namespace {

// A DICOM leaf of the object model standing in for a loaded file.
class TestLeaf : public CDicomObject, public IImageObjectServices
{
public:
    // A plane of 0.0 means that no image plane is made at all, as for the report below. Any other
    // value gets a FrameGeometry in which this constructor sets only the distance.
    TestLeaf(CollectionObjectType type, const QString& file, const QString& uid, int number, uint32_t frames,
             double plane)
        : CDicomObject(type), m_frames(frames)
    {
        SetPath(file);
        sopInstanceUid = uid;
        SetInstanceNumber(number);
        if (plane != 0.0) {
            imagePlane = std::make_unique<FrameGeometry>();
            imagePlane->planeDistance = plane;
        }
    }
    // Opening and loading succeed without touching the file, and the leaf counts as loaded from
    // the start, so what gets filed comes from the members set in the constructor.
    bool Open(bool, bool) override { return true; }
    bool Load(QStringView, bool, bool) override { return true; }
    bool IsLoaded() const override { return true; }
    uint32_t GetFrameCount() const override { return m_frames; }
    bool IsMultiFrame() const override { return m_frames > 1; }
    void UpdateAnnotations() override {}

private:
    uint32_t m_frames;
};

} // namespace

TEST(Import, AStudyOfTheObjectModel)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto patient = std::make_shared<CDicomPatient>();
    patient->name = QStringLiteral("Roe^Richard");
    patient->patientId = QStringLiteral("ID7");
    patient->birthDate = QStringLiteral("19600101");
    auto studyProbe = std::make_shared<CDicomStudy>();
    studyProbe->studyInstanceUid = QStringLiteral("2.25.1");
    studyProbe->studyDate = QStringLiteral("20240102");
    // From here on the code works with the pointer the call answers, not with the probe. It is a
    // raw pointer, and `patient` stays alive until the test ends.
    CDicomStudy* study = patient->FindOrAddStudy(studyProbe);
    const char* modalities[] = {"MR", "SR"};
    for (int s = 0; s < 2; ++s) {
        auto seriesProbe = std::make_shared<CDicomSeries>();
        seriesProbe->seriesInstanceUid = QStringLiteral("2.25.1.%1").arg(s);
        seriesProbe->modality = QString::fromLatin1(modalities[s]);
        seriesProbe->seriesNumber = s + 1;
        CDicomSeries* series = study->FindOrAddSeries(seriesProbe);
        const QString file = o.folder + QStringLiteral("/m%1.dcm").arg(s);
        // Ten bytes of 'm' are not a DICOM file, so the import can take only the size from it; the
        // other values must come from the object model.
        WriteFile(file, QByteArray(10, 'm'));
        series->AddObject(std::make_shared<TestLeaf>(s == 0 ? CollectionTypeDicomImage : CollectionTypeStructuredReport,
                                                     file, QStringLiteral("2.25.1.%1.1").arg(s), 4, s == 0 ? 30 : 1,
                                                     s == 0 ? -12.5 : 0.0));
    }
    ASSERT_EQ(db.AddStudySeriesAndImages(patient.get(), study, false), ISQLiteDB::kOk);
    // Without a patient the call answers an error, and the study filed just before remains the
    // only one.
    EXPECT_EQ(db.AddStudySeriesAndImages(nullptr, study, false), ISQLiteDB::kError);

    const auto rows = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].patientName, QStringLiteral("Roe^Richard"));
    EXPECT_EQ(rows[0].patientBirthDate, -315619200);
    EXPECT_EQ(rows[0].modality, QStringLiteral("MR/SR"));
    EXPECT_EQ(rows[0].images, 31); // 30 frames and a report counting one
    const auto images = db.GetStudiesImages({rows[0].id});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].frames, 30);
    // The distance of the image plane is what ends up as the slice location, sign included.
    EXPECT_DOUBLE_EQ(images[0].sliceLocation, -12.5);
    EXPECT_EQ(images[0].instanceNumber, 4);
    // TestLeaf answers one frame for the report, yet its row holds 0. The study total above still
    // counts it as one image.
    EXPECT_EQ(images[1].frames, 0);
}

namespace {

// A CT object of `frames` frames of 8 by 8 pixels, uncompressed.
void WriteMultiFrameCt(const QString& path, int frames)
{
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    d->putAndInsertString(DCM_SOPClassUID, UID_EnhancedCTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.77.1");
    d->putAndInsertString(DCM_PatientName, "MULTI^FRAME");
    d->putAndInsertString(DCM_PatientID, "MF1");
    d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.77");
    d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.77.2");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    d->putAndInsertUint16(DCM_Rows, 8);
    d->putAndInsertUint16(DCM_Columns, 8);
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // 60 frames of 8 by 8 make 3840 samples of 16 bits, all of one value, since the test looks at
    // the frame count and not at the pixels.
    const std::vector<Uint16> pixels(size_t(8 * 8 * frames), 100);
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    // A failed assertion leaves only this function, not the calling test, which then stops at its
    // own check of LoadFileFormat.
    ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
}

} // namespace

// A 60-frame object that a window has just opened holds only the frames
// decoded so far; the import files the 60 frames its file has (the view's
// loader is held after its first chunk so the moment is certain).
TEST(Import, AMultiFrameObjectStillLoadingIsFiledWithAllItsFrames)
{
    const QString path = FreshFolder() + QStringLiteral("/multiframe.dcm");
    WriteMultiFrameCt(path, 60);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    ImageEnvironment env;
    // The callback captures its own copy of the shared future, while `held` is captured by
    // reference and must outlive the loader. The limit of 30 seconds lets the loader go on even if
    // the test ends early and never releases it.
    env.announceFrames = [&, released](CDicomSeries*) {
        held = true;
        released.wait_for(std::chrono::seconds(30));
    };
    SetImageEnvironment(env);
    {
        CDicomContainer container;
        auto object = std::make_shared<CDCMImageObject>(path);
        ASSERT_TRUE(object->LoadFileFormat());
        container.AddObject(object);
        // With one frame to a chunk, the loader reaches the callback long before the 60th frame.
        object->SetChunkSize(1);
        ASSERT_TRUE(object->Load(path, true, false));
        // Waits up to 3000 times 10 ms, that is 30 seconds, for the loader to reach the callback.
        // From then on the object is known to be partly loaded.
        for (int i = 0; i < 3000 && !held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(held);
        // Shows that the object itself still answers too few frames, so the 60 expected below
        // cannot have come from its own count.
        EXPECT_LT(object->GetFrameCount(), 60u);

        const auto patients = container.GetPatients();
        ASSERT_EQ(patients.size(), 1u);
        const auto studies = patients.front()->GetStudies();
        ASSERT_EQ(studies.size(), 1u);
        const auto study = CQVDatabase::ReadImportStudy(*patients.front(), *studies.front());
        ASSERT_EQ(study.series.size(), 1u);
        ASSERT_EQ(study.series[0].objects.size(), 1u);
        EXPECT_EQ(study.series[0].objects[0].frames, 60);
        // Release comes before Unload: until then the loader sits in the callback, and an Unload
        // that waits for it would be held up as well.
        release.set_value();
        object->Unload();
    }
    // The callback refers to locals of this test, so it is taken out of the environment before
    // they go.
    SetImageEnvironment({});
}
