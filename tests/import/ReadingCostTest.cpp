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
#include "tests/support/RawDicom.h"
#include "tests/support/RawDicomDir.h"
#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <functional>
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
