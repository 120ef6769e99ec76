// Unattended runs of the real program, started as a user types them, without
// a display: what lands on disk and the exit status.
#include "../import/ImportTestSupport.h"
#include "../support/Corpus.h"
#include "../support/ImageFixtures.h"
#include "../support/MeasuredRun.h"
#include "../support/RawDicom.h"
#include "app/batch/BatchRuns.h"
#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "foundation/FileFind.h"
#include "foundation/PathUtils.h"
#include "model/DicomFileReading.h"
#include "objects/DataDictionary.h"
#include "platform/AppFolders.h"
#include "settings/XMLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Outcome = ProgramOutcome;

// Runs the program to its end (a batch run never opens a window); a run
// still going after `timeoutMs` is killed and gives the exit code -1.
Outcome RunProgram(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 180000)
{
    return RunToEnd(QStringLiteral(QV_APP_EXECUTABLE), arguments, environment, timeoutMs);
}

Outcome RunProgram(const QStringList& arguments)
{
    return RunProgram(arguments, OffscreenEnvironment());
}

QStringList FilesUnder(const QString& folder)
{
    QStringList files = ListFilesRecursive(folder);
    files.sort();
    return files;
}

// The journals a folder of journals holds.
std::string Journals(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden).join(u' ').toStdString();
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Element(const QString& path, const DcmTagKey& tag)
{
    DcmFileFormat file;
    OFString value;
    if (file.loadFile(path.toStdString().c_str()).good())
        file.getDataset()->findAndGetOFString(tag, value);
    return value.c_str();
}

// Two series of one patient: three CT images in `folder`.
void WriteTwoSeries(const QString& folder)
{
    for (int i = 1; i <= 3; ++i) {
        CtFileFields fields;
        fields.instanceNumber = i;
        if (i == 3)
            fields.seriesUid += ".2";
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct%1.dcm").arg(i), fields));
    }
}

class BatchRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        in = NewTestFolder(QStringLiteral("in"));
        out = NewTestFolder(QStringLiteral("out")) + QStringLiteral("result/");
        WriteTwoSeries(in);
    }
    QString in, out;
};

// Runs that export or copy the input: what OUT holds afterwards.
struct WrittenCase {
    const char* name;
    QStringList arguments; // after -in IN -out OUT
    const char* suffix;    // of every file written
    int count;             // files written
    const char* prefix;    // of every file name; empty: any
};

TEST_F(BatchRun, EachRunWritesItsFilesFlatAndEndsWithZero)
{
    const WrittenCase cases[] = {
        {"copy", {QStringLiteral("-scanAndCopy")}, ".dcm", 3, ""},
        {"png", {QStringLiteral("-scanAndConvert"), "-format", "png", "-overlay", "anonymous"}, ".png", 3, "img-"},
        {"no format", {QStringLiteral("-scanAndConvert")}, ".jpg", 3, "img-"},
        {"tif word", {QStringLiteral("-scanAndConvert"), "-format", "tif"}, ".jpg", 3, "img-"},
        {"mp4", {QStringLiteral("-scanAndConvert"), "-format", "mp4"}, ".mp4", 2, ""},
        {"avi", {QStringLiteral("-scanAndConvert"), "-format", "avi"}, ".avi", 2, ""},
        {"csv", {QStringLiteral("-scanAndConvert"), "-format", "csv"}, ".csv", 3, "ct"},
        {"anonymize", {QStringLiteral("-anonymize")}, "_anon.dcm", 3, ""},
    };
    // What the user chose in the dialogs last time plays no part in a run.
    ASSERT_TRUE(WriteBytes(settings::GetUserSettingsFolder() + QStringLiteral("settings.xml"),
                           "<settings><exportImage createSubFolder=\"true\" jpeg_quality=\"10\" fileNamePrefix=\"x\"/>"
                           "<exportVideo separateFiles=\"false\"/><exportText createSubFolder=\"true\"/>"
                           "<copyToFolder createSubFolder=\"true\"/><anonymize createSubFolder=\"true\"/>"
                           "</settings>"));
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        const Outcome outcome =
            RunProgram(QStringList{c.arguments.front(), "-in", in, "-out", out} + c.arguments.mid(1));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        EXPECT_EQ(Journals(AppFolders::DataFolder() + QStringLiteral("/pending-writes")), "")
            << "a run that ended leaves no journal of its writes";
        const QStringList files = FilesUnder(out);
        EXPECT_EQ(files.size(), c.count);
        for (const QString& file : files) {
            EXPECT_EQ(GetFolderPart(file), out) << "no sub folders: " << file.toStdString();
            EXPECT_TRUE(file.endsWith(QLatin1String(c.suffix))) << file.toStdString();
            EXPECT_TRUE(GetFileNamePart(file).startsWith(QLatin1String(c.prefix))) << file.toStdString();
        }
        if (QLatin1String(c.name) == QLatin1String("copy")) {
            for (const QString& file : files)
                EXPECT_EQ(Bytes(file), Bytes(in + GetFileNamePart(file)));
        }
        if (QLatin1String(c.name) == QLatin1String("anonymize")) {
            for (const QString& file : files)
                EXPECT_NE(Element(file, DCM_PatientName), "DOE^JOHN");
        }
    }
}

TEST_F(BatchRun, CopyTakesEveryFolderOfAJoinedInput)
{
    const QString second = NewTestFolder(QStringLiteral("second"));
    CtFileFields fields;
    fields.studyUid += ".9";
    fields.seriesUid += ".9";
    ASSERT_TRUE(WriteCtFile(second + QStringLiteral("other.dcm"), fields));
    const Outcome outcome = RunProgram({"-scanAndCopy", "-in", in + "|" + second, "-out", out});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
    EXPECT_EQ(FilesUnder(out).size(), 4);
}

// Runs that cannot do what they were asked: nothing written, the reason on
// standard error, a status other than 0.
struct FailureCase {
    const char* name;
    QStringList arguments; // "IN" and "OUT" stand for the folders
    const char* message;
};

TEST_F(BatchRun, RunsThatCannotWorkSayWhyAndFail)
{
    const QString empty = NewTestFolder(QStringLiteral("empty"));
    // A file the reading refuses, its reason said by every run (an anonymize
    // run's log names no file by itself).
    const QString deep = NewTestFolder(QStringLiteral("deep")) + QStringLiteral("deep.dcm");
    const RawWriter writer(kRawExplicitLittle);
    ASSERT_TRUE(WriteRawFile(deep.toStdString(), writer.File(ImageThen(writer, RawNested(writer, 3000, false)))));
    const FailureCase cases[] = {
        {"anonymize of a file nested too deep",
         {"-anonymize", "-in", "DEEP", "-out", "OUT"},
         "DEEP: could not be read: its sequences nest deeper than the reading follows"},
        {"export of a file nested too deep",
         {"-scanAndConvert", "-in", "DEEP", "-out", "OUT"},
         "DEEP: not read, its sequences nest deeper than the reading follows"},
        {"copy without out", {"-scanAndCopy", "-in", "IN"}, "Wrong input folder or output folder"},
        {"export without in", {"-scanAndConvert", "-out", "OUT"}, "Wrong input folder or output folder"},
        {"anonymize without out", {"-anonymize", "-in", "IN"}, "Wrong input folder or output folder"},
        {"conversion without out", {"-scanAndConvertToDicom", "-in", "IN"}, "Wrong input folder or output folder"},
        {"import without in", {"-importToDabase", "-database", "OUT/db.qvdb"}, "Wrong input folder"},
        {"nothing readable", {"-scanAndCopy", "-in", "EMPTY", "-out", "OUT"}, "No DICOM images found"},
        {"no disc", {"-scanCDAndCopy", "-out", "OUT"}, "No DICOM images found on CD/DVD"},
        {"database that cannot open",
         {"-importToDabase", "-in", "IN", "-database", "IN/ct1.dcm/db.qvdb"},
         "Database file can't be opened."},
        {"no pictures", {"-scanAndConvertToDicom", "-in", "EMPTY", "-out", "OUT"}, "No pictures"},
        {"output named by a file",
         {"-scanAndCopy", "-in", "IN", "-out", "IN/ct1.dcm"},
         "Export failed.\nError: Cannot make the folder IN/ct1.dcm: File exists"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QStringList arguments;
        for (QString argument : c.arguments)
            arguments << argument.replace("IN", in.chopped(1))
                             .replace("OUT", out.chopped(1))
                             .replace("EMPTY", empty)
                             .replace("DEEP", deep);
        const Outcome outcome = RunProgram(arguments);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_NE(outcome.exitCode, -1) << "the run ended by itself";
        EXPECT_TRUE(outcome.standardError.contains(
            QString::fromLatin1(c.message).replace("IN", in.chopped(1)).replace("DEEP", deep)))
            << outcome.standardError.toStdString();
        EXPECT_TRUE(FilesUnder(out).isEmpty());
    }
}

// A file read whole says nothing on any road: encapsulated images (JPEG
// 2000, RLE, JPEG), a deflated one and a plain CT, exported as tag text and as
// a picture, each run with an empty standard error.
TEST_F(BatchRun, FilesReadWholeSayNothing)
{
    for (const char* name :
         {"JPEG2000.dcm", "MR_small_RLE.dcm", "SC_rgb_jpeg_dcmtk.dcm", "image_dfl.dcm", "CT_small.dcm"}) {
        for (const char* format : {"txt", "png"}) {
            SCOPED_TRACE(std::string(name) + " as " + format);
            QDir(out).removeRecursively();
            const Outcome outcome = RunProgram({QStringLiteral("-scanAndConvert"), QStringLiteral("-in"),
                                                CorpusFile(QString::fromLatin1(name)), QStringLiteral("-out"), out,
                                                QStringLiteral("-format"), QString::fromLatin1(format)});
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(outcome.standardError.toStdString(), "");
            EXPECT_EQ(FilesUnder(out).size(), 1);
        }
    }
}

// A path that is not there or a format word the run does not know ends
// every run that takes them before it reads anything: exit status 2 and a
// line on standard error naming the path or the word.
TEST_F(BatchRun, MissingPathsAndUnknownFormatsEndWithTwoAndAreNamed)
{
    const QString missingFolder = in + QStringLiteral("gone");
    const QString missingFile = in + QStringLiteral("gone.dcm");
    const QString orphan = in + QStringLiteral("gone/out"); // its parent folder is not there
    const QString inputMissing = QStringLiteral("The input folder or file %1 does not exist");
    const QString outputOrphan = QStringLiteral("The output folder %1 cannot be made: %2 does not exist");
    struct Case {
        QString name;
        QStringList arguments;
        QString message;
    };
    std::vector<Case> cases;
    // Every run that reads -in and writes into -out (-scanCDAndCopy reads
    // the -in given after it instead of the discs).
    for (const char* run :
         {"-scanAndCopy", "-scanCDAndCopy", "-anonymize", "-scanAndConvert", "-scanAndConvertToDicom"}) {
        const QString name = QString::fromLatin1(run);
        cases.push_back({name + " missing input folder",
                         {run, "-in", missingFolder, "-out", out},
                         inputMissing.arg(missingFolder)});
        cases.push_back(
            {name + " missing input file", {run, "-in", missingFile, "-out", out}, inputMissing.arg(missingFile)});
        cases.push_back({name + " output without a parent",
                         {run, "-in", in, "-out", orphan},
                         outputOrphan.arg(orphan, missingFolder)});
    }
    for (const QString& input : {missingFolder, missingFile})
        cases.push_back({"-importToDabase " + input,
                         {"-importToDabase", "-in", input, "-database", out + "db.qvdb"},
                         inputMissing.arg(input)});
    cases.push_back({"one of two inputs missing",
                     {"-scanAndCopy", "-in", in + "|" + missingFile, "-out", out},
                     inputMissing.arg(missingFile)});
    const QString formats = QStringLiteral("jpeg, png, bmp, gif, tiff, wmf, wmv, avi, mp4, txt or csv");
    for (const char* word : {"xyz", "jpeg2000"})
        cases.push_back(
            {QStringLiteral("format \"%1\"").arg(QLatin1String(word)),
             {"-scanAndConvert", "-in", in, "-out", out, "-format", word},
             QStringLiteral("Unknown format \"%1\": the formats are %2").arg(QLatin1String(word), formats)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QDir(out).removeRecursively();
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.standardError.toStdString();
        EXPECT_EQ(outcome.standardError.trimmed().toStdString(), c.message.toStdString());
        EXPECT_FALSE(QFileInfo::exists(out)) << "nothing made";
        EXPECT_FALSE(QFileInfo::exists(orphan));
    }
}

// One line for each file: a file the run leaves out, or one whose copy it
// cannot write, is named once with its reason.
TEST_F(BatchRun, AnonymizeNamesEveryDicomFileItDoesNotWrite)
{
    // An RT Structure Set (no image: the folder run files images, reports,
    // videos and PDF documents) with its file meta header, and a DICOMDIR.
    DcmFileFormat structure;
    ASSERT_TRUE(structure.loadFile(CorpusFile(QStringLiteral("rtstruct.dcm")).toStdString().c_str()).good());
    ASSERT_TRUE(
        structure.saveFile((in + QStringLiteral("rtstruct.dcm")).toStdString().c_str(), EXS_LittleEndianExplicit)
            .good());
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("dicomdirtests/DICOMDIR")), in + QStringLiteral("DICOMDIR")));
    // An image whose copy's name ("_anon" added) is longer than the file system takes.
    const QString longName = QString(248, u'n') + QStringLiteral(".dcm");
    CtFileFields fields;
    fields.instanceNumber = 4;
    ASSERT_TRUE(WriteCtFile(in + longName, fields));
    // A meta header followed by zeros: the reading refuses it.
    ASSERT_TRUE(WriteRawFile((in + QStringLiteral("damaged.dcm")).toStdString(),
                             RawWriter(kRawExplicitLittle).File(std::string(256, '\0'))));

    const Outcome outcome = RunProgram({"-anonymize", "-in", in.chopped(1), "-out", out.chopped(1)});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.standardError.toStdString();
    EXPECT_EQ(FilesUnder(out).size(), 3);
    const QStringList lines = outcome.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(in + longName + QStringLiteral(": File name too long")))
        << outcome.standardError.toStdString();
    // Named once, by the run, with the reading's own words rather than the
    // toolkit's code for a refused file.
    const QStringList damaged = lines.filter(QStringLiteral("damaged.dcm"));
    ASSERT_EQ(damaged.size(), 1) << outcome.standardError.toStdString();
    EXPECT_TRUE(damaged.front().startsWith(in + QStringLiteral("damaged.dcm: "))) << damaged.front().toStdString();
    EXPECT_FALSE(damaged.front().endsWith(QStringLiteral("Corrupted data"))) << damaged.front().toStdString();
    EXPECT_TRUE(lines.contains(in + QStringLiteral("rtstruct.dcm: skipped: RTStructureSetStorage is not an image, "
                                                   "report, video or PDF document, which a folder run anonymizes")))
        << outcome.standardError.toStdString();
    EXPECT_TRUE(lines.contains(in + QStringLiteral("DICOMDIR: skipped: a DICOMDIR is not anonymized")))
        << outcome.standardError.toStdString();
    EXPECT_EQ(lines.size(), 4) << outcome.standardError.toStdString();
}

TEST_F(BatchRun, ImportMakesTheDatabaseAndCopiesTheFilesIntoItsStorage)
{
    const QString database = out + QStringLiteral("db/new.qvdb");
    const Outcome outcome = RunProgram({"-importToDabase", "-in", in, "-database", database, "-copyFiles"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
    EXPECT_TRUE(QFileInfo(database).isFile());
    // The three images were copied into the storage folder beside the file.
    const QStringList stored = FilesUnder(out + QStringLiteral("db/new.qvstorage"));
    EXPECT_EQ(stored.size(), 3);
    for (const QString& file : stored)
        EXPECT_EQ(Element(file, DCM_PatientName), "DOE^JOHN");
    EXPECT_EQ(Journals(out + QStringLiteral("db/new.qvstorage/.pending-copies")), "")
        << "an import that ended leaves no journal of its copies";
}

// The next import into a database clears away the copies a killed import
// left, but never a file a row names, though the dead journal reaches it
// through a link to its storage sub-folder (relative or absolute).
TEST_F(BatchRun, ImportKeepsEveryRowsFileADeadJournalReachesThroughALinkedFolder)
{
    for (const char* target : {"f-00000", "ABSOLUTE"}) {
        SCOPED_TRACE(target);
        const QString database = NewTestFolder(QStringLiteral("linked")) + QStringLiteral("db.qvdb");
        const Outcome first = RunProgram({"-importToDabase", "-in", in, "-database", database, "-copyFiles"});
        ASSERT_EQ(first.exitCode, 0) << first.standardError.toStdString();
        const CQVDatabase named(database);
        const QString storage = named.GetStorageFolder();
        const auto rows = [&] {
            std::map<QString, QByteArray> files; // each row's file and its bytes
            std::unique_ptr<CSQLiteDB> db(CSQLiteDB::Open(database));
            db->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
                const QString path = named.ResolveStoredPath(CellText(row, 0));
                files[path] = Bytes(path);
                return ISQLiteDB::kOk;
            });
            return files;
        };
        const std::map<QString, QByteArray> before = rows();
        ASSERT_EQ(before.size(), 3u);
        ASSERT_TRUE(QFile::exists(storage + QStringLiteral("/f-00000/image-000000000.dcm")));
        ASSERT_TRUE(QFile::link(qstrcmp(target, "ABSOLUTE") == 0 ? storage + QStringLiteral("/f-00000")
                                                                 : QString::fromLatin1(target),
                                storage + QStringLiteral("/f-00042")));
        ASSERT_TRUE(WriteBytes(storage + QStringLiteral("/f-00000/image-000000077.dcm"), "a copy no row names"));
        ASSERT_TRUE(WriteBytes(storage + QStringLiteral("/.pending-copies/4242-killed00.journal"),
                               "f-00042/image-000000000.dcm\nf-00000/image-000000077.dcm\n"));

        const QString more = NewTestFolder(QStringLiteral("more"));
        CtFileFields fields;
        fields.studyUid += ".2";
        fields.seriesUid = fields.studyUid + ".1";
        ASSERT_TRUE(WriteCtFile(more + QStringLiteral("ct.dcm"), fields));
        const Outcome next = RunProgram({"-importToDabase", "-in", more, "-database", database, "-copyFiles"});
        ASSERT_EQ(next.exitCode, 0) << next.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/f-00000/image-000000077.dcm")));
        const std::map<QString, QByteArray> after = rows();
        EXPECT_EQ(after.size(), 4u);
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << "changed or gone: " << path.toStdString();
        for (const auto& [path, bytes] : after)
            EXPECT_FALSE(bytes.isEmpty()) << path.toStdString();
    }
}

// A database named on the command line that is another program's SQLite
// file, or a damaged one of ours, is refused untouched: exit status 1, the
// reason on standard error, no table and no journal added.
TEST_F(BatchRun, ImportIntoAFileThatIsNoDatabaseOfOursWritesNothing)
{
    const QString notes = out + QStringLiteral("notes.sqlite");
    QDir().mkpath(out);
    {
        std::unique_ptr<CSQLiteDB> raw(CSQLiteDB::Open(notes));
        ASSERT_EQ(raw->Execute(QStringLiteral("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                                              "INSERT INTO notes(text) VALUES ('keep me')"),
                               {}),
                  ISQLiteDB::kOk);
    }
    const QString truncated = out + QStringLiteral("truncated.qvdb");
    {
        CQVDatabase ours(truncated);
        ASSERT_TRUE(ours.InitDatabase());
        ours.RunInTransaction([&] {
            for (int i = 0; i < 400; ++i)
                ours.GetConnection()->Query(QStringLiteral("INSERT INTO keywords(name) VALUES (?)"), {},
                                            QString(200, QLatin1Char('k')));
        });
    }
    QFile half(truncated);
    ASSERT_TRUE(half.resize(half.size() / 2));
    for (const auto& [path, said] :
         {std::pair{notes, "is not a database of this program"}, std::pair{truncated, "is damaged"}}) {
        SCOPED_TRACE(said);
        const QByteArray before = Bytes(path);
        const Outcome outcome = RunProgram({"-importToDabase", "-in", in, "-database", path});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.standardError.contains(QStringLiteral("Database file can't be opened.")))
            << outcome.standardError.toStdString();
        EXPECT_TRUE(outcome.standardError.contains(QLatin1String(said))) << outcome.standardError.toStdString();
        EXPECT_EQ(Bytes(path), before);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
    }
}

// Without "copyFiles" a folder's files are linked where they lie; a ZIP
// archive's are extracted into a temporary folder that goes when the run
// ends, so they are copied all the same.
TEST_F(BatchRun, ImportWithoutCopyFilesStillCopiesWhatAZipHolds)
{
    const QString archive = NewTestFolder(QStringLiteral("zip")) + QStringLiteral("studies.zip");
    ASSERT_TRUE(ZipWithTool(archive, in));
    struct Case {
        const char* name;
        QString input;
        int stored; // files in the database's storage folder
    };
    const Case cases[] = {
        {"folder", in, 0},
        {"zip", archive, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        const QString database = out + QStringLiteral("db/new.qvdb");
        const Outcome outcome = RunProgram({"-importToDabase", "-in", c.input, "-database", database});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        EXPECT_EQ(FilesUnder(out + QStringLiteral("db/new.qvstorage")).size(), c.stored);
    }
}

TEST(BatchConversion, PicturesOfThreeFoldersBecomeOneStudyOfThreeSeries)
{
    const QString pictures = NewTestFolder(QStringLiteral("pictures"));
    const QString out = NewTestFolder(QStringLiteral("converted"));
    for (const char* folder : {"one", "two", "three/deeper"})
        ASSERT_TRUE(QDir().mkpath(pictures + QLatin1String(folder)));
    // a.png in two folders and a.jpg beside one: three files, none replaced.
    ASSERT_TRUE(WritePngFile(pictures + QStringLiteral("one/a.png")));
    ASSERT_TRUE(QFile::copy(pictures + QStringLiteral("one/a.png"), pictures + QStringLiteral("one/a.jpg")));
    ASSERT_TRUE(WritePngFile(pictures + QStringLiteral("two/a.png")));
    ASSERT_TRUE(WritePngFile(pictures + QStringLiteral("three/deeper/b.png")));
    ASSERT_TRUE(WriteBytes(pictures + QStringLiteral("two/DicomDir"), "not a picture"));
    // A file named as an input adds nothing.
    const Outcome outcome = RunProgram(
        {"-scanAndConvertToDicom", "-in", pictures + "|" + pictures + QStringLiteral("one/a.png"), "-out", out});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
    const QStringList files = FilesUnder(out);
    ASSERT_EQ(files.size(), 4);
    std::set<std::string> studies, series;
    for (const QString& file : files) {
        studies.insert(Element(file, DCM_StudyInstanceUID));
        series.insert(Element(file, DCM_SeriesInstanceUID));
    }
    EXPECT_EQ(studies.size(), 1u);
    EXPECT_EQ(series.size(), 3u);
}

// A ZIP input is extracted into the private temporary folder; the patient
// data extracted there goes when the run ends, also for the runs that end
// without the viewer.
TEST_F(BatchRun, RunsFromAZipLeaveNothingExtractedBehind)
{
    const QString archive = NewTestFolder(QStringLiteral("zip")) + QStringLiteral("studies.zip");
    ASSERT_TRUE(ZipWithTool(archive, in));
    const QString temp = NewTestFolder(QStringLiteral("tmp"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), temp);
    const QStringList runs[] = {
        {"-scanAndCopy", "-in", archive, "-out", out},
        {"-anonymize", "-in", archive, "-out", out},
        {"-importToDabase", "-in", archive, "-database", out + "db.qvdb"},
        {"-scanAndConvert", "-in", archive, "-out", out, "-format", "png"},
    };
    for (const QStringList& arguments : runs) {
        SCOPED_TRACE(arguments.front().toStdString());
        QDir(out).removeRecursively();
        QDir(temp).removeRecursively();
        QDir().mkpath(temp);
        const Outcome outcome = RunProgram(arguments, environment);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        EXPECT_FALSE(FilesUnder(out).isEmpty());
        // Lock files of a database may stay; no DICOM file may.
        const QStringList left = FilesUnder(temp).filter(QStringLiteral(".dcm"));
        EXPECT_TRUE(left.isEmpty()) << "left in the temporary folder: " << left.join(u' ').toStdString();
    }
}

// A ZIP archive protected by a password: a run that shows nothing has
// nobody to type it, so it reads nothing of the archive, names it on
// standard error and ends, for the runs on the viewer as for those before it.
TEST_F(BatchRun, RunsWithoutAWindowDoNotWaitForAZipPassword)
{
    const QString archive = NewTestFolder(QStringLiteral("zip")) + QStringLiteral("protected.zip");
    ASSERT_TRUE(ZipWithTool(archive, in, "secret"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList runs[] = {
        {"-anonymize", "-in", archive, "-out", out},
        {"-scanAndConvert", "-in", archive, "-out", out, "-format", "png"},
        {"-importToDabase", "-in", archive},
    };
    for (const QStringList& arguments : runs) {
        SCOPED_TRACE(arguments.front().toStdString());
        QDir(out).removeRecursively();
        const Outcome outcome = RunProgram(arguments, environment, 30000);
        EXPECT_NE(outcome.exitCode, -1) << "the run ended by itself";
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.standardError.contains(archive + QStringLiteral(" asks for a password")))
            << outcome.standardError.toStdString();
        EXPECT_TRUE(FilesUnder(out).isEmpty());
    }
}

// A URL can come from any web page: it writes nothing and the window opens.
TEST_F(BatchRun, RequestsAsAUrlRunNothing)
{
    const QString database = out + QStringLiteral("url.qvdb");
    const QString encodedIn = QString::fromLatin1(QUrl::toPercentEncoding(in));
    const QString encodedOut = QString::fromLatin1(QUrl::toPercentEncoding(out));
    const QString requests[] = {
        "quorvantis://param=scanAndCopy&param=in&value=" + encodedIn + "&param=out&value=" + encodedOut,
        "quorvantis://param=anonymize&param=in&value=" + encodedIn + "&param=out&value=" + encodedOut,
        "quorvantis://param=importToDabase&param=in&value=" + encodedIn +
            "&param=database&value=" + QString::fromLatin1(QUrl::toPercentEncoding(database)),
    };
    for (const QString& request : requests) {
        SCOPED_TRACE(request.toStdString());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(QV_APP_EXECUTABLE), {request});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The window's event loop keeps the program running.
        EXPECT_FALSE(child.waitForFinished(4000)) << "a URL does not end the program like a batch run";
        child.kill();
        child.waitForFinished();
        EXPECT_TRUE(FilesUnder(out).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(database));
    }
}

} // namespace

// A cron job or a remote shell has no display, or one the run must not use:
// the run still does its work, without being told how to start Qt.
TEST_F(BatchRun, RunsWorkWithoutADisplay)
{
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> set; // on top of an environment without a display
        QStringList arguments;              // after -in IN -out OUT
        const char* suffix;
    };
    const Case cases[] = {
        {"nothing set", {}, {"-anonymize"}, "_anon.dcm"},
        {"a display that is not there",
         {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "none-987"}},
         {"-anonymize"},
         "_anon.dcm"},
        {"a window system forced", {{"QT_QPA_PLATFORM", "xcb"}}, {"-anonymize"}, "_anon.dcm"},
        {"pictures with burnt-in text", {}, {"-scanAndConvert", "-format", "png"}, ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        for (const auto& [name, value] : c.set)
            environment.insert(name, value);
        const Outcome outcome =
            RunProgram(QStringList{c.arguments.front(), "-in", in, "-out", out} + c.arguments.mid(1), environment);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        const QStringList files = FilesUnder(out);
        EXPECT_EQ(files.size(), 3);
        for (const QString& file : files)
            EXPECT_TRUE(file.endsWith(QLatin1String(c.suffix))) << file.toStdString();
    }
}

// Only a run that shows nothing gives up the window system: the viewer, a
// run with "showUI", a request from a URL and a platform the user names
// start as they always did.
TEST(HeadlessPlatform, OnlyARunThatShowsNothingStartsOffscreen)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool offscreen;
    };
    const Case cases[] = {
        {"anonymize", {"-anonymize", "-in", "a", "-out", "b"}, true},
        {"switch in another case", {"-SCANANDCONVERT", "-in", "a", "-out", "b"}, true},
        {"conversion", {"-scanAndConvertToDicom", "-in", "a", "-out", "b"}, true},
        {"files to view", {"a.dcm", "b.dcm"}, false},
        {"no arguments", {}, false},
        {"node query", {"-pacsTagValue", "00100020", "X"}, false},
        {"showUI", {"-anonymize", "-in", "a", "-out", "b", "-showUI"}, false},
        {"url", {"quorvantis://param=anonymize&param=in&value=a&param=out&value=b"}, false},
        {"platform named", {"-platform", "xcb", "-anonymize", "-in", "a", "-out", "b"}, false},
    };
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qunsetenv("QT_QPA_PLATFORM");
        std::vector<std::string> storage{"quorvantis"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        ChooseHeadlessPlatform(int(argv.size()), argv.data());
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.offscreen ? QByteArray("offscreen") : QByteArray());
    }
    if (wasSet)
        qputenv("QT_QPA_PLATFORM", saved);
    else
        qunsetenv("QT_QPA_PLATFORM");
}

namespace {
// A small medium as a disc burner writes it: three CT files, the last of
// three frames, in DATA/, and the DICOMDIR that dcmmkdir makes for them
// (every IMAGE record names its file's SOP class and SOP Instance UID, so
// the directory is read without opening a file).
struct Medium {
    QString folder; // with a trailing '/'
    QStringList files;
    std::map<std::string, int> frames; // SOP Instance UID -> Number of Frames
};

Medium WriteMedium()
{
    Medium medium;
    medium.folder = NewTestFolder(QStringLiteral("medium"));
    for (int i = 1; i <= 3; ++i) {
        CtFileFields fields;
        fields.instanceNumber = i;
        fields.frames = i == 3 ? 3 : 1;
        fields.studyDate = "20240105";
        const QString path = medium.folder + QStringLiteral("DATA/IMG%1").arg(i);
        EXPECT_TRUE(WriteCtFile(path, fields));
        // The study attributes a medium's records need.
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
        file.getDataset()->putAndInsertString(DCM_StudyID, "S1");
        file.getDataset()->putAndInsertString(DCM_StudyTime, "101500");
        EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        medium.files << path;
        medium.frames[Element(path, DCM_SOPInstanceUID)] = fields.frames;
    }
    QProcess dcmmkdir;
    dcmmkdir.setWorkingDirectory(medium.folder);
    dcmmkdir.start(QStringLiteral("dcmmkdir"), {"+r", "DATA"});
    EXPECT_TRUE(dcmmkdir.waitForFinished(60000));
    EXPECT_EQ(dcmmkdir.exitCode(), 0) << dcmmkdir.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(medium.folder + QStringLiteral("DICOMDIR")).isFile());
    return medium;
}

// SOP Instance UID -> frames of every image row.
std::multimap<std::string, int> ImageRows(const QString& database)
{
    std::multimap<std::string, int> rows;
    const std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(database);
    if (!db)
        return rows;
    db->QueryRows(QStringLiteral("SELECT uid, frames FROM images"), {}, [&](sqlite3_stmt* stmt) {
        const auto* uid = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        rows.emplace(uid ? uid : "", sqlite3_column_int(stmt, 1));
        return ISQLiteDB::kOk;
    });
    return rows;
}
} // namespace

// The same three files reach the database and the picture export by every
// road a user has: the DICOMDIR, the folder, a ZIP of the medium and the
// files named one by one. Each road files every instance with its SOP
// Instance UID and its own frame count, any road after another finds the
// rows the first made, and every frame becomes a picture.
TEST(BatchMedium, EveryRoadFilesEachInstanceOnceWithItsUidAndFrames)
{
    const Medium medium = WriteMedium();
    ASSERT_EQ(medium.frames.size(), 3u);
    const QString archive = NewTestFolder(QStringLiteral("mediumzip")) + QStringLiteral("medium.zip");
    ASSERT_TRUE(ZipWithTool(archive, medium.folder));
    struct Road {
        const char* name;
        QString input;
    };
    const Road roads[] = {
        {"DICOMDIR", medium.folder + QStringLiteral("DICOMDIR")},
        {"folder", medium.folder},
        {"ZIP", archive},
        {"single files", medium.files.join(QLatin1Char('|'))},
    };
    const std::multimap<std::string, int> expected(medium.frames.begin(), medium.frames.end());
    const QString work = NewTestFolder(QStringLiteral("roads"));
    int run = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const QString database = work + QStringLiteral("alone%1.qvdb").arg(++run);
        const Outcome imported = RunProgram({"-importToDabase", "-in", road.input, "-database", database});
        EXPECT_EQ(imported.exitCode, 0) << imported.standardError.toStdString();
        EXPECT_EQ(ImageRows(database), expected);
        const QString pictures = work + QStringLiteral("pictures%1/").arg(run);
        const Outcome exported = RunProgram({"-scanAndConvert", "-in", road.input, "-out", pictures, "-format", "png"});
        EXPECT_EQ(exported.exitCode, 0) << exported.standardError.toStdString();
        EXPECT_EQ(FilesUnder(pictures).size(), 5) << FilesUnder(pictures).join(u' ').toStdString();
    }
    // Every road after every other, in both orders, into one database each.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "files, ZIP, folder, DICOMDIR" : "DICOMDIR, folder, ZIP, files");
        const QString database = work + QStringLiteral("all%1.qvdb").arg(reverse ? 2 : 1);
        for (int i = 0; i < 4; ++i) {
            const Road& road = roads[reverse ? 3 - i : i];
            SCOPED_TRACE(road.name);
            const Outcome imported = RunProgram({"-importToDabase", "-in", road.input, "-database", database});
            EXPECT_EQ(imported.exitCode, 0) << imported.standardError.toStdString();
            EXPECT_EQ(ImageRows(database), expected);
        }
    }
}

// A real image's data set in every encoding it is stored in, bare (as old writers and archives keep it) or as a
// file, each its own instance, in one folder with text, a picture, zeros and random bytes: every unattended road
// takes each image and nothing else, from the folder and, bare in implicit VR without group lengths, alone.
TEST_F(BatchRun, EveryStoredEncodingIsReadAndNoOtherFileOnEveryRoad)
{
    const QString folder = NewTestFolder(QStringLiteral("encodings"));
    int images = 0;
    QString bareImplicit;
    for (const StoredEncoding& encoding : StoredEncodings()) {
        const QString path = folder + QStringLiteral("image%1").arg(++images);
        ASSERT_TRUE(WriteStored(CorpusFile(QStringLiteral("CT_small.dcm")), encoding, path,
                                "1.2.826.0.1.3680043.2.1143.80." + std::to_string(images)));
        if (encoding.bare && encoding.syntax == EXS_LittleEndianImplicit && encoding.groupLength == EGL_withoutGL &&
            encoding.sequences == EET_ExplicitLength)
            bareImplicit = path;
    }
    ASSERT_FALSE(bareImplicit.isEmpty());
    for (const NotDicomFile& other : NotDicomFiles())
        ASSERT_TRUE(WriteBytes(folder + QString::fromLatin1(other.name), other.bytes));

    const QString work = NewTestFolder(QStringLiteral("encodingruns"));
    for (const auto& [input, count] : {std::pair{folder, images}, std::pair{bareImplicit, 1}}) {
        SCOPED_TRACE(input.toStdString());
        const QString database = work + QStringLiteral("db%1.qvdb").arg(count);
        Outcome outcome = RunProgram({"-importToDabase", "-in", input, "-database", database});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        EXPECT_EQ(ImageRows(database).size(), std::size_t(count));
        const QString pictures = work + QStringLiteral("pictures%1/").arg(count);
        outcome = RunProgram({"-scanAndConvert", "-in", input, "-out", pictures, "-format", "png"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        EXPECT_EQ(FilesUnder(pictures).size(), count);
        const QString anonymized = work + QStringLiteral("anonymized%1/").arg(count);
        outcome = RunProgram({"-anonymize", "-in", input, "-out", anonymized});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
        const QStringList copies = FilesUnder(anonymized);
        EXPECT_EQ(copies.size(), count);
        for (const QString& copy : copies)
            EXPECT_EQ(Element(copy, DCM_Rows), "128") << copy.toStdString();
    }
}

// Old writers' odd files (elements out of order or repeated, a command group, a misspelt VR, zeros between
// elements) and hostile structures in one folder with a sound image: each unattended road reads the odd files
// whole (the anonymized copy keeps the private elements after the pixel data) and refuses the hostile ones
// without a signal, going on to the files after them.
TEST_F(BatchRun, OddFilesReadWholeAndHostileOnesAreRefusedOnEveryRoad)
{
    const QString odd = NewTestFolder(QStringLiteral("odd"));
    int readable = 0;
    std::vector<QString> trailing; // files with private elements after their pixel data
    // Each file's elements as the toolkit reads them: the anonymized copy keeps every one the template does
    // not name (the newer and unknown attributes, the repeated private element, a sequence declared short).
    std::vector<std::pair<QString, std::vector<DcmTagKey>>> kept;
    int index = 0;
    for (const RawOddRow& row : RawOddRows()) {
        for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig}) {
            if (row.explicitOnly && !syntax->explicitVr)
                continue;
            const RawWriter writer(*syntax, ++index); // each its own instance, so the database files every one
            const QString name = QStringLiteral("odd%1").arg(index, 3, 10, QLatin1Char('0'));
            const std::string dataset = row.dataset(writer);
            const QString path = odd + name + QStringLiteral(".dcm");
            ASSERT_TRUE(WriteRawFile(path.toStdString(), writer.File(dataset)));
            ++readable;
            if (row.name.find("after the pixel data") != std::string::npos)
                trailing.push_back(name);
            DcmFileFormat toolkit;
            ASSERT_TRUE(toolkit.loadFile(QFile::encodeName(path).constData()).good());
            std::vector<DcmTagKey> tags;
            for (unsigned long i = 0; i < toolkit.getDataset()->card(); ++i) {
                const DcmTagKey tag = toolkit.getDataset()->getElement(i)->getTag();
                if (tag.getGroup() == 0x0018 || tag.getGroup() == 0x0066 || tag == DcmTagKey(0x0008, 0x1140) ||
                    tag.getGroup() == 0x7FE1)
                    tags.push_back(tag);
            }
            kept.emplace_back(name + QStringLiteral(": ") + QString::fromStdString(row.name), std::move(tags));
        }
    }
    std::vector<RawHostileRow> hostile = RawHostileRows();
    for (const int length : {3, 20000})
        for (RawHostileRow& row : RawCraftedRows(length))
            hostile.push_back(std::move(row));
    // A hostile structure within the reading's bounds (nesting a few levels deep) is read as the toolkit reads
    // it (a chain of sequences then holds the rest of the data set, pixels included, and no image is left);
    // one past them is refused.
    ConfigureDicomReading();
    int readableHostile = 0;
    for (const RawHostileRow& row : hostile) {
        if (row.name.find("million") != std::string::npos && row.syntax != &kRawExplicitLittle)
            continue; // one of each size is enough here
        const RawWriter writer(*row.syntax, ++index);
        const QString path = odd + QStringLiteral("hostile%1.dcm").arg(index);
        ASSERT_TRUE(WriteRawFile(path.toStdString(), writer.File(row.dataset(writer))));
        DcmFileFormat file;
        if (ReadDicomFile(file, path).good() && file.getDataset()->tagExists(DCM_PixelData))
            ++readableHostile;
    }
    ASSERT_GT(readable, 40);

    const QString anonymized = NewTestFolder(QStringLiteral("anonymized")) + QStringLiteral("copies");
    Outcome outcome = RunProgram({"-anonymize", "-in", odd.chopped(1), "-out", anonymized});
    EXPECT_NE(outcome.exitCode, -1) << "the run ended with a signal or did not end";
    for (const QString& name : trailing) {
        SCOPED_TRACE(name.toStdString());
        DcmFileFormat copy;
        ASSERT_TRUE(
            copy.loadFile((anonymized + QLatin1Char('/') + name + QStringLiteral("_anon.dcm")).toStdString().c_str())
                .good());
        EXPECT_TRUE(copy.getDataset()->tagExists(DCM_PixelData));
        EXPECT_TRUE(copy.getDataset()->tagExists(DcmTagKey(0x7FE1, 0x1000)));
    }
    for (const auto& [name, tags] : kept) {
        SCOPED_TRACE(name.toStdString());
        DcmFileFormat copy;
        ASSERT_TRUE(copy.loadFile((anonymized + QLatin1Char('/') + name.section(QLatin1Char(':'), 0, 0) +
                                   QStringLiteral("_anon.dcm"))
                                      .toStdString()
                                      .c_str())
                        .good());
        for (const DcmTagKey& tag : tags)
            EXPECT_TRUE(copy.getDataset()->tagExists(tag)) << tag.toString().c_str();
    }
    EXPECT_GE(FilesUnder(anonymized).size(), readable);

    const QString database = NewTestFolder(QStringLiteral("db")) + QStringLiteral("odd.qvdb");
    outcome = RunProgram({"-importToDabase", "-in", odd, "-database", database});
    EXPECT_NE(outcome.exitCode, -1) << "the run ended with a signal or did not end";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM images", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), readable + readableHostile);
    sqlite3_finalize(count);
    sqlite3_close(db);

    const QString text = NewTestFolder(QStringLiteral("text")) + QStringLiteral("rows");
    outcome = RunProgram({"-scanAndConvert", "-in", odd, "-out", text, "-format", "txt"});
    EXPECT_NE(outcome.exitCode, -1) << "the run ended with a signal or did not end";
    EXPECT_EQ(FilesUnder(text).size(), readable + readableHostile);
}
