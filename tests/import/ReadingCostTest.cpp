// The shapes that cost a reading most, each on the import's roads (the file
// opened alone and found in a folder) in a process whose address space is
// held to what it had plus a fixed budget: deflated zeros inflating to 64 MiB
// and 4 GiB after an image, a deflated value of 4 GiB of zeros, 100,000 and
// 900,000 empty items, and a directory of 200,000 records. Each reads what
// lies before the costly part (the image, the directory's records) and the
// process ends normally; real deflated objects of hundreds of megabytes read
// whole beside them. How long each road takes, against the toolkit's own
// parse, is bench_reading's to say.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/MeasuredRun.h"
#include "tests/support/PartUnitFiles.h"
#include "tests/support/RawDicom.h"
#include "tests/support/RawDicomDir.h"
#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

class ReadingCostTest : public ImportFactoryFixture
{
};

// What the process may take beyond what it had when the reading began.
constexpr std::int64_t kBudgetBytes = std::int64_t(2) << 30;

struct CostRow {
    std::string name;
    std::function<std::string()> bytes;
    int frames; // of the first object, opened alone and found in a folder
};

std::vector<CostRow> CostRows()
{
    const RawWriter deflated(kRawDeflated);
    const RawWriter plain(kRawExplicitLittle);
    auto emptyItems = [plain](int count) {
        std::string items;
        items.reserve(std::size_t(count) * 8);
        for (int i = 0; i < count; ++i)
            items += plain.ItemHeader(0);
        return plain.File(
            ImageThen(plain, plain.SequenceHeader(0x7FE11001, kRawUndefined) + items + plain.SequenceEnd()));
    };
    return {
        {"a deflated zero tail of 64 MiB",
         [deflated] {
             return deflated.Head() + RawDeflatedZeros(Joined(RawImage(deflated)), std::uint64_t(64) << 20, "");
         },
         1},
        {"a deflated zero tail of 4 GiB",
         [deflated] {
             return deflated.Head() + RawDeflatedZeros(Joined(RawImage(deflated)), std::uint64_t(4) << 30, "");
         },
         1},
        {"a deflated value of 4 GiB of zeros",
         [deflated] {
             const std::string value = deflated.Element(0x7FE10010, "LO", "QV HOSTILE") + deflated.Tag(0x7FE11010) +
                                       "OB" + std::string(2, '\0') + deflated.U32(0xFFFFFFF0u);
             return deflated.Head() + RawDeflatedZeros(Joined(RawImage(deflated)) + value, 0xFFFFFFF0u, "");
         },
         1},
        {"100,000 empty items", [emptyItems] { return emptyItems(100'000); }, 1},
        {"900,000 empty items", [emptyItems] { return emptyItems(900'000); }, 1},
    };
}

#ifdef QV_APP_EXECUTABLE
// What an unattended run of the program may hold at its peak (resident)
// where it uses no long value: a real object whose long values stay where
// they lie costs the program and a header's worth, whatever its inflated
// size.
constexpr std::int64_t kRunBudgetBytes = std::int64_t(768) << 20;

// Runs the program to its end; its output goes nowhere.
MeasuredRun RunMeasured(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return RunMeasured(QByteArray(QV_APP_EXECUTABLE), arguments, environment);
}
#endif

// The unnamed files of the temporary folder this process holds open (a deflated data set's spool).
int OpenTemporaryFiles()
{
    int count = 0;
    for (const QFileInfo& link : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (link.symLinkTarget().contains(QStringLiteral("(deleted)")) ||
            QFileInfo(link.symLinkTarget()).fileName().startsWith(QLatin1Char('#')))
            ++count;
    return count;
}

} // namespace

TEST_F(ReadingCostTest, CostlyShapesReadWithinAFixedMemoryBudgetOnEveryRoad)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CostRow& row : CostRows()) {
        SCOPED_TRACE(row.name);
        const QString folder = NewTestFolder(QStringLiteral("cost"));
        const QString path = folder + QStringLiteral("costly.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), row.bytes()));
        EXPECT_EXIT(
            {
                LimitAddressSpace(kBudgetBytes);
                DcmFileFormat file;
                if (ReadDicomFile(file, path).bad())
                    std::_Exit(2);
                if (FramesOfFirstObject(Import(path)) != row.frames)
                    std::_Exit(3);
                if (FramesOfFirstObject(Import(folder)) != row.frames)
                    std::_Exit(4);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
        QFile::remove(path);
    }
}

// Real deflated objects, which compress hundreds to one, read whole on every
// road as the toolkit reads them (every element, every value byte for byte):
// a segmentation's 1,200 and 900 frames of 512 × 512 masks (315 and 236 MB
// inflated from under a megabyte), an image behind 300 MB of zeros in a
// private OB, and the 1,200 frames in explicit VR little endian.
TEST_F(ReadingCostTest, RealDeflatedObjectsReadWholeOnEveryRoad)
{
    struct Row {
        const char* name;
        const RawSyntax* syntax;
        int frames;
        std::uint64_t zeros;
    };
    const Row rows[] = {
        {"1,200 frames of masks, deflated", &kRawDeflated, 1200, 0},
        {"900 frames of masks, deflated", &kRawDeflated, 900, 0},
        {"an image behind a 300 MB zero OB, deflated", &kRawDeflated, 1, 300'000'000},
        {"1,200 frames of masks, explicit little endian", &kRawExplicitLittle, 1200, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = NewTestFolder(QStringLiteral("deflated"));
        const QString path = folder + QStringLiteral("masks.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), RawMaskFile(RawWriter(*row.syntax), row.frames, 512, row.zeros)));
        const ReadingVerdicts verdicts = CompareReadings(QFile::encodeName(path).toStdString());
        EXPECT_TRUE(verdicts.toolkitRead);
        EXPECT_TRUE(verdicts.programRead);
        EXPECT_FALSE(verdicts.bounded);
        EXPECT_EQ(verdicts.difference, "");
        EXPECT_EQ(FramesOfFirstObject(Import(path)), row.frames);
        EXPECT_EQ(FramesOfFirstObject(Import(folder)), row.frames);
        QFile::remove(path);
    }
}

// A medium's directory of 200,000 image records (ten elements each, some
// 47 MB) names its images: the directory is read whole, within the budget.
TEST_F(ReadingCostTest, ADirectoryOf200000RecordsIsReadWithinAFixedMemoryBudget)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const RawDirectory directory = RawImageDirectory(200'000);
    const QString medium = NewTestFolder(QStringLiteral("medium"));
    ASSERT_TRUE(directory.Write((medium + QStringLiteral("DICOMDIR")).toStdString()));
    // Two of its images are on the medium.
    for (const int instance : {0, 199'999}) {
        const RawWriter image(kRawExplicitLittle, instance + 1);
        ASSERT_TRUE(WriteRawFile((medium + QStringLiteral("IM%1").arg(instance)).toStdString(),
                                 image.File(Joined(RawImage(image)))));
    }
    EXPECT_EXIT(
        {
            LimitAddressSpace(kBudgetBytes);
            const auto opened = Import(medium + QStringLiteral("DICOMDIR"));
            std::_Exit(opened && AllObjects(*opened).size() == 2 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

// Floods of headers that carry nothing pass the reading's bound on memory and
// are refused within a second, while a real size of the same count reads:
// two million empty items or fragments (16 MB, some 500 MB once parsed)
// against 900,000 empty items and enhanced objects of more than a million
// headers (ReadingPropertyTest).
TEST_F(ReadingCostTest, FloodsOfEmptyHeadersAreRefused)
{
    const RawWriter w(kRawExplicitLittle);
    auto items = [&w](int count) {
        std::string out;
        out.reserve(std::size_t(count) * 8);
        for (int i = 0; i < count; ++i)
            out += w.ItemHeader(0);
        return out;
    };
    const RawWriter rle(kRawRle);
    std::string fragments;
    for (const RawPiece& piece : RawImage(rle))
        if (piece.tag != 0x7FE00010)
            fragments += piece.bytes;
    fragments += rle.Tag(0x7FE00010) + "OB" + std::string(2, '\0') + rle.U32(kRawUndefined) + items(2'000'000) +
                 rle.SequenceEnd();
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    const Case cases[] = {
        {"two million empty items",
         w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items(2'000'000) + w.SequenceEnd())), false},
        {"two million empty fragments", rle.File(fragments), false},
        {"900,000 empty items",
         w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items(900'000) + w.SequenceEnd())), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = NewTestFolder(QStringLiteral("flood")) + QStringLiteral("flood.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), c.bytes));
        DcmFileFormat file;
        DicomFileReadResult read;
        EXPECT_EQ(ReadDicomFile(file, path, DicomFileReadOptions(), &read).good(), c.read);
        EXPECT_EQ(read.extent.tooComplex, !c.read) << read.extent.reason;
        QFile::remove(path);
    }
}

// Deflated files of a megabyte or so whose values are not a whole number of
// their representation's units (an OD of 64 MiB less 2 bytes, an FD of
// 65,532 bytes), 256 MiB of them inflated: at the top level, in items of a
// sequence, and three such files in one folder. Every unattended run reads
// them as it reads a real object of that size whose values stay where they
// lie until used, and exits normally: the runs that use no such value
// (pictures, copy, import into a database) within a fixed budget of memory
// below what the values hold;
// those that read every value (the text and CSV dumps print each, the
// anonymizer loads the data set to write it) within what they take for the
// same values of whole units, which they hold as they read them. The values
// are written whole where a run writes them (OddStructureTest checks their
// bytes).
// One row a test: each reads 256 MiB of values (768 MiB for the folder) on
// nine runs, minutes apiece on a loaded machine.
struct PartUnitRow {
    const char* name; // also the test's name
    PartUnitShape shape;
    std::uint32_t unit;
    int files;
};

constexpr std::uint32_t kLongPartUnitValue = (64u << 20) - 2;
const PartUnitRow kPartUnitRows[] = {
    {"FourOD", {"OD", 4, kLongPartUnitValue, false}, 8, 1},
    {"FourOL", {"OL", 4, kLongPartUnitValue, false}, 4, 1},
    {"FourOF", {"OF", 4, kLongPartUnitValue, false}, 4, 1},
    {"ManyShortFD", {"FD", 4'096, 65'532, false}, 8, 1},
    {"FourODInItems", {"OD", 4, kLongPartUnitValue, true}, 8, 1},
    {"ThreeFilesInAFolder", {"OD", 4, kLongPartUnitValue, false}, 8, 3},
};

void PrintTo(const PartUnitRow& row, std::ostream* out)
{
    *out << row.name;
}

class PartUnitCostTest : public ReadingCostTest, public ::testing::WithParamInterface<PartUnitRow>
{
};

TEST_P(PartUnitCostTest, ValuesOfPartOfAUnitCostWhatTheirPlaceDoesOnEveryRun)
{
#ifndef QV_APP_EXECUTABLE
    GTEST_SKIP() << "the program is not built";
#else
    const PartUnitRow& row = GetParam();
    // What a run that uses none of the values may hold: its own working set
    // and the spools' share of memory, well below the values' 256 MiB.
    constexpr std::int64_t kUnusedValuesBudget = std::int64_t(192) << 20;
    struct Road {
        const char* name;
        QStringList arguments; // OUT stands for an output folder, DB for a database in it
        bool readsEveryValue;
    };
    const Road roads[] = {
        {"text", {"-scanAndConvert", "-out", "OUT", "-format", "txt"}, true},
        {"csv", {"-scanAndConvert", "-out", "OUT", "-format", "csv"}, true},
        {"anonymize", {"-anonymize", "-out", "OUT"}, true},
        {"pictures", {"-scanAndConvert", "-out", "OUT", "-format", "png"}, false},
        {"copy", {"-scanAndCopy", "-out", "OUT"}, false},
        {"import into a database", {"-importToDabase", "-database", "DB"}, false},
    };
    const auto runOn = [](const Road& road, const QString& in) {
        const QString out = NewTestFolder(QStringLiteral("partunits-out"));
        QStringList arguments{road.arguments.front(), QStringLiteral("-in"), in};
        for (const QString& argument : road.arguments.mid(1))
            arguments << (argument == u"OUT"  ? out.chopped(1)
                          : argument == u"DB" ? out + QStringLiteral("runs.qvdb")
                                              : argument);
        const MeasuredRun run = RunMeasured(arguments);
        QDir(out).removeRecursively();
        return run;
    };
    const QString folder = NewTestFolder(QStringLiteral("partunits"));
    for (int i = 0; i < row.files; ++i)
        ASSERT_TRUE(WriteRawFile((folder + QStringLiteral("part-units-%1.dcm").arg(i)).toStdString(),
                                 PartUnitFile(row.shape, i + 1)));
    // The same values of whole units, in one file. A run over a folder reads its files on the export's worker
    // threads, from one to all of them at once as the processors allow, so each file may cost what this one does.
    PartUnitShape whole = row.shape;
    whole.length -= whole.length % row.unit;
    const QString twin = NewTestFolder(QStringLiteral("wholeunits"));
    ASSERT_TRUE(WriteRawFile((twin + QStringLiteral("whole-units.dcm")).toStdString(), PartUnitFile(whole)));
    // The fault it guards against reads every such value into memory.
    ASSERT_GT(std::int64_t(PartUnitBytes(row.shape)), kUnusedValuesBudget);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        std::int64_t budget = kUnusedValuesBudget;
        if (road.readsEveryValue) {
            const MeasuredRun reference = runOn(road, twin.chopped(1));
            ASSERT_EQ(reference.exitCode, 0);
            budget = row.files * (reference.peakBytes + (std::int64_t(96) << 20));
        }
        const MeasuredRun run = runOn(road, folder.chopped(1));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_LE(run.peakBytes, budget) << run.peakBytes / (1 << 20) << " MiB against " << budget / (1 << 20);
    }
    QDir(folder).removeRecursively();
    QDir(twin).removeRecursively();
#endif
}

INSTANTIATE_TEST_SUITE_P(Rows, PartUnitCostTest, ::testing::ValuesIn(kPartUnitRows),
                         [](const ::testing::TestParamInfo<PartUnitRow>& info) {
                             return std::string(info.param.name);
                         });

// A real deflated multi-frame of 600 MB inflated (2,400 frames of 512 × 512
// masks) under an address-space limit that leaves 2 GiB: the toolkit reads it
// whole there, and so does the program, its Pixel Data in the spool (on disk,
// which memory does not bound), on the import's roads.
TEST_F(ReadingCostTest, ARealDeflatedObjectTheToolkitReadsUnderALimitReadsWholeUnderIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kFrames = 2400;
    const QString folder = NewTestFolder(QStringLiteral("limited"));
    const QString path = folder + QStringLiteral("masks.dcm");
    ASSERT_TRUE(WriteRawFile(path.toStdString(), RawMaskFile(RawWriter(kRawDeflated), kFrames, 512)));
    const std::uint64_t pixelBytes = std::uint64_t(kFrames) * 512 * 512;
    EXPECT_EXIT(
        {
            LimitAddressSpace(kBudgetBytes);
            DcmFileFormat toolkit;
            if (toolkit.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096).bad())
                std::_Exit(2);
            DcmElement* pixels = nullptr;
            if (toolkit.getDataset()->findAndGetElement(DCM_PixelData, pixels).bad() ||
                pixels->getLength() != pixelBytes)
                std::_Exit(3);
            toolkit.clear();
            DcmFileFormat file;
            if (ReadDicomFile(file, path).bad() || file.getDataset()->findAndGetElement(DCM_PixelData, pixels).bad() ||
                pixels->getLength() != pixelBytes)
                std::_Exit(4);
            file.clear();
            if (FramesOfFirstObject(Import(path)) != kFrames)
                std::_Exit(5);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    QFile::remove(path);
}

// A deflated object that memory holds comfortably (a multi-frame of 2.6 MB
// inflated, an image behind 8 MB of zeros) keeps its inflated bytes in memory:
// no spool file is written for it, while one of a gigabyte has its file.
TEST_F(ReadingCostTest, ASmallDeflatedObjectIsNotSpooledToDisk)
{
    struct Case {
        const char* name;
        int frames;
        std::uint64_t zeros;
        bool file;
    };
    const Case cases[] = {
        {"10 frames of masks", 10, 0, false},
        {"an image behind 8 MB of zeros", 1, 8'000'000, false},
        {"an image behind 1 GB of zeros", 1, 1'000'000'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = NewTestFolder(QStringLiteral("spool")) + QStringLiteral("masks.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), RawMaskFile(RawWriter(kRawDeflated), c.frames, 512, c.zeros)));
        const int before = OpenTemporaryFiles();
        DcmFileFormat file;
        ASSERT_TRUE(ReadDicomFile(file, path).good());
        EXPECT_EQ(OpenTemporaryFiles() > before, c.file);
        QFile::remove(path);
    }
}
