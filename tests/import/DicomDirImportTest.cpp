#include "ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/RawDicom.h"
#include "tests/support/RawDicomDir.h"

#include "foundation/PathUtils.h"
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/DataDictionary.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// What reaches the toolkit's log (the reading's own lines among it) while it lives, at the level the program
// logs at; the log's configuration is restored afterwards.
class RecordedLog
{
public:
    RecordedLog()
    {
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new Recorder(*this)));
        root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
        InstallDicomMessageBound();
    }
    ~RecordedLog()
    {
        dcmtk::log4cplus::Logger::getRoot().removeAllAppenders();
        OFLog::configure(OFLogger::WARN_LOG_LEVEL);
        InstallDicomMessageBound();
    }
    RecordedLog(const RecordedLog&) = delete;
    RecordedLog& operator=(const RecordedLog&) = delete;

    // The lines recorded so far that name `path`, taken.
    QStringList TakeAbout(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        QStringList about;
        for (const QString& line : m_lines)
            if (line.contains(path))
                about << line;
        m_lines.clear();
        return about;
    }

private:
    class Recorder : public dcmtk::log4cplus::Appender
    {
    public:
        explicit Recorder(RecordedLog& log) : m_log(log) {}
        ~Recorder() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
        {
            std::lock_guard lock(m_log.m_mutex);
            m_log.m_lines << QString::fromUtf8(event.getMessage().c_str());
        }

    private:
        RecordedLog& m_log;
    };

    std::mutex m_mutex;
    QStringList m_lines;
};

// A writable copy of the corpus' DICOMDIR medium (relative file IDs such as
// 77654033\CR1\6154) in a folder of its own.
QString CopyMedium(const QString& name)
{
    const QString folder = NewTestFolder(name);
    const QString source = PydicomCorpusFolder() + QStringLiteral("/dicomdirtests");
    for (const QString& part : {QStringLiteral("77654033"), QStringLiteral("98892001"), QStringLiteral("98892003")})
        EXPECT_TRUE(CopyTree(source + QLatin1Char('/') + part, folder + part));
    EXPECT_TRUE(QFile::copy(source + QStringLiteral("/DICOMDIR"), folder + QStringLiteral("DICOMDIR")));
    QFile::setPermissions(folder + QStringLiteral("DICOMDIR"), QFile::ReadOwner | QFile::WriteOwner);
    return folder;
}

// Replaces a file ID inside the DICOMDIR's bytes by one of the same length,
// so that every record offset stays valid.
bool PatchFileId(const QString& dicomDir, const QByteArray& from, const QByteArray& to)
{
    if (from.size() != to.size())
        return false;
    QFile file(dicomDir);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0)
        return false;
    bytes.replace(at, from.size(), to);
    return WriteBytes(dicomDir, bytes);
}

struct TreeCounts {
    int patients = 0;
    int studies = 0;
    int series = 0;
    int objects = 0;
    bool operator==(const TreeCounts&) const = default;
};

TreeCounts Count(const CDicomContainer& container)
{
    TreeCounts counts;
    for (const auto& patient : container.GetPatients()) {
        ++counts.patients;
        for (const auto& study : patient->GetStudies()) {
            ++counts.studies;
            for (const auto& series : study->GetSeriesList()) {
                ++counts.series;
                counts.objects += int(series->GetChildCount());
            }
        }
    }
    return counts;
}

std::ostream& operator<<(std::ostream& out, const TreeCounts& c)
{
    return out << c.patients << "/" << c.studies << "/" << c.series << "/" << c.objects;
}

QByteArray Digest(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

TEST(DicomDirImport, MediumWithRelativeIdsBuildsTheTreeFromItsRecords)
{
    const QString medium = CopyMedium(QStringLiteral("cd"));
    const QByteArray before = Digest(medium + QStringLiteral("DICOMDIR"));
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    // Two patients, six studies, thirteen series, every file of the medium.
    EXPECT_EQ(Count(*container), (TreeCounts{2, 6, 13, int(FilesBelow(medium).size()) - 1}));
    EXPECT_EQ(before, Digest(medium + QStringLiteral("DICOMDIR"))); // the medium is only read

    const auto patients = container->GetPatients();
    ASSERT_EQ(patients.front()->patientId, QStringLiteral("77654033"));
    const auto study = patients.front()->GetStudies().front();
    const auto series = study->GetSeriesList().front();
    // Leaves come from the records: paths under the medium, files not opened.
    const CDicomObject* leaf = series->GetFirstObject();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->GetPath(), medium + QStringLiteral("77654033/CR1/6154"));
    EXPECT_EQ(leaf->GetLoadedFile(), nullptr);
    // Missing descriptive attributes are read from the first file.
    EXPECT_EQ(series->description, QStringLiteral("Cervical LAT"));
    EXPECT_EQ(study->description, QStringLiteral("XR C Spine Comp Min 4 Views"));
    EXPECT_EQ(study->modality, QStringLiteral("CR"));
}

TEST(DicomDirImport, ComponentsMatchWhateverTheLetterCaseOfTheMount)
{
    const QString medium = CopyMedium(QStringLiteral("lower"));
    ASSERT_TRUE(QDir(medium + QStringLiteral("77654033")).rename(QStringLiteral("CR1"), QStringLiteral("cr1")));
    ASSERT_TRUE(QDir(medium + QStringLiteral("98892003")).rename(QStringLiteral("MR700"), QStringLiteral("Mr700")));
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Count(*container).objects, int(FilesBelow(medium).size()) - 1);
    EXPECT_TRUE(ObjectPaths(*container).contains(medium + QStringLiteral("77654033/cr1/6154")));
}

TEST(DicomDirImport, MissingFilesArePassedOverAndAnEmptyMediumIsReported)
{
    const QString medium = CopyMedium(QStringLiteral("missing"));
    ASSERT_TRUE(QFile::remove(medium + QStringLiteral("77654033/CR2/6247"))); // the only image of its series
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Count(*container), (TreeCounts{2, 6, 12, int(FilesBelow(medium).size()) - 1}));

    // With every file gone the medium still answers, without patients, and
    // the import tells the user.
    for (const QString& part : {QStringLiteral("77654033"), QStringLiteral("98892001"), QStringLiteral("98892003")})
        ASSERT_TRUE(QDir(medium + part).removeRecursively());
    QStringList messages;
    factory.SetMessageSink([&](const QString& text) { messages << text; });
    CWorker worker;
    EXPECT_EQ(factory.AddToDicomContainer(medium + QStringLiteral("DICOMDIR"), true, nullptr, true, &worker, nullptr,
                                          false, false),
              nullptr);
    EXPECT_EQ(messages, QStringList{QStringLiteral("No DICOM images found in %1DICOMDIR").arg(medium)});
}

TEST(DicomDirImport, FileIdsThatLeaveTheMediumAreRefused)
{
    const QString medium = CopyMedium(QStringLiteral("escape"));
    // "..\OUTSIDE00\6154" points to a real DICOM file beside the medium, and
    // an absolute ID of the same length to another one.
    const QString outside = QDir::cleanPath(medium + QStringLiteral("../OUTSIDE00/6154"));
    const QByteArray absolute =
        QByteArray("/tmp/qv") + QByteArray::number(qlonglong(::getpid())).rightJustified(10, '0');
    // Both lie outside this test's medium: taken away again, whatever ends the test.
    const auto removeOutside = [&outside, &absolute] {
        QDir(QFileInfo(outside).absolutePath()).removeRecursively();
        QFile::remove(QString::fromLatin1(absolute));
    };
    removeOutside();
    const auto cleanup = qScopeGuard(removeOutside);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(outside).absolutePath()));
    ASSERT_TRUE(QFile::copy(medium + QStringLiteral("77654033/CR1/6154"), outside));
    ASSERT_TRUE(QFile::copy(medium + QStringLiteral("77654033/CR2/6247"), QString::fromLatin1(absolute)));
    ASSERT_TRUE(PatchFileId(medium + QStringLiteral("DICOMDIR"), "77654033\\CR1\\6154", "..\\OUTSIDE00\\6154"));
    ASSERT_TRUE(PatchFileId(medium + QStringLiteral("DICOMDIR"), "77654033\\CR2\\6247", absolute));

    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    QFile::remove(QString::fromLatin1(absolute));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(factory.RefusedFileIdCount(), 2);
    for (const QString& path : ObjectPaths(*container))
        EXPECT_TRUE(path.startsWith(medium)) << path.toStdString();
    EXPECT_EQ(Count(*container).objects, int(FilesBelow(medium).size()) - 1 - 2);
}

// Records whose path text stays on the medium but runs through a link that
// leaves it (a file link, a folder link) are refused; a link to another file
// of the medium is read.
TEST(DicomDirImport, LinksThatLeaveTheMediumAreRefused)
{
    const QString medium = CopyMedium(QStringLiteral("links"));
    const QString outside = NewTestFolder(QStringLiteral("outside"));
    const QByteArray file = QFile::encodeName(medium + QStringLiteral("77654033/CR1/6154"));
    ASSERT_TRUE(QFile::rename(QFile::decodeName(file), outside + QStringLiteral("6154")));
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("6154")).constData(), file.constData()), 0);
    const QString folder = medium + QStringLiteral("77654033/CR2");
    ASSERT_TRUE(CopyTree(folder, outside + QStringLiteral("CR2")));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("CR2")).constData(),
                        QFile::encodeName(folder).constData()),
              0);
    // Inside the medium: CR3's file becomes a link to its own copy nearby.
    const QString inner = medium + QStringLiteral("77654033/CR3/6278");
    ASSERT_TRUE(QFile::rename(inner, inner + QStringLiteral(".real")));
    ASSERT_EQ(::symlink("6278.real", QFile::encodeName(inner).constData()), 0);

    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(factory.RefusedFileIdCount(), 2);
    const QStringList paths = ObjectPaths(*container);
    EXPECT_FALSE(paths.contains(QFile::decodeName(file)));
    EXPECT_FALSE(paths.contains(folder + QStringLiteral("/6247")));
    EXPECT_TRUE(paths.contains(inner));
}

TEST(DicomDirImport, SeriesWithoutDescriptionAnywhereIsNamedSo)
{
    const QString medium = NewTestFolder(QStringLiteral("tiny"));
    ASSERT_TRUE(CopyTree(PydicomCorpusFolder() + QStringLiteral("/dicomdirtests/TINY_ALPHA"), medium));
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    const auto series = container->GetPatients().front()->GetStudies().front()->GetSeriesList().front();
    EXPECT_EQ(series->description, QStringLiteral("No series description"));
}

TEST(DicomDirImport, ReadingTheSameMediumTwiceAddsNothing)
{
    const QString medium = CopyMedium(QStringLiteral("twice"));
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    const TreeCounts first = Count(*container);
    container->MarkAllForRemoval();
    ASSERT_EQ(factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), container, nullptr), container);
    EXPECT_EQ(Count(*container), first);
    for (CDicomObject* object : AllObjects(*container))
        EXPECT_FALSE(object->IsMarkedForRemoval());
}

TEST(DicomDirImport, FilesThatAreNoUsableDirectoryAnswerEmpty)
{
    const QString folder = PydicomCorpusFolder();
    const QString cases[] = {
        folder + QStringLiteral("/CT_small.dcm"),                     // an image, no records
        folder + QStringLiteral("/dicomdirtests/DICOMDIR-empty.dcm"), // no records
        folder + QStringLiteral("/dicomdirtests/DICOMDIR-nopatient"), // no PATIENT record
        folder + QStringLiteral("/README.txt"),                       // not DICOM
        folder + QStringLiteral("/no/such/DICOMDIR"),
    };
    for (const QString& path : cases) {
        CQVImportFactory factory;
        EXPECT_EQ(factory.ReadDicomDir(path, nullptr, nullptr), nullptr) << path.toStdString();
    }
}

TEST(DicomDirImport, EncodingVariantsOfTheCorpusReadAlike)
{
    const QString medium = CopyMedium(QStringLiteral("variants"));
    CQVImportFactory factory;
    auto reference = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(reference, nullptr);
    // Every file of the medium but the directory itself is one of its images: the variants have all of them
    // to agree on.
    ASSERT_EQ(ObjectPaths(*reference).size(), FilesBelow(medium).size() - 1);
    for (const QString& variant : {QStringLiteral("DICOMDIR-bigEnd"), QStringLiteral("DICOMDIR-implicit"),
                                   QStringLiteral("DICOMDIR-reordered")}) {
        ASSERT_TRUE(QFile::copy(PydicomCorpusFolder() + QStringLiteral("/dicomdirtests/") + variant, medium + variant));
        auto container = factory.ReadDicomDir(medium + variant, nullptr, nullptr);
        ASSERT_NE(container, nullptr) << variant.toStdString();
        EXPECT_EQ(ObjectPaths(*container), ObjectPaths(*reference)) << variant.toStdString();
    }
}
// A DICOMDIR written record by record: one patient, study and series whose
// leaf records are given as (type, file ID, SOP class, transfer syntax, number).
struct LeafRecord {
    E_DirRecType type;
    const char* fileId;
    const char* sopClass;
    const char* transferSyntax;
    const char* instanceNumber;
};

bool WriteDicomDir(const QString& path, const std::vector<LeafRecord>& leaves, const char* birthDate = "")
{
    DcmDicomDir dir(OFFilename(QFile::encodeName(path).constData()), "TESTSET");
    auto* patient = new DcmDirectoryRecord(ERT_Patient, nullptr, OFFilename());
    patient->putAndInsertString(DCM_PatientID, "R1");
    patient->putAndInsertString(DCM_PatientName, "RECORD^ONLY");
    if (*birthDate)
        patient->putAndInsertString(DCM_PatientBirthDate, birthDate);
    auto* study = new DcmDirectoryRecord(ERT_Study, nullptr, OFFilename());
    study->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.77");
    study->putAndInsertString(DCM_StudyDescription, "RECORDS");
    study->putAndInsertString(DCM_StudyID, "1");
    auto* series = new DcmDirectoryRecord(ERT_Series, nullptr, OFFilename());
    series->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.77.1");
    series->putAndInsertString(DCM_Modality, "OT");
    series->putAndInsertString(DCM_SeriesNumber, "1");
    for (const LeafRecord& leaf : leaves) {
        auto* record = new DcmDirectoryRecord(leaf.type, nullptr, OFFilename());
        record->putAndInsertString(DCM_ReferencedFileID, leaf.fileId);
        if (*leaf.sopClass)
            record->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, leaf.sopClass);
        if (*leaf.transferSyntax)
            record->putAndInsertString(DCM_ReferencedTransferSyntaxUIDInFile, leaf.transferSyntax);
        record->putAndInsertString(DCM_InstanceNumber, leaf.instanceNumber);
        series->insertSub(record);
    }
    study->insertSub(series);
    patient->insertSub(study);
    dir.getRootRecord().insertSub(patient);
    return dir.write().good();
}

TEST(DicomDirImport, LeafClassFollowsTheRecordWithoutOpeningFiles)
{
    const QString medium = NewTestFolder(QStringLiteral("records"));
    // The files are all the same secondary capture: what leaf each makes,
    // its record says, and the leaf reads its file when first opened.
    int instance = 0;
    for (const char* name : {"IMG1", "IMG2", "VID1", "SR1", "PDF1", "CDA1", "KO1"}) {
        const RawWriter writer(kRawExplicitLittle, ++instance);
        ASSERT_TRUE(WriteBytes(medium + QStringLiteral("DATA/") + QLatin1String(name),
                               QByteArray::fromStdString(writer.File(Joined(RawImage(writer))))));
    }
    ASSERT_TRUE(
        WriteDicomDir(medium + QStringLiteral("DICOMDIR"),
                      {
                          {ERT_Image, "DATA\\IMG1", "1.2.840.10008.5.1.4.1.1.2", "", "7"},
                          {ERT_Image, "\\DATA\\IMG2", "1.2.840.10008.5.1.4.1.1.2", "", "8"},
                          {ERT_Image, "DATA\\VID1", "1.2.840.10008.5.1.4.1.1.77.1.4.1", "1.2.840.10008.1.2.4.102", "9"},
                          {ERT_Image, "DATA\\SR1", "1.2.840.10008.5.1.4.1.1.88.11", "", "10"},
                          {ERT_EncapDoc, "DATA\\PDF1", "1.2.840.10008.5.1.4.1.1.104.1", "", "11"},
                          {ERT_EncapDoc, "DATA\\CDA1", "1.2.840.10008.5.1.4.1.1.104.2", "", "12"},
                          {ERT_KeyObjectDoc, "DATA\\KO1", "1.2.840.10008.5.1.4.1.1.88.59", "", "13"},
                      }));
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    std::map<QString, std::pair<int, int>> leaves; // file name -> type code, instance number
    for (CDicomObject* object : AllObjects(*container)) {
        EXPECT_EQ(object->GetLoadedFile(), nullptr);
        leaves[object->GetFileName()] = {object->GetType(), object->GetInstanceNumber()};
    }
    const std::map<QString, std::pair<int, int>> expected = {
        {QStringLiteral("IMG1"), {CollectionTypeDicomImage, 7}},
        {QStringLiteral("IMG2"), {CollectionTypeDicomImage, 8}},
        {QStringLiteral("VID1"), {CollectionTypeVideo, 9}},
        {QStringLiteral("SR1"), {CollectionTypeStructuredReport, 10}},
        {QStringLiteral("PDF1"), {CollectionTypePdf, 11}},
        {QStringLiteral("KO1"), {CollectionTypeStructuredReport, 0}},
    };
    EXPECT_EQ(leaves, expected);
    const auto series = container->GetPatients().front()->GetStudies().front()->GetSeriesList().front();
    EXPECT_EQ(series->description, QStringLiteral("No series description"));
}

// A record naming a file the program refuses (nested deeper than the reading
// follows, or of no bytes at all) files nothing, as the folder road files
// nothing of it; the reading says why, once, for the file it refuses. The
// record beside them files its image.
TEST(DicomDirImport, ARecordNamingAFileTheProgramRefusesFilesNothing)
{
    ConfigureDicomReading();
    const QString medium = NewTestFolder(QStringLiteral("refusedfiles"));
    const RawWriter good(kRawExplicitLittle, 1);
    const RawWriter deep(kRawExplicitLittle, 2);
    ASSERT_TRUE(
        WriteBytes(medium + QStringLiteral("DATA/GOOD"), QByteArray::fromStdString(good.File(Joined(RawImage(good))))));
    ASSERT_TRUE(WriteBytes(medium + QStringLiteral("DATA/DEEP"),
                           QByteArray::fromStdString(deep.File(ImageThen(deep, RawNested(deep, 20000, false))))));
    ASSERT_TRUE(WriteBytes(medium + QStringLiteral("DATA/EMPTY"), QByteArray()));
    ASSERT_TRUE(WriteDicomDir(medium + QStringLiteral("DICOMDIR"),
                              {
                                  {ERT_Image, "DATA\\GOOD", "1.2.840.10008.5.1.4.1.1.7", "", "1"},
                                  {ERT_Image, "DATA\\DEEP", "1.2.840.10008.5.1.4.1.1.7", "", "2"},
                                  {ERT_Image, "DATA\\EMPTY", "1.2.840.10008.5.1.4.1.1.7", "", "3"},
                              }));
    const auto filed = [](const std::shared_ptr<CDicomContainer>& container) {
        QStringList names;
        if (container)
            for (CDicomObject* object : AllObjects(*container))
                names << object->GetFileName();
        names.sort();
        return names;
    };
    RecordedLog log;
    CQVImportFactory factory;
    const auto fromRecords = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(fromRecords, nullptr);
    EXPECT_EQ(filed(fromRecords), QStringList{QStringLiteral("GOOD")});
    const QStringList told = log.TakeAbout(medium + QStringLiteral("DATA/DEEP"));
    EXPECT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
    // The folder road files the same.
    EXPECT_EQ(filed(ReadPathsQuietly({medium + QStringLiteral("DATA")})), QStringList{QStringLiteral("GOOD")});
}

// Patient records often leave out the birth date that the files carry; every
// road that reads a medium's records shows the files' date then, and the
// record's own date where it has one.
TEST(DicomDirImport, BirthDateComesFromTheFilesWhereThePatientRecordLacksIt)
{
    enum class Road { DicomDirFile, FolderOfTheMedium, ZipOfTheMedium };
    struct Case {
        const char* name;
        Road road;
        const char* recordDate;
        const char* fileDate;
        const char* expected;
    };
    const Case cases[] = {
        {"DICOMDIR opened, record without date", Road::DicomDirFile, "", "19650314", "19650314"},
        {"DICOMDIR opened, record with its date", Road::DicomDirFile, "19650101", "19650314", "19650101"},
        {"DICOMDIR opened, no date anywhere", Road::DicomDirFile, "", "", ""},
        {"folder of the medium, record without date", Road::FolderOfTheMedium, "", "19650314", "19650314"},
        {"ZIP of the medium, record without date", Road::ZipOfTheMedium, "", "19650314", "19650314"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString medium = NewTestFolder(QStringLiteral("birth") + QString::number(++n));
        CtFileFields fields;
        fields.patientBirthDate = c.fileDate;
        ASSERT_TRUE(WriteCtFile(medium + QStringLiteral("DATA/IMG1"), fields));
        ASSERT_TRUE(WriteDicomDir(medium + QStringLiteral("DICOMDIR"),
                                  {{ERT_Image, "DATA\\IMG1", "1.2.840.10008.5.1.4.1.1.2", "", "1"}}, c.recordDate));
        std::shared_ptr<CDicomContainer> container;
        CQVImportFactory factory;
        switch (c.road) {
        case Road::DicomDirFile:
            container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
            break;
        case Road::FolderOfTheMedium:
            container = ReadPathsQuietly({medium});
            break;
        case Road::ZipOfTheMedium: {
            const QString archive =
                NewTestFolder(QStringLiteral("birthzip") + QString::number(n)) + QStringLiteral("medium.zip");
            ASSERT_TRUE(ZipWithTool(archive, medium));
            container = ReadPathsQuietly({archive});
            break;
        }
        }
        ASSERT_NE(container, nullptr);
        const auto patients = container->GetPatients();
        ASSERT_FALSE(patients.empty());
        for (const auto& patient : patients)
            EXPECT_EQ(patient->birthDate, QLatin1String(c.expected)) << patient->patientId.toStdString();
    }
}
} // namespace

namespace {
// Opened on the road File > Open takes, the directory names the reference's
// files, says nothing and stays as it was.
void ExpectOpensLike(const QString& directory, const CDicomContainer& reference)
{
    const QByteArray before = Digest(directory);
    CWorker worker;
    QStringList messages;
    CQVImportFactory opening;
    opening.SetMessageSink([&messages](const QString& text) { messages << text; });
    const auto opened = std::dynamic_pointer_cast<CDicomContainer>(
        opening.AddToDicomContainer(directory, true, nullptr, true, &worker, nullptr, false, false));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(ObjectPaths(*opened), ObjectPaths(reference));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    EXPECT_EQ(Digest(directory), before);
}
} // namespace

// A copy or a writer leaves a few stray bytes after the directory (fewer than
// an element header): it opens as without them on every road, and stays as it
// was.
TEST(DicomDirImport, ADirectoryFollowedByAFewStrayBytesOpensAsWithoutThem)
{
    const QString medium = CopyMedium(QStringLiteral("stray"));
    const QString directory = medium + QStringLiteral("DICOMDIR");
    CQVImportFactory factory;
    auto reference = factory.ReadDicomDir(directory, nullptr, nullptr);
    ASSERT_NE(reference, nullptr);
    QFile file(directory);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    file.close();
    for (const int count : {1, 3, 7})
        for (const char* kind : {"zeros", "0xFF", "random"}) {
            SCOPED_TRACE(std::to_string(count) + " bytes of " + kind);
            QByteArray tail(count, std::string(kind) == "zeros" ? '\0' : '\xFF');
            if (std::string(kind) == "random")
                tail = QByteArray("\x5A\xC3\x17\x8E\x21\xF0\x66", count);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(original + tail), original.size() + count);
            file.close();
            ExpectOpensLike(directory, *reference);
        }
}

// Writers pad a medium's directory with zeros (a sector, a block, more): it
// opens as without the padding, on the road File > Open takes, and stays as
// it was.
TEST(DicomDirImport, ADirectoryFollowedByPaddingOpensAsWithoutIt)
{
    const QString medium = CopyMedium(QStringLiteral("padded"));
    const QString directory = medium + QStringLiteral("DICOMDIR");
    CQVImportFactory factory;
    auto reference = factory.ReadDicomDir(directory, nullptr, nullptr);
    ASSERT_NE(reference, nullptr);
    const qint64 size = QFileInfo(directory).size();
    for (const qint64 padding : {qint64(132), qint64(2048), qint64(16) << 20}) {
        SCOPED_TRACE(padding);
        ASSERT_EQ(::truncate(QFile::encodeName(directory).constData(), off_t(size)), 0);
        ASSERT_EQ(::truncate(QFile::encodeName(directory).constData(), off_t(size + padding)), 0);
        ExpectOpensLike(directory, *reference);
    }
}

namespace {
std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Images the records name (each file is read once as the import meets its
// record; what leaf it makes, the record says).
void WriteImageFiles(const QString& medium, const QStringList& names)
{
    int instance = 0;
    for (const QString& name : names) {
        const RawWriter writer(kRawExplicitLittle, ++instance);
        const std::string bytes = writer.File(Joined(RawImage(writer)));
        ASSERT_TRUE(WriteBytes(medium + QStringLiteral("DATA/") + name, QByteArray::fromStdString(bytes)));
    }
}
} // namespace

// Two hundred thousand image records under two patients, four studies and
// twenty series, of which only the last three have their files: every chain
// is linked to its end, and the missing files are passed over. The records
// lie in the file in the opposite order of the tree (a writer that puts each
// new record first), which costs a search through the records not yet
// linked for every record to a reader that looks records up by position.
TEST(DicomDirImport, TwoHundredThousandRecordsAreLinkedToTheEndOfEveryChain)
{
    constexpr int kImages = 200'000;
    const QString medium = NewTestFolder(QStringLiteral("large"));
    RawDirectory dir;
    int written = 0;
    for (int p = 0; p < 2; ++p) {
        const int patient = dir.Patient("P" + std::to_string(p));
        for (int s = 0; s < 2; ++s) {
            const std::string study = "1.2.826.0.1.3680043.2.1143.5." + std::to_string(p) + "." + std::to_string(s);
            const int studyRecord = dir.Study(patient, study);
            for (int r = 0; r < 5; ++r) {
                const int series = dir.Series(studyRecord, study + "." + std::to_string(r));
                for (int i = 0; i < kImages / 20; ++i, ++written)
                    dir.Image(series, "DATA\\I" + std::to_string(written), written >= kImages - 3);
            }
        }
    }
    ASSERT_TRUE(dir.Write(Native(medium + QStringLiteral("DICOMDIR")), true));
    WriteImageFiles(medium, {QStringLiteral("I199997"), QStringLiteral("I199998"), QStringLiteral("I199999")});

    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Count(*container), (TreeCounts{1, 1, 1, 3}));
    EXPECT_EQ(ObjectPaths(*container),
              (QStringList{medium + QStringLiteral("DATA/I199997"), medium + QStringLiteral("DATA/I199998"),
                           medium + QStringLiteral("DATA/I199999")}));

    // With every file gone the directory still answers, without patients.
    ASSERT_TRUE(QDir(medium + QStringLiteral("DATA")).removeRecursively());
    container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Count(*container), TreeCounts{});
}

// Offsets that loop or name no record: each ends its chain, no record is
// read twice, and what the chains reach before is read.
TEST(DicomDirImport, LoopingOrStrayOffsetsEndTheirChain)
{
    // P1 > ST1 > SE1 > I1, I2, I3 and P2 > ST2 > SE2 > I4, every file there.
    struct Medium {
        RawDirectory dir;
        int p1, p2, se1, se2, i1, i2, i3;
        Medium()
        {
            p1 = dir.Patient("P1");
            se1 = dir.Series(dir.Study(p1, "1.2.826.0.1.3680043.2.1143.6.1"), "1.2.826.0.1.3680043.2.1143.6.1.1");
            i1 = dir.Image(se1, "DATA\\I1", true);
            i2 = dir.Image(se1, "DATA\\I2", true);
            i3 = dir.Image(se1, "DATA\\I3", true);
            p2 = dir.Patient("P2");
            se2 = dir.Series(dir.Study(p2, "1.2.826.0.1.3680043.2.1143.6.2"), "1.2.826.0.1.3680043.2.1143.6.2.1");
            dir.Image(se2, "DATA\\I4", true);
        }
    };
    struct Case {
        const char* name;
        std::function<void(Medium&)> change;
        bool answers;
        TreeCounts counts;
        QStringList files; // the leaves, in tree order
    };
    const QStringList all{"I1", "I2", "I3", "I4"};
    const Case cases[] = {
        {"sound", [](Medium&) {}, true, {2, 2, 2, 4}, all},
        {"the last image names the first as its next",
         [](Medium& m) { m.dir.records[m.i3].next = m.i1; },
         true,
         {2, 2, 2, 4},
         all},
        {"an image names itself as its next",
         [](Medium& m) { m.dir.records[m.i2].next = m.i2; },
         true,
         {2, 2, 2, 3},
         {"I1", "I2", "I4"}},
        {"an image names its patient as its lower level",
         [](Medium& m) { m.dir.records[m.i1].lower = m.p1; },
         true,
         {2, 2, 2, 4},
         all},
        {"the second patient names the first as its next",
         [](Medium& m) { m.dir.records[m.p2].next = m.p1; },
         true,
         {2, 2, 2, 4},
         all},
        {"a next offset names no record",
         [](Medium& m) { m.dir.records[m.i1].next = kRawNowhere; },
         true,
         {2, 2, 2, 2},
         {"I1", "I4"}},
        {"a lower-level offset names no record",
         [](Medium& m) { m.dir.records[m.se1].lower = kRawNowhere; },
         true,
         {1, 1, 1, 1},
         {"I4"}},
        {"the second series' chain joins the first's",
         [](Medium& m) { m.dir.records[m.se2].lower = m.i2; },
         true,
         {1, 1, 1, 3},
         {"I1", "I2", "I3"}},
        {"the root's first record is no record", [](Medium& m) { m.dir.firstOfRoot = kRawNowhere; }, false, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString medium = NewTestFolder(QStringLiteral("loops%1").arg(++n));
        WriteImageFiles(medium, all);
        Medium m;
        c.change(m);
        ASSERT_TRUE(m.dir.Write(Native(medium + QStringLiteral("DICOMDIR"))));
        CQVImportFactory factory;
        const auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
        ASSERT_EQ(container != nullptr, c.answers);
        if (!container)
            continue;
        EXPECT_EQ(Count(*container), c.counts);
        QStringList files;
        for (const QString& path : ObjectPaths(*container))
            files << QFileInfo(path).fileName();
        EXPECT_EQ(files, c.files);
    }
}

// Records nested eighty thousand levels deep (each the lower level of the
// one before: patients below patients, images below images) are linked
// without recursion, and the walk reads patient, study, series and image
// levels only.
TEST(DicomDirImport, RecordsNestedWithoutEndAreReadFourLevelsDeep)
{
    constexpr int kDepth = 80'000;
    const QString medium = NewTestFolder(QStringLiteral("deep"));
    WriteImageFiles(medium, {QStringLiteral("I0"), QStringLiteral("I1")});
    RawDirectory dir;
    const int patient = dir.Patient("P1");
    int below = dir.Series(dir.Study(patient, "1.2.826.0.1.3680043.2.1143.7.1"), "1.2.826.0.1.3680043.2.1143.7.1.1");
    for (int i = 0; i < kDepth; ++i)
        below = dir.Image(below, "DATA\\I" + std::to_string(i % 2), true);
    below = dir.Patient("P2");
    for (int i = 0; i < kDepth; ++i)
        below = dir.Below(below, RawDirRecord("PATIENT"));
    ASSERT_TRUE(dir.Write(Native(medium + QStringLiteral("DICOMDIR"))));

    CQVImportFactory factory;
    const auto container = factory.ReadDicomDir(medium + QStringLiteral("DICOMDIR"), nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Count(*container), (TreeCounts{1, 1, 1, 1}));
    EXPECT_EQ(ObjectPaths(*container), QStringList{medium + QStringLiteral("DATA/I0")});
}

namespace {
// Two patients P1 and P2, each with one study, series and image record (I1, I2, their class named so that the
// files are not read), written by the toolkit's directory class with records of `lengths`; the record
// `damaged` names holds sequences nested `depth` deep before its patient's or image's attributes.
bool WriteTwoPatientDirectory(const QString& medium, const std::string& damaged, int depth, E_EncodingType lengths)
{
    DcmDicomDir dir(OFFilename(QFile::encodeName(medium + QStringLiteral("DICOMDIR")).constData()), "TWO");
    for (const std::string number : {"1", "2"}) {
        auto* patient = new DcmDirectoryRecord(ERT_Patient, nullptr, OFFilename());
        auto* study = new DcmDirectoryRecord(ERT_Study, nullptr, OFFilename());
        auto* series = new DcmDirectoryRecord(ERT_Series, nullptr, OFFilename());
        auto* image = new DcmDirectoryRecord(ERT_Image, nullptr, OFFilename());
        const std::string uid = "1.2.826.0.1.3680043.2.1143.78." + number;
        for (DcmDirectoryRecord* record : {patient, image}) {
            if (damaged != (record == patient ? "P" : "I") + number)
                continue;
            DcmItem* level = record;
            for (int i = 0; i < depth; ++i)
                if (level->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, level, -2).bad())
                    return false;
            level->putAndInsertString(DCM_SeriesInstanceUID, uid.c_str());
        }
        patient->putAndInsertString(DCM_PatientID, ("P" + number).c_str());
        patient->putAndInsertString(DCM_PatientName, ("PATIENT^" + number).c_str());
        study->putAndInsertString(DCM_StudyInstanceUID, uid.c_str());
        study->putAndInsertString(DCM_StudyDescription, "TWO");
        series->putAndInsertString(DCM_SeriesInstanceUID, (uid + ".1").c_str());
        series->putAndInsertString(DCM_Modality, "CT");
        image->putAndInsertString(DCM_ReferencedFileID, ("DATA\\I" + number).c_str());
        image->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, "1.2.840.10008.5.1.4.1.1.2");
        image->putAndInsertString(DCM_ReferencedSOPInstanceUIDInFile, (uid + ".1.1").c_str());
        image->putAndInsertString(DCM_ReferencedTransferSyntaxUIDInFile, "1.2.840.10008.1.2.1");
        series->insertSub(image);
        study->insertSub(series);
        patient->insertSub(study);
        dir.getRootRecord().insertSub(patient);
    }
    return dir.write(EXS_LittleEndianExplicit, lengths).good();
}
} // namespace

// A record holding an element nested deeper than a reading follows makes the directory a file the reading
// refuses: the medium still opens, that element alone dropped, every other record read (before and after it,
// and its own record's attributes after it). Where the walk to the element's end cannot follow it, the rest
// of its record goes with it; where the record does not say where it ends either, the directory ends before
// the element, as a damaged data set keeps what comes before the damage.
TEST(DicomDirImport, ARecordNestedDeeperThanAReadingFollowsLosesOnlyWhatItHolds)
{
    // DCMTK reads as in the running viewer.
    ConfigureDicomReading();
    struct Case {
        const char* name;
        const char* damaged;
        int depth;
        E_EncodingType lengths;
        QStringList patientIds;
        QStringList files;
    };
    const Case cases[] = {
        {"the first patient's record", "P1", 300, EET_UndefinedLength, {"P1", "P2"}, {"I1", "I2"}},
        {"the second patient's record, of defined length", "P2", 300, EET_ExplicitLength, {"P1", "P2"}, {"I1", "I2"}},
        {"the first image's record", "I1", 300, EET_UndefinedLength, {"P1", "P2"}, {"I1", "I2"}},
        {"the first patient's record, past the walk", "P1", 1500, EET_ExplicitLength, {"", "P2"}, {"I1", "I2"}},
        {"the second patient's record, past the walk, of undefined length",
         "P2",
         5000,
         EET_UndefinedLength,
         {"P1"},
         {"I1"}},
    };
    RecordedLog log;
    for (const Case& c : cases)
        for (const bool readBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readBefore ? ", read whole before" : ""));
            const QString medium = NewTestFolder(QStringLiteral("nested"));
            const QString directory = medium + QStringLiteral("DICOMDIR");
            WriteImageFiles(medium, {QStringLiteral("I1"), QStringLiteral("I2")});
            ASSERT_TRUE(WriteTwoPatientDirectory(medium, c.damaged, c.depth, c.lengths));
            if (readBefore) {
                // Read whole first, as a folder scan or an earlier opening may have: the reading refuses it, and for
                // a while refuses any reading of it, its header's too.
                DcmFileFormat whole;
                ASSERT_TRUE(ReadDicomFile(whole, directory).bad());
            }
            log.TakeAbout(directory);

            CQVImportFactory factory;
            const auto container = factory.ReadDicomDir(directory, nullptr, nullptr);
            ASSERT_NE(container, nullptr);
            // The directory is read, and the one line about it says how.
            const QStringList told = log.TakeAbout(directory);
            ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
            EXPECT_TRUE(told[0].startsWith(directory + QStringLiteral(": read "))) << told[0].toStdString();
            QStringList ids;
            for (const auto& patient : container->GetPatients())
                ids << patient->patientId;
            ids.sort();
            EXPECT_EQ(ids, c.patientIds);
            QStringList files;
            for (const QString& path : ObjectPaths(*container))
                files << GetFileNamePart(path);
            files.sort();
            EXPECT_EQ(files, c.files);
        }
}
