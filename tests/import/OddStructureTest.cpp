// Files of sound structure that careless or old writers leave (elements out of
// order or repeated, a command group in the data set, a misspelt VR, eight
// zero bytes between elements) read whole, as the toolkit reads them, on every
// road; a zero tail after them is still cut. Structures the toolkit's parser
// would not survive or would take minutes over (nesting thousands deep,
// millions of items, fragments or elements) are refused before it sees them,
// and the files beside them are read.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "tests/support/RawDicom.h"

#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

class OddStructureTest : public ImportFactoryFixture
{
};

using Dataset = std::function<std::string(const RawWriter&)>;

// Elements of group 0020 the image does not have, in tag order.
std::vector<RawPiece> Group20(const RawWriter& w, int count)
{
    std::vector<RawPiece> all = {
        {0x00200010, w.Element(0x00200010, "SH", "S1")},
        {0x00200011, w.Element(0x00200011, "IS", "2")},
        {0x00200012, w.Element(0x00200012, "IS", "3")},
        {0x00200020, w.Element(0x00200020, "CS", "L\\P")},
        {0x00200052, w.Element(0x00200052, "UI", "1.2.826.0.1.3680043.2.1143.77.4")},
        {0x00200060, w.Element(0x00200060, "CS", "R")},
        {0x00200062, w.Element(0x00200062, "CS", "R")},
        {0x00201040, w.Element(0x00201040, "LO", "SN")},
        {0x00204000, w.Element(0x00204000, "LT", "odd order")},
    };
    all.resize(std::size_t(count));
    return all;
}

std::string Descending(std::vector<RawPiece> pieces)
{
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        out += it->bytes;
    return out;
}

// The image with `extra` put in right after the element of tag `after` (0: at the very start).
std::string ImageWith(const RawWriter& w, std::uint32_t after, const std::string& extra)
{
    std::string out = after == 0 ? extra : std::string();
    for (const RawPiece& piece : RawImage(w)) {
        out += piece.bytes;
        if (piece.tag == after)
            out += extra;
    }
    return out;
}

std::string PrivateAfterPixels(const RawWriter& w, int count)
{
    std::vector<RawPiece> pieces;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t tag = 0x7FE11000u + std::uint32_t(i);
        pieces.push_back({tag, w.Element(tag, "LO", "private " + std::to_string(i))});
    }
    return w.Element(0x7FE10010, "LO", "QV ODD") + Descending(pieces);
}

std::string CommandGroup(const RawWriter& w, int count)
{
    const std::vector<RawPiece> all = {
        {0x00000000, w.Element(0x00000000, "UL", w.U32(100))},
        {0x00000002, w.Element(0x00000002, "UI", "1.2.840.10008.5.1.4.1.1.7")},
        {0x00000100, w.Element(0x00000100, "US", w.U16(1))},
        {0x00000110, w.Element(0x00000110, "US", w.U16(7))},
        {0x00000700, w.Element(0x00000700, "US", w.U16(0))},
        {0x00000800, w.Element(0x00000800, "US", w.U16(0))},
        {0x00000900, w.Element(0x00000900, "US", w.U16(0))},
        {0x00001000, w.Element(0x00001000, "UI", "1.2.826.0.1.3680043.2.1143.77.1")},
    };
    std::string out;
    for (int i = 0; i < count; ++i)
        out += all[std::size_t(i)].bytes;
    return out;
}

std::string MisspeltStudyDate(const RawWriter& w, const std::string& spelling)
{
    std::string out;
    for (const RawPiece& piece : RawImage(w))
        out += piece.tag == 0x00080020 ? w.Misspelt(0x00080020, spelling, "20240101") : piece.bytes;
    return out;
}

struct OddRow {
    std::string name;
    Dataset dataset;
    bool explicitOnly = false;
};

std::vector<OddRow> OddRows()
{
    std::vector<OddRow> rows;
    for (int count : {4, 5, 9}) {
        const std::string n = std::to_string(count);
        rows.push_back({n + " descending elements in the middle", [count](const RawWriter& w) {
                            return ImageWith(w, 0x00200013, Descending(Group20(w, count)));
                        }});
        rows.push_back({n + " descending elements at the start",
                        [count](const RawWriter& w) { return ImageWith(w, 0, Descending(Group20(w, count))); }});
        rows.push_back({n + " descending elements inside an item", [count](const RawWriter& w) {
                            return ImageWith(w, 0x00080060, w.Sequence(0x00081140, {Descending(Group20(w, count))}));
                        }});
        rows.push_back({n + " descending private elements after the pixel data", [count](const RawWriter& w) {
                            return ImageWith(w, 0x7FE00010, PrivateAfterPixels(w, count));
                        }});
    }
    rows.push_back({"the whole data set reversed", [](const RawWriter& w) {
                        std::vector<RawPiece> pieces = RawImage(w);
                        return Descending(pieces);
                    }});
    rows.push_back({"Patient ID written five times", [](const RawWriter& w) {
                        std::string ids;
                        for (int i = 0; i < 4; ++i)
                            ids += w.Element(0x00100020, "LO", "AGAIN" + std::to_string(i));
                        return ImageWith(w, 0x00100020, ids);
                    }});
    for (int count : {4, 8})
        rows.push_back({"a command group of " + std::to_string(count) + " elements",
                        [count](const RawWriter& w) { return ImageWith(w, 0, CommandGroup(w, count)); }});
    for (const char* spelling : {"D]", "da", "D1", "  "})
        rows.push_back({std::string("Study Date spelt '") + spelling + "'",
                        [spelling](const RawWriter& w) { return MisspeltStudyDate(w, spelling); }, true});
    rows.push_back({"Study Date spelt with two zero bytes",
                    [](const RawWriter& w) { return MisspeltStudyDate(w, std::string(2, '\0')); }, true});
    rows.push_back({"eight zero bytes between two elements",
                    [](const RawWriter& w) { return ImageWith(w, 0x00080060, std::string(8, '\0')); }});
    return rows;
}

const RawSyntax* const kSyntaxes[] = {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig, &kRawDeflated};

// The data set as the toolkit prints it.
std::string Printed(DcmFileFormat& file)
{
    std::ostringstream out;
    file.getDataset()->print(out);
    return out.str();
}

std::string PlainlyRead(const QString& path)
{
    DcmFileFormat file;
    (void)file.loadFile(QFile::encodeName(path).constData());
    return Printed(file);
}

} // namespace

TEST_F(OddStructureTest, OddFilesReadWholeAsTheToolkitReadsThemOnEveryRoad)
{
    int files = 0;
    for (const OddRow& row : OddRows()) {
        for (const RawSyntax* syntax : kSyntaxes) {
            if (row.explicitOnly && !syntax->explicitVr)
                continue;
            SCOPED_TRACE(row.name + ", " + syntax->name);
            const RawWriter writer(*syntax);
            const QString folder = NewTestFolder(QStringLiteral("odd"));
            const QString path = folder + QStringLiteral("odd.dcm");
            ASSERT_TRUE(WriteRawFile(path.toStdString(), writer.File(row.dataset(writer))));

            DcmFileFormat file;
            DicomFileReadResult read;
            const OFCondition status = ReadDicomFile(file, path, DicomFileReadOptions(), &read);
            EXPECT_TRUE(status.good()) << status.text();
            EXPECT_FALSE(read.extent.cut || read.extent.damaged || read.extent.tooComplex)
                << read.extent.reason << " at " << read.extent.end;
            EXPECT_EQ(Printed(file), PlainlyRead(path));
            EXPECT_EQ(FramesOfFirstObject(Import(path)), 1) << "opened alone";
            EXPECT_EQ(FramesOfFirstObject(Import(folder)), 1) << "found in a folder";
            EXPECT_TRUE(TakeMessages().isEmpty());
            ++files;
        }
    }
    EXPECT_GT(files, 80);
}

// The same files followed by a zero-filled tail read as far as the tail.
TEST_F(OddStructureTest, AZeroTailAfterAnOddFileIsStillCut)
{
    for (const OddRow& row : OddRows()) {
        for (const RawSyntax* syntax : kSyntaxes) {
            if ((row.explicitOnly && !syntax->explicitVr) || syntax->deflated)
                continue;
            SCOPED_TRACE(row.name + ", " + syntax->name);
            const RawWriter writer(*syntax);
            const QString folder = NewTestFolder(QStringLiteral("tail"));
            const std::string bytes = writer.File(row.dataset(writer));
            ASSERT_TRUE(WriteRawFile((folder + QStringLiteral("whole.dcm")).toStdString(), bytes));
            const QString path = folder + QStringLiteral("tail.dcm");
            ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes + std::string(64 * 1024, '\0')));

            DcmFileFormat file;
            DicomFileReadResult read;
            EXPECT_TRUE(ReadDicomFile(file, path, DicomFileReadOptions(), &read).good());
            EXPECT_TRUE(read.extent.cut);
            EXPECT_FALSE(read.extent.damaged);
            EXPECT_EQ(read.extent.end, bytes.size()) << read.extent.reason;
            EXPECT_EQ(Printed(file), PlainlyRead(folder + QStringLiteral("whole.dcm")));
            EXPECT_EQ(FramesOfFirstObject(Import(path)), 1);
        }
    }
}

namespace {

const RawSyntax kRawRle{"RLE lossless", "1.2.840.10008.1.2.5", true, false, false};

// An image followed (in tag order: private group 7FE1) by `tail`.
std::string ImageThen(const RawWriter& w, const std::string& tail)
{
    return Joined(RawImage(w)) + w.Element(0x7FE10010, "LO", "QV HOSTILE") + tail;
}

struct HostileRow {
    std::string name;
    const RawSyntax* syntax;
    std::function<std::string(const RawWriter&)> dataset;
};

std::vector<HostileRow> HostileRows()
{
    std::vector<HostileRow> rows;
    for (int depth : {65, 2000, 20000, 100000})
        for (bool defined : {false, true})
            for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawDeflated}) {
                if (defined && syntax == &kRawDeflated)
                    continue;
                rows.push_back({"sequences nested " + std::to_string(depth) + " deep, " +
                                    (defined ? "defined" : "undefined") + " lengths",
                                syntax, [depth, defined](const RawWriter& w) {
                                    // In tag order: after Study Date, before Patient's Name.
                                    std::string out;
                                    for (const RawPiece& piece : RawImage(w)) {
                                        out += piece.bytes;
                                        if (piece.tag == 0x00080060)
                                            out += RawNested(w, depth, defined);
                                    }
                                    return out;
                                }});
            }
    // Headers the walk cannot follow, beyond which the parser reads on in a way of its own: into a deep nesting.
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawDeflated}) {
        rows.push_back(
            {"an item longer than its sequence over sequences nested 30,000 deep", syntax, [](const RawWriter& w) {
                 const std::string deep = RawNested(w, 30000, false);
                 return w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7") + w.SequenceHeader(0x00081110, 8) +
                        w.ItemHeader(std::uint32_t(deep.size() + 100)) + deep;
             }});
        rows.push_back(
            {"a value longer than its item over sequences nested 30,000 deep", syntax, [](const RawWriter& w) {
                 const std::string deep = RawNested(w, 30000, false);
                 const std::string name = w.Element(0x00100010, "PN", "X^Y");
                 return w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                        w.SequenceHeader(0x00081110, std::uint32_t(8 + name.size())) +
                        w.ItemHeader(std::uint32_t(name.size())) + name.substr(0, name.size() - 4) + w.U16(0x0100) +
                        deep;
             }});
    }
    rows.push_back({"two million empty items", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string items;
                        items.reserve(2'000'000 * 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            items += w.ItemHeader(0);
                        return ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd());
                    }});
    rows.push_back({"two million empty items in implicit VR", &kRawImplicitLittle, [](const RawWriter& w) {
                        std::string items;
                        items.reserve(2'000'000 * 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            items += w.ItemHeader(0);
                        return ImageThen(w, w.SequenceHeader(0x7FE11001, std::uint32_t(items.size())) + items);
                    }});
    rows.push_back({"two million empty fragments", &kRawRle, [](const RawWriter& w) {
                        std::string out;
                        for (const RawPiece& piece : RawImage(w))
                            if (piece.tag != 0x7FE00010)
                                out += piece.bytes;
                        out += w.Tag(0x7FE00010) + "OB" + std::string(2, '\0') + w.U32(kRawUndefined);
                        out.reserve(out.size() + 2'000'000 * 8 + 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            out += w.ItemHeader(0);
                        return out + w.SequenceEnd();
                    }});
    rows.push_back({"a million and more empty private elements", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string elements;
                        elements.reserve(1'100'000 * 8);
                        for (std::uint32_t i = 0; i < 1'100'000; ++i) {
                            const std::uint32_t tag = (0x7FE3u + 2 * (i / 0xF000)) << 16 | (0x1000 + i % 0xF000);
                            elements += w.Element(tag, "LO", "");
                        }
                        return ImageThen(w, elements);
                    }});
    rows.push_back(
        {"200,000 command elements each followed by a sound one", &kRawExplicitLittle, [](const RawWriter& w) {
             std::string elements;
             for (std::uint32_t i = 0; i < 200'000; ++i)
                 elements +=
                     w.Element(0x00000000u | (i % 0xFFFF + 1), "US", w.U16(1)) + w.Element(0x00100020, "LO", "X");
             return ImageThen(w, elements);
         }});
    rows.push_back({"three elements that cannot be data and a sound one, 100,000 times", &kRawExplicitLittle,
                    [](const RawWriter& w) {
                        std::string pattern = std::string(24, '\0') + w.Element(0x00100020, "LO", "X");
                        std::string elements;
                        for (int i = 0; i < 100'000; ++i)
                            elements += pattern;
                        return ImageThen(w, elements);
                    }});
    rows.push_back({"a data set of 200,000 elements in descending order", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string elements;
                        for (std::uint32_t i = 200'000; i-- > 0;) {
                            const std::uint32_t tag = (0x7FE3u + 2 * (i / 0xF000)) << 16 | (0x1000 + i % 0xF000);
                            elements += w.Element(tag, "LO", "");
                        }
                        return ImageThen(w, elements);
                    }});
    return rows;
}

} // namespace

// Each hostile file is refused (or read) at once on every road, without the
// parser ever seeing a structure it would not survive; a folder or an archive
// holding one imports the files beside it.
TEST_F(OddStructureTest, HostileStructuresAreRefusedAndTheFilesBesideThemRead)
{
    for (const HostileRow& row : HostileRows()) {
        SCOPED_TRACE(row.name + ", " + row.syntax->name);
        const RawWriter writer(*row.syntax);
        const QString folder = NewTestFolder(QStringLiteral("hostile"));
        const QString path = folder + QStringLiteral("hostile.dcm");
        const std::string bytes = writer.File(row.dataset(writer));
        ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes));
        const RawWriter good(kRawExplicitLittle);
        const std::string goodBytes = good.File(Joined(RawImage(good, "GOOD")));
        ASSERT_TRUE(WriteRawFile((folder + QStringLiteral("good.dcm")).toStdString(), goodBytes));

        // Refused or read: the process lives.
        DcmFileFormat file;
        (void)ReadDicomFile(file, path);
        const int alone = FramesOfFirstObject(Import(path));
        EXPECT_TRUE(alone == -1 || alone == 1) << alone;
        TakeMessages();

        // The folder's good file is filed, whatever became of the other one.
        const auto scanned = Import(folder);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(AllObjects(*scanned).size(), alone == 1 ? 2u : 1u);
        const QString archive = NewTestFolder(QStringLiteral("zipped")) + QStringLiteral("both.zip");
        ASSERT_TRUE(WriteZip(archive, {ZipEntry("hostile.dcm", QByteArray::fromStdString(bytes)),
                                       ZipEntry("good.dcm", QByteArray::fromStdString(goodBytes))}));
        const auto unzipped = Import(archive);
        ASSERT_TRUE(unzipped);
        EXPECT_EQ(AllObjects(*unzipped).size(), alone == 1 ? 2u : 1u);
        TakeMessages();
    }
}

// A file that ends inside a value read with the header: the toolkit reserves
// the declared length and fills only what is there, so the rest would be
// whatever that memory held before. The value is not kept; what comes before
// it reads, on every road.
TEST_F(OddStructureTest, AValueTheFileEndsInsideLeavesNoMemoryBehind)
{
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig}) {
        SCOPED_TRACE(syntax->name);
        const RawWriter w(*syntax);
        const std::string declared = w.Element(0x7FE11000, "LT", std::string(200, 'x'));
        const std::string bytes = w.File(ImageThen(w, declared.substr(0, declared.size() - 190)));
        const QString folder = NewTestFolder(QStringLiteral("truncated"));
        const QString path = folder + QStringLiteral("truncated.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes));
        DcmFileFormat file;
        DicomFileReadResult read;
        (void)ReadDicomFile(file, path, DicomFileReadOptions(4096), &read);
        EXPECT_FALSE(file.getDataset()->tagExists(DcmTagKey(0x7FE1, 0x1000)));
        EXPECT_TRUE(file.getDataset()->tagExists(DCM_PixelData));
        EXPECT_EQ(FramesOfFirstObject(Import(path)), 1);
        TakeMessages();

        // A longer value stays on disk until it is used; what the file lacks of it reads as zeros,
        // even where that memory held something else just before.
        const std::string large = w.Element(0x7FE11000, "OB", std::string(20000, 'y'));
        const QString longer = folder + QStringLiteral("longer.dcm");
        ASSERT_TRUE(WriteRawFile(longer.toStdString(), w.File(ImageThen(w, large.substr(0, large.size() - 19900)))));
        DcmFileFormat onDisk;
        ASSERT_TRUE(ReadDicomFile(onDisk, longer, DicomFileReadOptions(4096)).good());
        DcmElement* value = nullptr;
        ASSERT_TRUE(onDisk.getDataset()->findAndGetElement(DcmTagKey(0x7FE1, 0x1000), value).good());
        {
            std::vector<char> earlier(20000, 'z');
            volatile char keep = earlier[19999];
            (void)keep;
        }
        Uint8* loaded = nullptr;
        (void)value->getUint8Array(loaded);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded), 100), std::string(100, 'y'));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded) + 100, 19900), std::string(19900, '\0'));
    }
}
