// Files that turn into a run of empty or impossible elements: a zero-filled
// tail after an image, a preamble with nothing after it, a first element longer
// than its file. The image opens as itself on every road, the rest is refused,
// the parser sees only what lies before the run, and the toolkit's messages
// about one file stay few. Real files read exactly as the toolkit reads them.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RawDicom.h"
#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The zero tail of the damaged files: sparse, so it costs no disk.
constexpr qint64 kTail = qint64(64) << 20;

// Counts what reaches the toolkit's log.
class CountingAppender : public dcmtk::log4cplus::Appender
{
public:
    ~CountingAppender() override { destructorImpl(); }
    void close() override {}
    static std::atomic<int> messages;
    static std::atomic<qint64> bytes;

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        ++messages;
        bytes += qint64(event.getMessage().size());
        std::lock_guard lock(mutex);
        texts.emplace_back(event.getMessage().c_str());
    }

public:
    static std::mutex mutex;
    static std::vector<std::string> texts;
};
std::mutex CountingAppender::mutex;
std::vector<std::string> CountingAppender::texts;
std::atomic<int> CountingAppender::messages{0};
std::atomic<qint64> CountingAppender::bytes{0};

// `bytes`, then the file made `extra` bytes longer with zeros.
bool WriteWithZeroTail(const QString& path, const QByteArray& bytes, qint64 extra)
{
    if (!WriteBytes(path, bytes))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool grown = fd >= 0 && ::ftruncate(fd, off_t(bytes.size() + extra)) == 0;
    if (fd >= 0)
        ::close(fd);
    return grown;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A preamble and meta header naming implicit VR little endian, then one element
// that declares 0xFFFFFFF0 bytes.
QByteArray FirstElementTooLong(const QByteArray& implicitImage)
{
    // The meta header's group length follows its 12-byte header at byte 132.
    const quint32 metaLength = quint8(implicitImage[140]) | quint8(implicitImage[141]) << 8 |
                               quint8(implicitImage[142]) << 16 | quint32(quint8(implicitImage[143])) << 24;
    QByteArray bytes = implicitImage.left(144 + qsizetype(metaLength));
    bytes.append("\x08\x00\x05\x00\xF0\xFF\xFF\xFF", 8);
    return bytes;
}

struct DamagedKind {
    const char* name;
    QByteArray bytes;
    qint64 tail;
    int frames; // -1: refused
};

class DamagedFileTest : public ImportFactoryFixture
{
protected:
    void SetUp() override
    {
        ImportFactoryFixture::SetUp();
        // Only the counter listens while a test runs, bounded as the program bounds its console.
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new CountingAppender));
        root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
        InstallDicomMessageBound();
        CountingAppender::messages = 0;
        CountingAppender::bytes = 0;
        std::lock_guard lock(CountingAppender::mutex);
        CountingAppender::texts.clear();
    }
    void TearDown() override
    {
        dcmtk::log4cplus::Logger::getRoot().removeAllAppenders();
        OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    }

    std::vector<DamagedKind> Kinds()
    {
        ImageFixture fixture;
        fixture.rows = fixture.columns = 64; // pixel data above 4 KiB stays on disk
        const QString folder = NewTestFolder(QStringLiteral("sources"));
        const QByteArray image = ReadAll(WriteImageFixture(fixture, folder + QStringLiteral("image.dcm")));
        ImageFixture implicitFixture;
        implicitFixture.syntax = EXS_LittleEndianImplicit;
        const QByteArray implicitImage =
            ReadAll(WriteImageFixture(implicitFixture, folder + QStringLiteral("implicit.dcm")));
        EXPECT_FALSE(image.isEmpty() || implicitImage.isEmpty());
        QByteArray preamble(128, '\0');
        preamble.append("DICM");
        return {
            {"DICM preamble and zeros", preamble, kTail, -1},
            {"image and zeros", image, kTail, fixture.frames},
            {"implicit image and zeros", implicitImage, kTail, implicitFixture.frames},
            {"zeros only", QByteArray(), kTail, -1},
            {"first element declaring 0xFFFFFFF0", FirstElementTooLong(implicitImage), kTail, -1},
        };
    }
};

} // namespace

// What the parser is offered: the data set before the run, read through few
// elements, and for a file with nothing before it, nothing at all.
TEST_F(DamagedFileTest, TheParserSeesOnlyTheDataSetBeforeTheRun)
{
    for (const DamagedKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const QString path = NewTestFolder(QStringLiteral("extent")) + QStringLiteral("file.dcm");
        ASSERT_TRUE(WriteWithZeroTail(path, kind.bytes, kind.tail));
        CountingAppender::messages = 0;
        DcmFileFormat file;
        DicomFileReadResult read;
        const OFCondition status = ReadDicomFile(file, path, DicomFileReadOptions(), &read);
        EXPECT_EQ(read.extent.fileBytes, std::uint64_t(kind.bytes.size() + kind.tail));
        // The toolkit's reading of the zeros ends at its bound on elements that carry nothing.
        EXPECT_LE(read.extent.elementsWalked, 1'000'001u);
        if (kind.frames < 0) {
            EXPECT_TRUE(read.extent.damaged);
            EXPECT_TRUE(status == EC_CorruptedData) << status.text();
            EXPECT_EQ(file.getDataset()->card(), 0u);
        } else {
            EXPECT_FALSE(read.extent.damaged);
            EXPECT_TRUE(read.extent.cut);
            EXPECT_EQ(read.extent.end, std::uint64_t(kind.bytes.size()));
            EXPECT_TRUE(status.good()) << status.text();
            EXPECT_TRUE(file.getDataset()->tagExists(DCM_PixelData));
        }
        // One message about the file (where its data set ends, or that it has none) after the toolkit's own
        // few about the zeros.
        EXPECT_LE(CountingAppender::messages.load(), kDicomMessagesShownPerFile + 2);
    }
}

// Opened alone (as the command line and File > Open do), found in a folder or
// in an archive: the image before a zero tail opens as that image, the others
// are refused with one message, and the log holds a few lines per file.
TEST_F(DamagedFileTest, EveryImportRoadGivesTheSameVerdict)
{
    for (const DamagedKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const QString folder = NewTestFolder(QStringLiteral("roads"));
        const QString path = folder + QStringLiteral("file.dcm");
        ASSERT_TRUE(WriteWithZeroTail(path, kind.bytes, kind.tail));
        TakeMessages();
        CountingAppender::messages = 0;
        CountingAppender::bytes = 0;
        EXPECT_EQ(FramesOfFirstObject(Import(path)), kind.frames) << "opened alone";
        if (kind.frames < 0) {
            EXPECT_EQ(TakeMessages().size(), 1);
        }
        EXPECT_EQ(FramesOfFirstObject(Import(folder)), kind.frames) << "found in a folder";
        // A folder scan may pass over a file that does not look like DICOM without a word.
        if (kind.frames < 0) {
            EXPECT_LE(TakeMessages().size(), 1);
        }
        // Each road reads the file a few times (classification, header, pixels).
        EXPECT_LE(CountingAppender::messages.load(), 12);
        EXPECT_LE(CountingAppender::bytes.load(), 4096);
    }
}

// A reading that the toolkit fills with warnings (one for each element of an
// odd length) lets the first few through and then counts the rest in one line.
TEST_F(DamagedFileTest, TheToolkitsMessagesAboutOneFileAreBounded)
{
    const QString folder = NewTestFolder(QStringLiteral("noisy"));
    const QByteArray image = ReadAll(WriteImageFixture({}, folder + QStringLiteral("image.dcm")));
    ASSERT_FALSE(image.isEmpty());
    const quint32 metaLength =
        quint8(image[140]) | quint8(image[141]) << 8 | quint8(image[142]) << 16 | quint32(quint8(image[143])) << 24;
    QByteArray bytes = image.left(144 + qsizetype(metaLength));
    // 200 private elements in ascending order, each a one-byte LO value.
    for (int i = 0; i < 200; ++i) {
        const char element[] = {'\x09', '\x00', char(0x10 + (i & 0xFF)), '\x10', 'L', 'O', '\x01', '\x00', 'A'};
        bytes.append(element, sizeof element);
    }
    const QString path = folder + QStringLiteral("noisy.dcm");
    ASSERT_TRUE(WriteBytes(path, bytes));
    CountingAppender::messages = 0;
    DcmFileFormat read;
    DicomFileReadResult result;
    (void)ReadDicomFile(read, path, DicomFileReadOptions(), &result);
    EXPECT_FALSE(result.extent.cut);
    EXPECT_EQ(read.getDataset()->card(), 200u);
    // The first few, then one line that counts the rest.
    EXPECT_EQ(CountingAppender::messages.load(), kDicomMessagesShownPerFile + 1);
}

// A file the reading refuses or cuts after the toolkit filled its bound with
// warnings still gets the program's own line with the reason, once: a meta
// header nested 20,000 deep (the toolkit warns of each of its levels), the
// nestings 20,000 deep of every crafted kind, and a flood of empty items.
TEST_F(DamagedFileTest, TheReasonIsSaidOnceWhateverTheToolkitSaidBefore)
{
    std::vector<std::pair<std::string, std::string>> files;
    {
        const RawWriter w(kRawExplicitLittle);
        std::string nesting;
        for (int i = 0; i < 20000; ++i)
            nesting += w.SequenceHeader(0x00020100, kRawUndefined) + w.ItemHeader(kRawUndefined);
        for (int i = 0; i < 20000; ++i)
            nesting += w.ItemEnd() + w.SequenceEnd();
        const std::string meta = w.Element(0x00020001, "OB", std::string("\0\1", 2)) +
                                 w.Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                                 w.Element(0x00020003, "UI", w.InstanceUid()) +
                                 w.Element(0x00020010, "UI", kRawExplicitLittle.uid) + nesting;
        files.emplace_back("a meta header nested 20,000 deep",
                           std::string(128, '\0') + "DICM" + meta + Joined(RawImage(w)));
    }
    for (const RawHostileRow& row : RawCraftedRows(20000)) {
        const RawWriter writer(*row.syntax);
        files.emplace_back(row.name + ", " + row.syntax->name, writer.File(row.dataset(writer)));
    }
    const RawWriter w(kRawExplicitLittle);
    std::string items;
    for (int i = 0; i < 2'000'000; ++i)
        items += w.ItemHeader(0);
    files.emplace_back("two million empty items",
                       w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd())));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = NewTestFolder(QStringLiteral("reason")) + QStringLiteral("reason.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes));
        {
            std::lock_guard lock(CountingAppender::mutex);
            CountingAppender::texts.clear();
        }
        DcmFileFormat file;
        DicomFileReadResult result;
        (void)ReadDicomFile(file, path, DicomFileReadOptions(), &result);
        ASSERT_TRUE(result.extent.bounded || result.extent.cut) << result.extent.reason;
        const std::string own = path.toStdString() + ": ";
        std::lock_guard lock(CountingAppender::mutex);
        std::string all;
        for (const std::string& text : CountingAppender::texts)
            all += text + "\n";
        const auto said = std::count_if(CountingAppender::texts.begin(), CountingAppender::texts.end(),
                                        [&own](const std::string& text) { return text.rfind(own, 0) == 0; });
        EXPECT_EQ(said, 1) << all;
    }
}

namespace {
// Counts how often it is written into a message.
struct Formatted {
    int* count;
};
std::ostream& operator<<(std::ostream& out, const Formatted& formatted)
{
    ++*formatted.count;
    return out << "a message";
}
} // namespace

// The parser's messages past the bound are not even formatted: a file of a
// million odd elements costs no million messages.
TEST_F(DamagedFileTest, ParserMessagesPastTheBoundAreNeverFormatted)
{
    int formatted = 0;
    {
        ScopedDicomMessageBound bound("many.dcm", false);
        for (int i = 0; i < 200; ++i)
            DCMDATA_WARN(Formatted{&formatted});
    }
    EXPECT_EQ(formatted, kDicomMessagesShownPerFile);
    // The first few, then one line that counts the rest.
    EXPECT_EQ(CountingAppender::messages.load(), kDicomMessagesShownPerFile + 1);
}

// Every file of the real corpus that the toolkit's own reading reads reads the
// same through the guarded stream, meta header and data set, and nothing is
// cut; the truncated ones read as far as they hold their last value.
TEST_F(DamagedFileTest, RealFilesReadAsTheToolkitReadsThem)
{
    const QString corpus = PydicomCorpusFolder();
    ASSERT_FALSE(corpus.isEmpty());
    int compared = 0;
    QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        const ReadingVerdicts verdicts = CompareReadings(QFile::encodeName(path).toStdString());
        EXPECT_EQ(verdicts.difference, "");
        EXPECT_FALSE(verdicts.bounded);
        if (verdicts.toolkitRead)
            ++compared;
    }
    EXPECT_GT(compared, 100);
}
