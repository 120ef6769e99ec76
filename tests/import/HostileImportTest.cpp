// Folders and files a user is handed that hold broken or hostile DICOM files:
// the good files open, each bad one is refused or opens as far as it is
// readable, and a file gets the same verdict on every road.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"

#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/PixelDataExtent.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>

namespace {

class HostileImportTest : public ImportFactoryFixture
{
};

// An image whose first RLE frame header points past its fragment.
QString WriteRleWithBadFirstFrame(const QString& path)
{
    ImageFixture fixture;
    fixture.syntax = EXS_RLELossless;
    fixture.instanceNumber = 2;
    auto file = MakeImage(fixture);
    if (!file || !SetRleHeader(PixelFragment(*file, 1), 1, {0x7FFFFFF0u}) || !SaveFixture(*file, path))
        return {};
    return path;
}

// An empty DICOMDIR under another name.
QString WriteRenamedDicomDir(const QString& path)
{
    const QString real = QFileInfo(path).absolutePath() + QStringLiteral("/DICOMDIR");
    {
        DcmDicomDir dir(OFFilename(QFile::encodeName(real).constData()), "HOSTILE");
        if (dir.write().bad())
            return {};
    }
    return QFile::rename(real, path) ? path : QString();
}
} // namespace

// Objects without pixel data (a plan, a renamed DICOMDIR) are no images,
// whether the file is opened alone or met in a folder; an image is one on
// both roads.
TEST_F(HostileImportTest, OneVerdictWhetherOpenedAloneOrFoundInAFolder)
{
    struct Case {
        const char* name;
        std::function<QString(const QString&)> write;
        bool imported;
    };
    const Case cases[] = {
        {"image", [](const QString& p) { return WriteImageFixture({}, p); }, true},
        {"plan without pixel data",
         [](const QString& p) {
             ImageFixture plan;
             plan.pixelData = false;
             plan.sopClass = "1.2.840.10008.5.1.4.1.1.481.5";
             return WriteImageFixture(plan, p);
         },
         false},
        {"renamed DICOMDIR", WriteRenamedDicomDir, false},
        {"Bits Allocated beyond 64",
         [](const QString& p) {
             ImageFixture fixture;
             fixture.syntax = EXS_RLELossless; // frames counted by fragments, not by bytes
             auto file = MakeImage(fixture);
             if (!file || file->getDataset()->putAndInsertUint16(DCM_BitsAllocated, 19464).bad() ||
                 !SaveFixture(*file, p))
                 return QString();
             return p;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = NewTestFolder(QStringLiteral("verdict"));
        const QString path = c.write(folder + QStringLiteral("file.dcm"));
        ASSERT_FALSE(path.isEmpty());
        auto alone = Import(path);
        EXPECT_EQ(alone != nullptr, c.imported);
        EXPECT_EQ(TakeMessages().size(), c.imported ? 0 : 1);
        auto scanned = Import(folder);
        EXPECT_EQ(scanned != nullptr, c.imported);
        EXPECT_EQ(TakeMessages().size(), c.imported ? 0 : 1);
    }
}

// The file's bytes without its last `bytes` (the pixel data is last).
QByteArray CutOff(const QByteArray& file, qsizetype bytes)
{
    return file.left(file.size() - bytes);
}

// Native pixel data in a file that ends early: a value that is not a whole
// number of samples never reaches DCMTK's conversion (which reads past it),
// only the whole frames before the cut are shown, and without one the file
// is refused. Opened alone, found in a folder or in a ZIP archive, each file
// gets the same verdict, and the process lives.
TEST_F(HostileImportTest, PixelDataCutShortGetsOneVerdictOnEveryRoad)
{
    struct Case {
        std::string name;
        QByteArray bytes;
        int frames; // -1: refused
    };
    std::vector<Case> cases;
    for (const int bits : {8, 16, 32}) {
        ImageFixture fixture;
        // Pixel data above 4 KiB stays on disk until it is decoded, as in most real files.
        fixture.rows = fixture.columns = 64;
        fixture.bitsAllocated = bits;
        auto file = MakeImage(fixture);
        const QString scratch = NewTestFolder(QStringLiteral("whole")) + QStringLiteral("image.dcm");
        ASSERT_TRUE(file && SaveFixture(*file, scratch));
        QFile written(scratch);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray whole = written.readAll();
        const qsizetype sample = bits / 8;
        const qsizetype frame = 64 * 64 * sample;
        const std::string tag = std::to_string(bits) + "-bit ";
        cases.push_back({tag + "whole", whole, 4});
        cases.push_back({tag + "one sample short", CutOff(whole, sample), 4});
        // A cut inside a sample counts as one before it: the sample is dropped, the frame stays.
        cases.push_back({tag + "two bytes short", CutOff(whole, 2), 4});
        // At least half of a frame counts as one (the rest is filled), whether the cut
        // falls between two samples or inside one.
        cases.push_back({tag + "half a frame short", CutOff(whole, frame / 2), 4});
        cases.push_back({tag + "half a frame and a byte short", CutOff(whole, frame / 2 + 1), 3});
        cases.push_back({tag + "a third of a frame and a byte short", CutOff(whole, frame / 3 + 1), 4});
    }
    // An 8-bit frame of 4,098 bytes: a file that holds 2,049 of them holds half of it (the value is read as
    // an even 2,048 bytes, but the bytes the file holds are what counts); one that holds 2,048 does not.
    {
        ImageFixture fixture;
        fixture.rows = 2;
        fixture.columns = 2049;
        fixture.frames = 1;
        auto file = MakeImage(fixture);
        const QString scratch = NewTestFolder(QStringLiteral("odd")) + QStringLiteral("image.dcm");
        ASSERT_TRUE(file && SaveFixture(*file, scratch));
        QFile written(scratch);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray whole = written.readAll();
        cases.push_back({"8-bit frame of 4,098 bytes cut to 2,049", CutOff(whole, 2049), 1});
        cases.push_back({"8-bit frame of 4,098 bytes cut to 2,048", CutOff(whole, 2050), -1});
    }
    // A 16-bit frame of 63 × 65 pixels (8,190 bytes): half of it is 4,095 bytes, which end inside a sample.
    {
        ImageFixture fixture;
        fixture.rows = 63;
        fixture.columns = 65;
        fixture.bitsAllocated = 16;
        fixture.frames = 1;
        auto file = MakeImage(fixture);
        const QString scratch = NewTestFolder(QStringLiteral("odd16")) + QStringLiteral("image.dcm");
        ASSERT_TRUE(file && SaveFixture(*file, scratch));
        QFile written(scratch);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray whole = written.readAll();
        cases.push_back({"16-bit frame of 8,190 bytes cut to 4,095", CutOff(whole, 4095), 1});
        cases.push_back({"16-bit frame of 8,190 bytes cut to 4,094", CutOff(whole, 4096), -1});
    }
    // Real 32-bit dose grids: one frame of 400 bytes, fifteen frames of 400 bytes. A value of at most
    // 4 KiB is read with the header, a larger one later from the file: the same rule counts their frames.
    QFile oneFrame(CorpusFile(QStringLiteral("rtdose_1frame.dcm")));
    QFile fifteen(CorpusFile(QStringLiteral("rtdose.dcm")));
    ASSERT_TRUE(oneFrame.open(QIODevice::ReadOnly) && fifteen.open(QIODevice::ReadOnly));
    const QByteArray dose = oneFrame.readAll();
    const QByteArray doses = fifteen.readAll();
    cases.push_back({"dose cut to 399 of 400 bytes", CutOff(dose, 1), 1});
    cases.push_back({"dose cut to 398 of 400 bytes", CutOff(dose, 2), 1});
    cases.push_back({"dose cut to 378 of 400 bytes", CutOff(dose, 22), 1});
    cases.push_back({"dose cut to 200 of 400 bytes", CutOff(dose, 200), 1});
    cases.push_back({"dose cut to 199 of 400 bytes", CutOff(dose, 201), -1});
    cases.push_back({"doses cut to 5998 of 6000 bytes", CutOff(doses, 2), 15});
    cases.push_back({"doses cut to 3001 of 6000 bytes", CutOff(doses, 2999), 8});
    cases.push_back({"doses cut to 3000 of 6000 bytes", CutOff(doses, 3000), 8});
    // A real CT cut inside its pixel data, at an even and at an odd byte count: one verdict.
    QFile ct(CorpusFile(QStringLiteral("CT_small.dcm")));
    ASSERT_TRUE(ct.open(QIODevice::ReadOnly));
    const QByteArray slice = ct.readAll();
    const qsizetype pixels = slice.indexOf(QByteArray("\xE0\x7F\x10\x00OW", 6)) + 12;
    ASSERT_GT(pixels, 12);
    cases.push_back({"CT cut to 20000 of 32768 pixel bytes", slice.left(pixels + 20000), 1});
    cases.push_back({"CT cut to 20001 of 32768 pixel bytes", slice.left(pixels + 20001), 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = NewTestFolder(QStringLiteral("cut"));
        const QString path = folder + QStringLiteral("cut.dcm");
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        TakeMessages();
        EXPECT_EQ(FramesOfFirstObject(Import(path)), c.frames) << "opened alone";
        if (c.frames < 0) {
            EXPECT_EQ(TakeMessages(), QStringList{QStringLiteral("Could not open file %1").arg(path)});
        }
        EXPECT_EQ(FramesOfFirstObject(Import(folder)), c.frames) << "found in a folder";
        const QString archive = NewTestFolder(QStringLiteral("cutzip")) + QStringLiteral("cut.zip");
        ASSERT_TRUE(WriteZip(archive, {ZipEntry("cut.dcm", c.bytes)}));
        EXPECT_EQ(FramesOfFirstObject(Import(archive)), c.frames) << "found in an archive";
    }
}

// A fragment declared longer than its whole file: decoders reserve (and
// copy) a fragment's declared length before they read it, so it is read as
// far as the file holds it and its frame counts as unreadable; the frames
// before it open, on both roads.
TEST_F(HostileImportTest, FragmentDeclaredLongerThanTheFileIsDropped)
{
    ImageFixture fixture;
    fixture.syntax = EXS_RLELossless;
    auto file = MakeImage(fixture);
    const QString scratch = NewTestFolder(QStringLiteral("rle")) + QStringLiteral("image.dcm");
    ASSERT_TRUE(file && SaveFixture(*file, scratch));
    QFile written(scratch);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QByteArray bytes = written.readAll();
    // The last item of the pixel data is the fourth frame's fragment.
    const qsizetype last = bytes.lastIndexOf(QByteArray("\xFE\xFF\x00\xE0", 4));
    ASSERT_GT(last, 0);
    qToLittleEndian<quint32>(0x7FFFFFF0u, bytes.data() + last + 4);
    const QString folder = NewTestFolder(QStringLiteral("long-fragment"));
    const QString path = folder + QStringLiteral("long.dcm");
    ASSERT_TRUE(WriteBytes(path, bytes));

    for (const QString& road : {path, folder}) {
        SCOPED_TRACE(road.toStdString());
        auto container = Import(road);
        ASSERT_TRUE(container && !AllObjects(*container).empty());
        auto* image = dynamic_cast<CDCMImageObject*>(AllObjects(*container).front());
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->LoadFileFormat());
        {
            auto lock = image->LockLoadedDataset();
            DcmPixelSequence* fragments = PixelFragments(*image->GetLoadedDataset());
            ASSERT_NE(fragments, nullptr);
            ASSERT_EQ(fragments->card(), 5u) << "the offset table, the three readable fragments and the last";
            DcmPixelItem* last = nullptr;
            ASSERT_TRUE(fragments->getItem(last, 4).good());
            EXPECT_LT(last->getLength(), std::uint32_t(bytes.size())) << "read as far as the file holds it";
        }
        EXPECT_EQ(FramesOfFirstObject(container), 3);
    }
}

// A Bits Allocated beyond DICOM's 64 is not believed: compressed frames are
// counted by their fragments, and a decoder reserves a frame of the declared
// size before it reads one (19464 bits: 73 MB for a 100 × 100 RGB frame).
TEST_F(HostileImportTest, BitsAllocatedBeyond64SizesNoFrame)
{
    ImageFixture fixture;
    fixture.syntax = EXS_RLELossless;
    auto file = MakeImage(fixture);
    ASSERT_TRUE(file);
    DcmDataset& dataset = *file->getDataset();
    EXPECT_GT(MeasurePixelData(dataset).frameBytes, 0u);
    ASSERT_TRUE(dataset.putAndInsertUint16(DCM_BitsAllocated, 19464).good());
    EXPECT_EQ(MeasurePixelData(dataset).frameBytes, 0u);
}

// A JPEG fragment whose marker chain reaches a TEM marker (0xFF01) before
// its frame header: DCMTK's codec would walk it for ever looking for the
// sample precision. It is not handed to the codec: with no other frame the
// file is refused, whether opened alone or found in a folder.
TEST_F(HostileImportTest, JpegFragmentTheCodecCannotWalkIsNotDecoded)
{
    QFile source(CorpusFile(QStringLiteral("SC_rgb_jpeg_dcmtk.dcm")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    const qsizetype soi = bytes.indexOf(QByteArray("\xFF\xD8\xFF", 3));
    ASSERT_GT(soi, 0);
    bytes[soi + 3] = char(0x01); // the marker after SOI becomes TEM
    const QString folder = NewTestFolder(QStringLiteral("tem"));
    const QString path = folder + QStringLiteral("tem.dcm");
    ASSERT_TRUE(WriteBytes(path, bytes));
    TakeMessages();
    EXPECT_EQ(FramesOfFirstObject(Import(path)), -1) << "opened alone";
    EXPECT_EQ(TakeMessages(), QStringList{QStringLiteral("Could not open file %1").arg(path)});
    EXPECT_EQ(FramesOfFirstObject(Import(folder)), -1) << "found in a folder";
}

// A folder holding hostile files beside good ones: the good ones open; a
// file claiming two billion frames opens its four, one whose last RLE frame
// cannot be read its first fourteen, a file cut inside its pixel data what it
// holds; files that cannot show a frame are not filed; nothing crashes. The
// same files opened alone give the same answers.
TEST_F(HostileImportTest, FolderWithHostileFilesStillOpensItsGoodFiles)
{
    const QString folder = NewTestFolder(QStringLiteral("handed"));
    ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("good.dcm"), {}));
    ImageFixture lying;
    lying.frames = 4;
    lying.declaredFrames = "2147483647";
    lying.volumeGeometry = true;
    lying.instanceNumber = 3;
    ASSERT_FALSE(WriteImageFixture(lying, folder + QStringLiteral("lying.dcm")).isEmpty());
    ASSERT_FALSE(WriteRleWithBadFirstFrame(folder + QStringLiteral("rle.dcm")).isEmpty());
    ImageFixture huge;
    huge.instanceNumber = 4;
    auto file = MakeImage(huge);
    file->getDataset()->putAndInsertUint16(DCM_Rows, 65535);
    file->getDataset()->putAndInsertUint16(DCM_Columns, 65535);
    ASSERT_TRUE(SaveFixture(*file, folder + QStringLiteral("huge.dcm")));
    ImageFixture plan;
    plan.pixelData = false;
    plan.sopClass = "1.2.840.10008.5.1.4.1.1.481.5";
    ASSERT_FALSE(WriteImageFixture(plan, folder + QStringLiteral("plan.dcm")).isEmpty());
    // Fifteen RLE frames, the last one's header pointing past its fragment.
    ImageFixture rleLast;
    rleLast.syntax = EXS_RLELossless;
    rleLast.frames = 15;
    rleLast.instanceNumber = 5;
    auto lastBad = MakeImage(rleLast);
    ASSERT_TRUE(lastBad && SetRleHeader(PixelFragment(*lastBad, 15), 1, {0x7FFFFFF0u}) &&
                SaveFixture(*lastBad, folder + QStringLiteral("rle-last.dcm")));
    // Real files the disk ends inside: a CT image cut in the middle of its
    // pixels, and pydicom's truncated MR image.
    QFile ct(CorpusFile(QStringLiteral("CT_small.dcm")));
    ASSERT_TRUE(ct.open(QIODevice::ReadOnly));
    const QByteArray ctBytes = ct.readAll();
    ASSERT_TRUE(WriteBytes(folder + QStringLiteral("ct-half.dcm"), ctBytes.left(ctBytes.size() - 128 * 128)));
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("MR_truncated.dcm")), folder + QStringLiteral("mr-cut.dcm")));
    // pydicom's JPEG 2000 image whose codestream header holds a sequence
    // delimiter: the size it then declares is not the image's.
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("JPEG2000-embedded-sequence-delimiter.dcm")),
                            folder + QStringLiteral("j2k-delimiter.dcm")));

    // name → frames once opened (0: filed but refuses to open; -1: not filed,
    // as it holds no frame its header could promise)
    const std::map<QString, int> expected = {
        {QStringLiteral("good.dcm"), 1},           {QStringLiteral("lying.dcm"), 4},
        {QStringLiteral("rle.dcm"), -1},           {QStringLiteral("huge.dcm"), -1},
        {QStringLiteral("plan.dcm"), -1},          {QStringLiteral("rle-last.dcm"), 14},
        {QStringLiteral("ct-half.dcm"), 1},        {QStringLiteral("mr-cut.dcm"), 1},
        {QStringLiteral("j2k-delimiter.dcm"), -1},
    };
    auto container = Import(folder);
    ASSERT_NE(container, nullptr);
    std::map<QString, int> found;
    for (CDicomObject* object : AllObjects(*container)) {
        auto* image = dynamic_cast<CDCMImageObject*>(object);
        ASSERT_NE(image, nullptr);
        const bool opened = image->Open(true, false);
        image->WaitForLoader();
        found[QFileInfo(object->GetPath()).fileName()] = opened ? int(image->GetFrameCount()) : 0;
    }
    for (const auto& [name, frames] : expected) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(found.count(name) ? found[name] : -1, frames);
        TakeMessages();
        auto alone = Import(folder + name);
        EXPECT_EQ(alone != nullptr, frames > 0);
        if (alone) {
            auto* image = dynamic_cast<CDCMImageObject*>(AllObjects(*alone).front());
            ASSERT_NE(image, nullptr);
            image->WaitForLoader();
            EXPECT_EQ(int(image->GetFrameCount()), frames);
        } else
            EXPECT_EQ(TakeMessages(), QStringList{QStringLiteral("Could not open file %1").arg(folder + name)});
    }
}

// Memory running out while a file is read, decoded or its loader thread
// starts (a tight address-space limit in a child process): the file is
// refused like an unreadable one, or keeps what could be loaded, and the
// program does not abort.
TEST_F(HostileImportTest, AllocationFailureIsRefusedLikeAnUnreadableFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString folder = NewTestFolder(QStringLiteral("memory"));
    ImageFixture large;
    large.rows = large.columns = 512;
    large.bitsAllocated = 16;
    large.frames = 32;
    const QString path = WriteImageFixture(large, folder + QStringLiteral("large.dcm"));
    ASSERT_FALSE(path.isEmpty());
    for (const int extraMegabytes : {1, 6, 12, 24, 40}) {
        EXPECT_EXIT(
            {
                LimitAddressSpace(std::int64_t(extraMegabytes) << 20);
                auto container = Import(path);
                if (container)
                    for (CDicomObject* object : AllObjects(*container))
                        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
                            image->WaitForLoader();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << extraMegabytes << " MB";
    }
}

// The progressive loader decodes while the import files the object into the
// tree and reads its dataset: a multi-frame file opened and closed hundreds
// of times behaves the same every time (run under ThreadSanitizer by hand,
// see fuzz/README.md).
TEST_F(HostileImportTest, RepeatedProgressiveOpenOfAMultiFrameFileIsSafe)
{
    const QString path = CorpusFile(QStringLiteral("rtdose.dcm"));
    for (int i = 0; i < 300; ++i) {
        auto container = Import(path);
        ASSERT_NE(container, nullptr) << i;
        auto* image = dynamic_cast<CDCMImageObject*>(AllObjects(*container).front());
        ASSERT_NE(image, nullptr);
        EXPECT_GE(image->GetFrameCount(), 1u);
        EXPECT_NE(image->RenderFrameBitmap(0, {}).size, 0u);
        if (i % 50 == 0) {
            image->WaitForLoader();
            EXPECT_EQ(image->GetFrameCount(), 15u);
        }
    }
}
