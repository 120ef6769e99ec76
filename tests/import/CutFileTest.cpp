// Files cut short, as interrupted copies, transfers and writes leave them:
// compressed images without their last bytes or cut inside a fragment's item
// header, deflated objects cut inside the deflate stream, sequences of defined
// length cut inside an item's element header. Each keeps every element that
// lies whole before the cut (tests/support/ReadingProperty.h), each image is
// imported with the frames the file holds whole on every road (File > Open,
// a folder, and the unattended runs), and each road says once why, in bytes
// of the file.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/MeasuredRun.h"
#include "tests/support/RawDicom.h"
#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef QV_APP_EXECUTABLE
#include <sqlite3.h>
#endif

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What reaches the toolkit's log: the program's own lines among it.
class LineCatcher : public dcmtk::log4cplus::Appender
{
public:
    ~LineCatcher() override { destructorImpl(); }
    void close() override {}

    static std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> taken;
        taken.swap(texts);
        return taken;
    }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard lock(mutex);
        texts.emplace_back(event.getMessage().c_str());
    }

private:
    static std::mutex mutex;
    static std::vector<std::string> texts;
};
std::mutex LineCatcher::mutex;
std::vector<std::string> LineCatcher::texts;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What is wrong with the places a line names ("at byte N", "byte N of M"):
// each is a byte of the file, and the file's size is its size.
std::string PlacesNotOfTheFile(const std::string& line, std::uint64_t fileBytes)
{
    static const QRegularExpression place(QStringLiteral("byte (\\d+)(?: of (\\d+))?"));
    std::string wrong;
    for (auto it = place.globalMatch(QString::fromStdString(line)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const std::uint64_t at = match.captured(1).toULongLong();
        if (at > fileBytes)
            wrong += "byte " + std::to_string(at) + " is past the file's " + std::to_string(fileBytes) + " bytes; ";
        if (match.hasCaptured(2) && match.captured(2).toULongLong() != fileBytes)
            wrong += "\"of " + match.captured(2).toStdString() + "\" is not the file's " + std::to_string(fileBytes) +
                     " bytes; ";
    }
    return wrong;
}

// One cut file of the table.
struct CutRow {
    std::string name;
    std::string whole; // the whole file's bytes
    std::uint64_t cut; // how many of them the cut file keeps
    // The frames the cut file holds (a frame of native pixels counts when at
    // least half of it is there); 0: none (no image is shown), -1:
    // the file is no image (a report, a plan), -2: a directory.
    int frames;
    int directoryImages = 0; // a directory: the image records it holds whole
};

// The SOP Instance UID of a file's data set.
std::string InstanceUid(const std::string& bytes)
{
    const QString path = NewTestFolder(QStringLiteral("uid")) + QStringLiteral("file.dcm");
    DcmFileFormat file;
    OFString uid;
    if (!WriteRawFile(path.toStdString(), bytes) || file.loadFile(QFile::encodeName(path).constData()).bad() ||
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad())
        return {};
    return uid.c_str();
}

// The bytes with the instance's UID changed in place (its length kept, so
// nothing moves), so that a database files each cut file as an instance of its own.
std::string OwnInstance(std::string bytes, const std::string& uid, int index)
{
    // In the meta header and the data set, or (deflated) not to be changed in place.
    const std::size_t first = bytes.find(uid);
    if (uid.size() < 8 || first == std::string::npos || bytes.find(uid, first + uid.size()) == std::string::npos)
        return bytes;
    std::string other = uid;
    const std::string digits = std::to_string(1000 + index);
    other.replace(other.size() - digits.size(), digits.size(), digits);
    for (std::size_t at = bytes.find(uid); at != std::string::npos; at = bytes.find(uid, at + uid.size()))
        bytes.replace(at, uid.size(), other);
    return bytes;
}

// A file written by the toolkit from a data set, in a transfer syntax.
std::string Written(DcmFileFormat& file, E_TransferSyntax syntax)
{
    const QString path = NewTestFolder(QStringLiteral("written")) + QStringLiteral("file.dcm");
    if (file.saveFile(QFile::encodeName(path).constData(), syntax).bad())
        return {};
    return ReadAll(path).toStdString();
}

// Where the elements of a file lie (the inflated bytes of a deflated data set).
struct Laid {
    explicit Laid(const std::string& bytes)
    {
        path = (NewTestFolder(QStringLiteral("laid")) + QStringLiteral("file.dcm")).toStdString();
        WriteRawFile(path, bytes);
        readings = std::make_unique<CutReadings>(path);
    }
    const CutReadings::Placed* Find(std::uint32_t tag, int depth = 0, int nth = 0) const
    {
        for (const CutReadings::Placed& placed : readings->Layout())
            if (placed.tag == tag && placed.depth == depth && !placed.meta &&
                placed.kind == CutReadings::Placed::Kind::Element && nth-- == 0)
                return &placed;
        return nullptr;
    }
    std::string path;
    std::unique_ptr<CutReadings> readings;
};

using Outcome = ProgramOutcome;

#ifdef QV_APP_EXECUTABLE
Outcome RunProgram(const QStringList& arguments)
{
    return RunToEnd(QStringLiteral(QV_APP_EXECUTABLE), arguments, OffscreenEnvironment(), 300000);
}

// SOP Instance UID -> frames of every image row of a database.
std::map<std::string, int> ImageRows(const QString& database)
{
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT uid, frames FROM images", -1, &query, nullptr) == SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW) {
            const auto* uid = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            rows[uid ? uid : ""] = sqlite3_column_int(query, 1);
        }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}
#endif

class CutFileTest : public ImportFactoryFixture
{
protected:
    void SetUp() override
    {
        ImportFactoryFixture::SetUp();
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new LineCatcher));
        root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
        InstallDicomMessageBound();
        LineCatcher::Take();
    }
    void TearDown() override
    {
        dcmtk::log4cplus::Logger::getRoot().removeAllAppenders();
        OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    }

    // Compressed images without their last 1, 4 and 7 bytes (the Pixel
    // Data's closing delimiter), and one cut 1 to 7 bytes into each
    // fragment's item header.
    void CompressedRows(std::vector<CutRow>& rows)
    {
        for (const char* name : {"JPEG-lossy.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_rle_2frame.dcm"}) {
            const QString path = CorpusFile(QString::fromLatin1(name));
            const std::string bytes = ReadAll(path).toStdString();
            ASSERT_FALSE(bytes.empty()) << name;
            const int frames = FramesOfFirstObject(Import(path));
            ASSERT_GE(frames, 1) << name;
            for (const std::uint64_t missing : {1u, 4u, 7u})
                rows.push_back({std::string(name) + " without its last " + std::to_string(missing) + " bytes", bytes,
                                bytes.size() - missing, frames});
        }
        const std::string rle = ReadAll(CorpusFile(QStringLiteral("SC_rgb_rle_2frame.dcm"))).toStdString();
        const Laid laid(rle);
        ASSERT_TRUE(laid.readings->Applies());
        int fragment = 0;
        for (const CutReadings::Placed& placed : laid.readings->Layout()) {
            if (placed.kind != CutReadings::Placed::Kind::Fragment)
                continue;
            // The basic offset table first, then one fragment a frame: the
            // frames before this fragment are whole.
            const int whole = std::max(0, fragment - 1);
            for (std::uint64_t into = 1; into <= 7; ++into)
                rows.push_back({"SC_rgb_rle_2frame.dcm cut " + std::to_string(into) +
                                    " bytes into the item header of "
                                    "fragment " +
                                    std::to_string(fragment) + " (at byte " + std::to_string(placed.start + into) + ")",
                                rle, placed.start + into, whole});
            ++fragment;
        }
        ASSERT_EQ(fragment, 3);
    }

    // CT_small deflated: without its last byte (every element inflated),
    // cut where the inflated bytes end between two elements and inside the
    // Pixel Data's header; a 16 × 16 image cut inside its 256 pixel bytes,
    // deflated and in explicit little endian; a 12-frame image cut at 90 %
    // of its Pixel Data, deflated and in explicit little endian.
    void DeflatedRows(std::vector<CutRow>& rows)
    {
        DcmFileFormat ct;
        ASSERT_TRUE(ct.loadFile(QFile::encodeName(CorpusFile(QStringLiteral("CT_small.dcm"))).constData()).good());
        // Each row an instance of its own (its UID lies in the deflate stream).
        const auto deflatedCt = [&ct](int instance) {
            ct.getDataset()->putAndInsertString(DCM_SOPInstanceUID,
                                                ("1.2.826.0.1.3680043.2.1143.778" + std::to_string(instance)).c_str());
            return Written(ct, EXS_DeflatedLittleEndianExplicit);
        };
        const std::string withoutLast = deflatedCt(1);
        ASSERT_FALSE(withoutLast.empty());
        rows.push_back({"CT_small.dcm deflated, without its last byte", withoutLast, withoutLast.size() - 1, 1});
        const std::string betweenBytes = deflatedCt(2);
        const Laid laid(betweenBytes);
        ASSERT_TRUE(laid.readings->Applies());
        ASSERT_TRUE(laid.readings->Deflated());
        const CutReadings::Placed* pixels = laid.Find(0x7FE00010);
        ASSERT_NE(pixels, nullptr);
        // The last cut whose inflated bytes end exactly where an element
        // begins, before the Pixel Data.
        std::uint64_t between = 0;
        for (const CutReadings::Placed& placed : laid.readings->Layout())
            if (!placed.meta && placed.depth == 0 && placed.start > 0 && placed.start <= pixels->start) {
                const std::uint64_t cut = laid.readings->CutForInflated(placed.start);
                if (laid.readings->InflatedBefore(cut) == placed.start)
                    between = cut;
            }
        ASSERT_NE(between, 0u) << "no cut of the deflate stream ends between two elements";
        rows.push_back({"CT_small.dcm deflated, cut where its inflated bytes end between two elements (inflated " +
                            std::to_string(laid.readings->InflatedBefore(between)) + ")",
                        betweenBytes, between, 0});
        const std::string headerBytes = deflatedCt(3);
        const Laid laidHeader(headerBytes);
        const CutReadings::Placed* headerPixels = laidHeader.Find(0x7FE00010);
        ASSERT_NE(headerPixels, nullptr);
        const std::uint64_t inHeader = laidHeader.readings->CutForInflated(headerPixels->start + 1);
        ASSERT_LT(laidHeader.readings->InflatedBefore(inHeader), headerPixels->headerEnd);
        rows.push_back({"CT_small.dcm deflated, cut where its inflated bytes end inside the Pixel Data's header",
                        headerBytes, inHeader, 0});

        // A short value: 256 pixel bytes, of which the cut leaves fewer.
        ImageFixture small;
        small.frames = 1;
        const std::unique_ptr<DcmFileFormat> image = MakeImage(small);
        ASSERT_TRUE(image);
        image->getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.7771");
        const std::string smallDeflated = Written(*image, EXS_DeflatedLittleEndianExplicit);
        const Laid laidSmall(smallDeflated);
        const CutReadings::Placed* smallPixels = laidSmall.Find(0x7FE00010);
        ASSERT_NE(smallPixels, nullptr);
        ASSERT_EQ(smallPixels->end - smallPixels->headerEnd, 256u);
        const std::uint64_t inValue = laidSmall.readings->CutForInflated(smallPixels->end) - 1;
        const std::uint64_t held = laidSmall.readings->InflatedBefore(inValue) - smallPixels->headerEnd;
        ASSERT_GE(held, 2u);
        ASSERT_LT(held, 256u);
        rows.push_back(
            {"a 16 x 16 image deflated, cut with " + std::to_string(held) + " of its 256 pixel bytes inflated",
             smallDeflated, inValue, 1});
        image->getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.7772");
        const std::string smallPlain = Written(*image, EXS_LittleEndianExplicit);
        const Laid laidPlain(smallPlain);
        const CutReadings::Placed* plainPixels = laidPlain.Find(0x7FE00010);
        ASSERT_NE(plainPixels, nullptr);
        rows.push_back(
            {"a 16 x 16 image in explicit little endian, cut with " + std::to_string(held) + " of its 256 pixel bytes",
             smallPlain, plainPixels->headerEnd + held, 1});

        // Twelve frames of 64 × 64, cut at 90 % of the Pixel Data: ten whole,
        // and most of the eleventh, which counts (drawn with what is there).
        constexpr std::uint64_t kFrame = 64 * 64;
        const std::string frames = RawMaskFile(RawWriter(kRawDeflated, 31), 12, 64);
        const Laid laidFrames(frames);
        ASSERT_TRUE(laidFrames.readings->Applies());
        const CutReadings::Placed* framePixels = laidFrames.Find(0x7FE00010);
        ASSERT_NE(framePixels, nullptr);
        ASSERT_EQ(framePixels->end - framePixels->headerEnd, 12 * kFrame);
        const std::uint64_t atNinety =
            laidFrames.readings->CutForInflated(framePixels->headerEnd + 12 * kFrame * 9 / 10);
        const std::uint64_t heldFrames = laidFrames.readings->InflatedBefore(atNinety) - framePixels->headerEnd;
        ASSERT_EQ(heldFrames / kFrame, 10u);
        ASSERT_GE(heldFrames % kFrame, kFrame / 2);
        rows.push_back({"12 frames deflated, cut at 90 % of the Pixel Data", frames, atNinety, 11});
        const std::string plainFrames = RawMaskFile(RawWriter(kRawExplicitLittle, 32), 12, 64);
        const Laid laidPlainFrames(plainFrames);
        const CutReadings::Placed* plainFramePixels = laidPlainFrames.Find(0x7FE00010);
        ASSERT_NE(plainFramePixels, nullptr);
        rows.push_back({"12 frames in explicit little endian, cut at 90 % of the Pixel Data", plainFrames,
                        plainFramePixels->headerEnd + heldFrames, 11});
    }

    // A sequence of defined length cut inside the header of an element of an
    // item: a report's content tree (a directory's records: a test of their own).
    void SequenceRows(std::vector<CutRow>& rows)
    {
        for (const char* name : {"test-SR.dcm"}) {
            const std::string bytes = ReadAll(CorpusFile(QString::fromLatin1(name))).toStdString();
            const Laid laid(bytes);
            ASSERT_TRUE(laid.readings->Applies()) << name;
            // The element header, inside an item of defined length, nearest the middle of the file.
            const CutReadings::Placed* chosen = nullptr;
            for (const CutReadings::Placed& placed : laid.readings->Layout())
                if (!placed.meta && placed.inDefinedLength && placed.depth >= 1 &&
                    placed.kind == CutReadings::Placed::Kind::Element &&
                    (chosen == nullptr || placed.start <= bytes.size() / 2))
                    chosen = &placed;
            ASSERT_NE(chosen, nullptr) << name << " holds no item of defined length";
            rows.push_back({std::string(name) + " cut inside the header of " + chosen->where + " (at byte " +
                                std::to_string(chosen->start + 3) + ")",
                            bytes, chosen->start + 3, -1});
        }
    }

    // Reads the cut file and checks every road; `folder` holds it alone.
    void CheckInProcess(const CutRow& row, const QString& folder, const QString& path)
    {
        // The reading: every element that lies whole before the cut, as the whole file's reading has it.
        const QString wholePath = NewTestFolder(QStringLiteral("whole")) + QStringLiteral("whole.dcm");
        ASSERT_TRUE(WriteRawFile(wholePath.toStdString(), row.whole));
        EXPECT_EQ(CutReadingDifference(QFile::encodeName(wholePath).toStdString(), row.cut), "") << "the reading";
        LineCatcher::Take();
        DcmFileFormat file;
        DicomFileReadResult read;
        const bool readable = ReadDicomFile(file, path, DicomFileReadOptions(), &read).good();
        EXPECT_TRUE(readable) << read.extent.reason;
        // The roads.
        if (row.frames >= 1) {
            EXPECT_EQ(FramesOfFirstObject(Import(path)), row.frames) << "opened alone";
            EXPECT_EQ(FramesOfFirstObject(Import(folder)), row.frames) << "found in a folder";
        } else if (row.frames == 0) {
            EXPECT_LE(FramesOfFirstObject(Import(path)), 0) << "opened alone";
            EXPECT_LE(FramesOfFirstObject(Import(folder)), 0) << "found in a folder";
        } else {
            EXPECT_EQ(FramesOfFirstObject(Import(path)), 0) << "opened alone: filed";
            EXPECT_EQ(FramesOfFirstObject(Import(folder)), 0) << "found in a folder: filed";
        }
        TakeMessages();
        // One line of the program's own about the file, in bytes of the file.
        const std::string own = path.toStdString() + ": ";
        std::vector<std::string> lines;
        for (const std::string& text : LineCatcher::Take())
            if (text.rfind(own, 0) == 0)
                lines.push_back(text);
        EXPECT_EQ(lines.size(), 1u) << "the program's own lines about the file";
        for (const std::string& line : lines)
            EXPECT_EQ(PlacesNotOfTheFile(line, row.cut), "") << line;
    }
};

} // namespace

// Each row: the reading keeps what lies whole before the cut, the file opened
// alone and found in a folder shows the frames it holds whole, and one line
// says why in bytes of the file; then every unattended run over all the rows
// at once files, pictures, anonymizes and copies each image with its frames
// and names each file once.
TEST_F(CutFileTest, ACutFileKeepsWhatItHoldsWholeOnEveryRoad)
{
    std::vector<CutRow> rows;
    CompressedRows(rows);
    DeflatedRows(rows);
    SequenceRows(rows);
    if (HasFatalFailure())
        return;
    const QString all = NewTestFolder(QStringLiteral("all"));
    std::map<QString, const CutRow*> named; // file name -> row
    std::map<QString, std::string> uids;    // file name -> its instance
    int index = 0;
    for (const CutRow& row : rows) {
        SCOPED_TRACE(row.name);
        ++index;
        const std::string whole = OwnInstance(row.whole, InstanceUid(row.whole), index);
        ASSERT_LT(row.cut, whole.size());
        const std::string cut = whole.substr(0, std::size_t(row.cut));
        const QString name = QStringLiteral("cut-%1.dcm").arg(index, 2, 10, QLatin1Char('0'));
        const QString folder = NewTestFolder(QStringLiteral("row"));
        ASSERT_TRUE(WriteRawFile((folder + name).toStdString(), cut));
        CutRow own = row;
        own.whole = whole;
        CheckInProcess(own, folder, folder + name);
        ASSERT_TRUE(WriteRawFile((all + name).toStdString(), cut));
        named[name] = &row;
        uids[name] = InstanceUid(whole);
    }

#ifdef QV_APP_EXECUTABLE
    const QString work = NewTestFolder(QStringLiteral("runs"));
    // Each run names each cut file once, in bytes of the file.
    const auto lines = [&](const Outcome& outcome, const char* run) {
        EXPECT_NE(outcome.exitCode, -1) << run << ": ended with a signal or did not end";
        const QStringList said = outcome.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const auto& [name, row] : named) {
            // A report is read as far as a run needs it; an image whole.
            if (row->frames < 0)
                continue;
            SCOPED_TRACE(std::string(run) + ", " + row->name);
            const QStringList about = said.filter(QLatin1Char('/') + name + QStringLiteral(": "));
            EXPECT_EQ(about.size(), 1) << outcome.standardError.toStdString();
            for (const QString& line : about)
                EXPECT_EQ(PlacesNotOfTheFile(line.toStdString(), row->cut), "") << line.toStdString();
        }
    };
    const QString database = work + QStringLiteral("cut.qvdb");
    const Outcome imported = RunProgram({"-importToDabase", "-in", all, "-database", database});
    lines(imported, "-importToDabase");
    const std::map<std::string, int> images = ImageRows(database);
    int frames = 0;
    for (const auto& [name, row] : named) {
        SCOPED_TRACE("-importToDabase, " + row->name);
        const auto found = images.find(uids[name]);
        if (row->frames >= 1) {
            frames += row->frames;
            EXPECT_NE(found, images.end()) << "no image row";
            if (found != images.end())
                EXPECT_EQ(found->second, row->frames);
        } else if (row->frames == 0) {
            EXPECT_TRUE(found == images.end() || found->second == 0)
                << "an image row of " << found->second << " frames";
        }
    }
    const QString pictures = work + QStringLiteral("pictures/");
    const Outcome converted = RunProgram({"-scanAndConvert", "-in", all, "-out", pictures, "-format", "png"});
    lines(converted, "-scanAndConvert");
    EXPECT_EQ(int(FilesBelow(pictures).size()), frames) << "a picture for every whole frame";
    const QString anonymized = work + QStringLiteral("anonymized/");
    const Outcome anonymize = RunProgram({"-anonymize", "-in", all, "-out", anonymized});
    lines(anonymize, "-anonymize");
    const QString copies = work + QStringLiteral("copies/");
    const Outcome copy = RunProgram({"-scanAndCopy", "-in", all, "-out", copies});
    lines(copy, "-scanAndCopy");
    const QStringList anonymizedFiles = FilesBelow(anonymized);
    const QStringList copiedFiles = FilesBelow(copies);
    for (const auto& [name, row] : named) {
        if (row->frames < 1)
            continue;
        SCOPED_TRACE(row->name);
        const QString stem = name.chopped(4);
        EXPECT_EQ(anonymizedFiles.filter(QLatin1Char('/') + stem).size(), 1) << "anonymized";
        EXPECT_EQ(copiedFiles.filter(QLatin1Char('/') + stem).size(), 1) << "copied";
    }
#endif
}

// A directory cut inside the header of an element of a record: the records
// before the cut are read, and the images they name are imported, opened
// alone, by the unattended import and picture runs; one line says why.
TEST_F(CutFileTest, ADirectoryCutInsideARecordKeepsTheRecordsBeforeIt)
{
    const QString source = PydicomCorpusFolder() + QStringLiteral("/dicomdirtests");
    const QString medium = NewTestFolder(QStringLiteral("medium"));
    ASSERT_TRUE(CopyTree(source, medium));
    const QString directory = medium + QStringLiteral("DICOMDIR");
    const std::string bytes = ReadAll(directory).toStdString();
    const Laid laid(bytes);
    ASSERT_TRUE(laid.readings->Applies());
    // The header of an element of the record at the middle of the file.
    const CutReadings::Placed* inside = nullptr;
    for (const CutReadings::Placed& placed : laid.readings->Layout())
        if (!placed.meta && placed.depth == 1 && placed.kind == CutReadings::Placed::Kind::Element &&
            placed.start >= bytes.size() / 2) {
            inside = &placed;
            break;
        }
    ASSERT_NE(inside, nullptr);
    const std::uint64_t cut = inside->start + 3;
    // The image records whole before the cut, each naming a file of the medium.
    DcmFileFormat whole;
    ASSERT_TRUE(whole.loadFile(QFile::encodeName(directory).constData()).good());
    DcmSequenceOfItems* records = nullptr;
    ASSERT_TRUE(whole.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good());
    int images = 0;
    int allImages = 0;
    int record = 0;
    for (const CutReadings::Placed& placed : laid.readings->Layout()) {
        if (placed.depth != 0 || placed.kind != CutReadings::Placed::Kind::Item)
            continue;
        OFString type;
        records->getItem(record++)->findAndGetOFString(DCM_DirectoryRecordType, type);
        allImages += type == "IMAGE" ? 1 : 0;
        if (placed.end <= cut && type == "IMAGE")
            ++images;
    }
    ASSERT_GT(images, 0);
    // Whole, the directory gives an object for each image record.
    const std::shared_ptr<CDicomContainer> wholeContainer = Import(directory);
    ASSERT_TRUE(wholeContainer);
    ASSERT_EQ(AllObjects(*wholeContainer).size(), std::size_t(allImages));
    TakeMessages();
    ASSERT_TRUE(WriteRawFile(directory.toStdString(), bytes.substr(0, std::size_t(cut))));
    SCOPED_TRACE("DICOMDIR cut at byte " + std::to_string(cut) + " inside the header of " + inside->where + ", " +
                 std::to_string(images) + " image records whole before it");

    EXPECT_EQ(CutReadingDifference(laid.path, cut), "") << "the reading";
    LineCatcher::Take();
    const std::shared_ptr<CDicomContainer> container = Import(directory);
    EXPECT_EQ(container ? AllObjects(*container).size() : 0u, std::size_t(images)) << "opened alone";
    TakeMessages();
    const std::string own = directory.toStdString() + ": ";
    int said = 0;
    for (const std::string& text : LineCatcher::Take())
        if (text.rfind(own, 0) == 0) {
            ++said;
            EXPECT_EQ(PlacesNotOfTheFile(text, cut), "") << text;
        }
    EXPECT_EQ(said, 1) << "the program's own lines about the directory";

#ifdef QV_APP_EXECUTABLE
    const QString work = NewTestFolder(QStringLiteral("directoryruns"));
    const QString database = work + QStringLiteral("cut.qvdb");
    const Outcome imported = RunProgram({"-importToDabase", "-in", directory, "-database", database});
    EXPECT_NE(imported.exitCode, -1);
    EXPECT_EQ(ImageRows(database).size(), std::size_t(images)) << imported.standardError.toStdString();
    const QStringList about =
        imported.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("/DICOMDIR: "));
    EXPECT_EQ(about.size(), 1) << imported.standardError.toStdString();
    for (const QString& line : about)
        EXPECT_EQ(PlacesNotOfTheFile(line.toStdString(), cut), "") << line.toStdString();
#endif
}
