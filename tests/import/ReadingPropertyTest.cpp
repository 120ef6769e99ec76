// The reading against the toolkit's own reading of the same bytes
// (tests/support/ReadingProperty.h): odd files in every encoding, structures
// crafted to nest deeper than their headers say, items whose values run past
// their ends, the real corpus and damaged copies of it; and the same files
// cut short at many bytes, each read as a prefix of its whole reading. The
// fuzzing entry point dicom_reading checks both on every input it makes; with
// QV_WRITE_READING_SEEDS set to a folder, this test writes its generated
// files there as that entry point's seeds.
#include "tests/support/ReadingProperty.h"
#include "ImportTestSupport.h"
#include "Mutants.h"
#include "tests/support/Corpus.h"
#include "tests/support/RawDicom.h"

#include "model/DicomFileReading.h"
#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

const RawSyntax* const kEncodings[] = {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig, &kRawDeflated};

struct Input {
    std::string name;
    std::string bytes;
};

// Writes an input where the reading reads it, and where the seeds go when asked.
std::string Written(const Input& input, const QString& folder)
{
    const std::string path = (folder + QStringLiteral("input.dcm")).toStdString();
    EXPECT_TRUE(WriteRawFile(path, input.bytes));
    if (const char* seeds = std::getenv("QV_WRITE_READING_SEEDS"); seeds && input.bytes.size() <= 256 * 1024) {
        std::string name = input.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        WriteRawFile(std::string(seeds) + "/" + name + ".dcm", input.bytes);
    }
    return path;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first item of defined length in a file, found by its tag: its length field's offset.
qsizetype FirstDefinedItem(const QByteArray& bytes, qsizetype from = 0)
{
    const QByteArray item("\xFE\xFF\x00\xE0", 4);
    for (qsizetype at = bytes.indexOf(item, from); at >= 0; at = bytes.indexOf(item, at + 1))
        if (bytes.mid(at + 4, 4) != QByteArray(4, '\xFF'))
            return at + 4;
    return -1;
}

// The file with a length field 32 bits at `at` made `by` bytes smaller.
QByteArray Shortened(QByteArray bytes, qsizetype at, std::uint32_t by)
{
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | std::uint8_t(bytes[at + i]);
    length -= by;
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(length >> (8 * i));
    return bytes;
}

class ReadingPropertyTest : public ::testing::Test
{
protected:
    // The toolkit as the program configures it.
    static void SetUpTestSuite() { ConfigureDicomReading(); }

    void Check(const Input& input, bool mayBeBounded = false)
    {
        SCOPED_TRACE(input.name);
        const std::string path = Written(input, NewTestFolder(QStringLiteral("property")));
        const ReadingVerdicts verdicts = CompareReadings(path);
        EXPECT_EQ(verdicts.difference, "");
        if (!mayBeBounded) {
            EXPECT_FALSE(verdicts.bounded);
        }
    }
};

} // namespace

// Odd files old and careless writers leave, items 1 of the shapes the toolkit
// reads whole, in every encoding.
TEST_F(ReadingPropertyTest, OddFilesInEveryEncoding)
{
    int files = 0;
    for (const RawOddRow& row : RawOddRows())
        for (const RawSyntax* syntax : kEncodings) {
            if (row.explicitOnly && !syntax->explicitVr)
                continue;
            const RawWriter writer(*syntax);
            Check({row.name + ", " + syntax->name, writer.File(row.dataset(writer))});
            ++files;
        }
    EXPECT_GT(files, 130);
}

// Structures that nest deeper than their headers say: a few levels read as the
// toolkit reads them; thousands pass the reading's bound on stack (and are
// refused without a signal).
TEST_F(ReadingPropertyTest, CraftedNestings)
{
    for (const int length : {3, 20, 20000})
        for (const RawHostileRow& row : RawCraftedRows(length)) {
            const RawWriter writer(*row.syntax);
            Check({row.name + ", " + row.syntax->name, writer.File(row.dataset(writer))}, length > 100);
        }
    // Plain nesting below the bound reads whole; far above it, is refused.
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle}) {
        for (const bool defined : {false, true}) {
            const RawWriter writer(*syntax);
            Check({"sequences nested 60 deep, " + std::string(syntax->name),
                   writer.File(ImageThen(writer, RawNested(writer, 60, defined)))});
            const std::string deep = writer.File(ImageThen(writer, RawNested(writer, 3000, defined)));
            const std::string path =
                Written({"sequences nested 3000 deep", deep}, NewTestFolder(QStringLiteral("deep")));
            DcmFileFormat file;
            DicomFileReadResult read;
            EXPECT_TRUE(ReadDicomFile(file, path.c_str(), DicomFileReadOptions(), &read).bad());
            EXPECT_TRUE(read.extent.tooComplex) << read.extent.reason;
        }
    }
}

// A value that runs past the end of its item is the toolkit's to handle, and
// no other element goes with it: the top-level Study Instance UID of a report
// whose first item is 2 bytes short stays (the toolkit skips to the item's end
// and reads on as it reckons).
TEST_F(ReadingPropertyTest, AValuePastTheEndOfItsItemTakesNoOtherElement)
{
    const QByteArray original = FileBytes(CorpusFile(QStringLiteral("test-SR.dcm")));
    ASSERT_FALSE(original.isEmpty());
    const qsizetype at = FirstDefinedItem(original);
    ASSERT_GT(at, 0);
    const QByteArray damaged = Shortened(original, at, 2);
    Check({"test-SR.dcm with an item 2 bytes short", damaged.toStdString()});
    const QString path = NewTestFolder(QStringLiteral("item")) + QStringLiteral("damaged.dcm");
    ASSERT_TRUE(WriteRawFile(path.toStdString(), damaged.toStdString()));
    DcmFileFormat read;
    DcmFileFormat whole;
    ASSERT_TRUE(ReadDicomFile(read, path).good());
    ASSERT_TRUE(whole.loadFile(QFile::encodeName(CorpusFile(QStringLiteral("test-SR.dcm"))).constData()).good());
    OFString expected;
    OFString actual;
    ASSERT_TRUE(whole.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, expected).good());
    EXPECT_TRUE(read.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, actual).good());
    EXPECT_EQ(actual, expected);
}

// A header whose length runs past the end of the file that the toolkit takes
// for no element: where a sequence of undefined length expects an item, it
// ends the sequence there and reads on from the bytes after the header; where
// the length is also longer than what is left of the item that holds it, it
// skips the rest of the item. (The sequence here is the meta header's first
// element, read implicitly for want of a preamble.)
TEST_F(ReadingPropertyTest, ALengthPastTheEndThatNoElementTakes)
{
    const std::string sequence("\x00\x02\xFF\xFF"  // (0200,FFFF), implicit: a sequence
                               "\xFF\xFF\xFF\xFF", // of undefined length
                               8);
    const Input inputs[] = {
        {"65,535 bytes declared and nothing after",
         sequence + std::string("\xFF\x99\xF8\xFF" // (99FF,FFF8), no item
                                "\xFF\xFF\x00\x00",
                                8)},
        // The data set read on ends at the file's odd end, after the value
        // would have: a Patient Name of 5 bytes.
        {"4 GiB declared and a data set after",
         sequence + std::string("\xFF\x80\x0C\xE0" // (80FF,E00C), no item
                                "\xFE\xFF\xFF\xFF"
                                "\x10\x00\x10\x00\x05\x00\x00\x00"
                                "ABCDE",
                                21)},
        // A header of the sequence's own tag: the sequence is no element of
        // the length that header declares.
        {"a header of the sequence's tag declaring 4 GiB", sequence + std::string("\x00\x02\xFF\xFF"
                                                                                  "\xFF\x56\xFF\xFF",
                                                                                  8)},
        // The same header after an item holding an empty element of its tag:
        // an element of that tag no longer than the shortened length is kept,
        // but not this one.
        {"an empty element of the header's tag in the item before it",
         sequence + std::string("\xFE\xFF\x00\xE0" // an item of 8 bytes
                                "\x08\x00\x00\x00"
                                "\xFF\x99\xF8\xFF" // (99FF,FFF8), empty
                                "\x00\x00\x00\x00"
                                "\xFF\x99\xF8\xFF" // where the next item belongs
                                "\xFF\xFF\x00\x00",
                                24)},
        // An item of 65,535 bytes whose first element declares 13 MB; the file
        // ends after its header.
        {"an element longer than its item, both past the end", sequence + std::string("\xFE\xFF\x00\xE0"
                                                                                      "\xFF\xFF\x00\x00"
                                                                                      "\x00\x00\x00\x00"
                                                                                      "\x00\x00\xCB\x00",
                                                                                      16)},
    };
    for (const Input& input : inputs)
        Check(input);
}

// A (0000,0000) element that holds a value is kept as the toolkit reads it:
// zeros, and a UID with more padding than it needs.
TEST_F(ReadingPropertyTest, ZeroTagElementsHoldingAValue)
{
    const std::string values[] = {std::string(2, '\0'), "1.2.840.10008.5.1.4.1.1" + std::string(3, '\0')};
    for (const RawSyntax* syntax : kEncodings) {
        const RawWriter w(*syntax);
        for (const std::string& value : values)
            Check({"a (0000,0000) UI of " + std::to_string(value.size()) + " bytes, " + syntax->name,
                   w.File(w.Element(0x00000000, "UI", value) + Joined(RawImage(w)))});
    }
}

// An element of unknown representation holds what it holds in implicit VR
// little endian in a big-endian file too (of undefined length, written as UN
// or as a representation the toolkit does not know, or written as UN and
// known to the dictionary as a sequence): the lengths in it are read in that
// order.
TEST_F(ReadingPropertyTest, AnUnknownSequenceInABigEndianFileHoldsLittleEndian)
{
    const RawWriter w(kRawExplicitBig);
    const std::string name("\x10\x00\x10\x00" // (0010,0010), 4 bytes
                           "\x04\x00\x00\x00"
                           "ABCD",
                           12);
    const std::string undefinedItem =
        std::string("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8) + name + std::string("\xFE\xFF\x0D\xE0\x00\x00\x00\x00", 8);
    const std::string sequenceEnd("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8);
    const std::string definedItem = std::string("\xFE\xFF\x00\xE0\x0C\x00\x00\x00", 8) + name;
    std::vector<RawPiece> image = RawImage(w);
    const RawPiece referenced{0x00081140, w.Tag(0x00081140) + "UN" + std::string(2, '\0') + w.U32(20) + definedItem};
    image.insert(std::find_if(image.begin(), image.end(), [](const RawPiece& piece) { return piece.tag > 0x00081140; }),
                 referenced);
    const Input inputs[] = {
        {"a private element of an unknown representation of undefined length",
         w.File(ImageThen(w, w.Tag(0x7FE11001) + "BP" + std::string(2, '\0') + w.U32(kRawUndefined) + undefinedItem +
                                 sequenceEnd))},
        {"a private UN of undefined length",
         w.File(ImageThen(w, w.Tag(0x7FE11001) + "UN" + std::string(2, '\0') + w.U32(kRawUndefined) + undefinedItem +
                                 sequenceEnd))},
        {"a Referenced Image Sequence as UN of 20 bytes", w.File(Joined(image))},
    };
    for (const Input& input : inputs)
        Check(input);
}

// An item too short for the header of its first element does not bound that
// element (the parser reads it whole): its value, declaring 2 GiB the file
// ends inside, is read as far as the file holds it, not reserved.
TEST_F(ReadingPropertyTest, AValueBehindAnOverrunItemIsReadAsFarAsTheFileHoldsIt)
{
    const RawWriter w(kRawExplicitLittle);
    const std::string value =
        w.Tag(0x00091010) + "OB" + std::string(2, '\0') + w.U32(0x7FFFFFFE) + std::string(1000, 'v');
    const Input input{"a value declaring 2 GiB in an item of 4 bytes",
                      w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + w.ItemHeader(4) + value))};
    Check(input);
    const std::string path = Written(input, NewTestFolder(QStringLiteral("overrun")));
    DcmFileFormat file;
    DicomFileReadResult read;
    ReadDicomFile(file, path.c_str(), DicomFileReadOptions(), &read);
    EXPECT_EQ(read.shortenedValueDeclaredBytes, 0x7FFFFFFEu);
    EXPECT_LE(read.shortenedValueBytes, 1000u);
}

// An element repeated with a length past the end of the file: the parser
// reads the repeat's value and then drops it, keeping the first. The file
// ends inside a value all the same (the toolkit's own reading fails on it):
// the repeat is read as far as the file holds it, and said to be. The first
// is longer than what the file holds of the repeat.
TEST_F(ReadingPropertyTest, ARepeatTheFileEndsInsideIsAValueReadAsFarAsTheFileHoldsIt)
{
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig}) {
        const RawWriter w(*syntax);
        const std::string repeat = w.Tag(0x7FE11010) +
                                   (syntax->explicitVr ? std::string("LO") + w.U16(200) : w.U32(200)) +
                                   std::string(11, 'x');
        const Input input{std::string("a repeat declaring 200 bytes, ") + syntax->name,
                          w.File(ImageThen(w, w.Element(0x7FE11010, "LO", "THE FIRST VALUE") + repeat))};
        Check(input);
        SCOPED_TRACE(input.name);
        const std::string path = Written(input, NewTestFolder(QStringLiteral("repeat")));
        DcmFileFormat file;
        DicomFileReadResult read;
        EXPECT_TRUE(ReadDicomFile(file, path.c_str(), DicomFileReadOptions(), &read).good());
        EXPECT_TRUE(read.extent.valueShortened);
        EXPECT_EQ(read.shortenedValueDeclaredBytes, 200u);
        // The first (read as unknown bytes where the VR is implicit).
        DcmElement* kept = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetElement(DcmTagKey(0x7FE1, 0x1010), kept).good());
        EXPECT_EQ(kept->getLength(), 16u);
    }
}

// A directory's record item of explicit length that holds nine elements and
// an empty (0000,0000): the toolkit keeps ten, the program the nine, and the
// two readings are the same.
TEST_F(ReadingPropertyTest, ARecordWithAnEmptyZeroElement)
{
    for (const RawSyntax* syntax : kEncodings) {
        const RawWriter w(*syntax);
        const std::string record =
            w.Element(0x00000000, "UL", "") + w.Element(0x00041400, "UL", w.U32(0)) +
            w.Element(0x00041410, "US", w.U16(0xFFFF)) + w.Element(0x00041420, "UL", w.U32(0)) +
            w.Element(0x00041430, "CS", "IMAGE") + w.Element(0x00041500, "CS", "IM1") +
            w.Element(0x00041510, "UI", "1.2.840.10008.5.1.4.1.1.7") + w.Element(0x00041511, "UI", "1.2.3.4") +
            w.Element(0x00041512, "UI", "1.2.840.10008.1.2.1") + w.Element(0x00200013, "IS", "1");
        const std::string item = w.ItemHeader(std::uint32_t(record.size())) + record;
        const std::string dataset = w.Element(0x00041130, "CS", "") + w.Element(0x00041200, "UL", w.U32(0)) +
                                    w.Element(0x00041202, "UL", w.U32(0)) + w.Element(0x00041212, "US", w.U16(0)) +
                                    w.SequenceHeader(0x00041220, std::uint32_t(item.size())) + item;
        Check({std::string("a record of nine elements and an empty (0000,0000), ") + syntax->name, w.File(dataset)});
    }
}

// Small cases of the shapes that cost a reading most: many empty items, a zero
// tail, a deflated value of zeros, a value or a meta group declaring far more
// than the file holds; in every encoding.
TEST_F(ReadingPropertyTest, CostlyShapesInSmall)
{
    for (const RawSyntax* syntax : kEncodings) {
        const RawWriter w(*syntax);
        const std::string name = std::string(", ") + syntax->name;
        std::string items;
        for (int i = 0; i < 1000; ++i)
            items += w.ItemHeader(0);
        Check({"1000 empty items" + name,
               w.File(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd()))});
        Check({"a zero tail of 64 KiB" + name, w.File(Joined(RawImage(w))) + std::string(64 * 1024, '\0')});
        Check({"a value declaring 2 GiB the file ends inside" + name,
               w.File(ImageThen(w, w.Tag(0x7FE11010) +
                                       (syntax->explicitVr ? std::string("OB") + std::string(2, '\0') : "") +
                                       w.U32(0x7FFFFFFE) + std::string(1000, 'v')))});
    }
    // Deflated: zeros inflating far past the data set, as a tail and as one value.
    const RawWriter deflated(kRawDeflated);
    const std::string image = Joined(RawImage(deflated));
    const std::string head = deflated.Head();
    // (131,072 empty elements pass the bound on one item's elements: the tail is cut off.)
    Check({"a deflated zero tail of 1 MiB", head + RawDeflatedZeros(image, 1 << 20, "")}, true);
    const std::string zeroValue = deflated.Element(0x7FE10010, "LO", "QV HOSTILE") + deflated.Tag(0x7FE11010) + "OB" +
                                  std::string(2, '\0') + deflated.U32(1 << 20);
    Check({"a deflated value of 1 MiB of zeros", head + RawDeflatedZeros(image + zeroValue, 1 << 20, "")});
    // A meta group that declares it runs on for 4 GiB.
    std::string meta = RawWriter(kRawExplicitLittle).File(Joined(RawImage(RawWriter(kRawExplicitLittle))));
    meta[140] = meta[141] = meta[142] = '\xFF';
    meta[143] = '\x7F';
    Check({"a meta group length of 2 GiB", meta});
}

// Enhanced multi-frame objects of the sizes functional, diffusion and
// perfusion series reach read whole, each frame's groups as the toolkit reads
// them: 15,000 frames of 72 headers (a private sequence of 49 elements in each)
// and 45,000 frames of 25.
TEST_F(ReadingPropertyTest, LargeEnhancedObjectsReadWhole)
{
    struct Case {
        int frames;
        int privatePerFrame;
    };
    for (const Case c : {Case{15000, 49}, Case{45000, 2}}) {
        SCOPED_TRACE(c.frames);
        const RawWriter w(kRawExplicitLittle);
        const QString path = NewTestFolder(QStringLiteral("enhanced")) + QStringLiteral("enhanced.dcm");
        ASSERT_TRUE(WriteRawFile(path.toStdString(), w.File(RawEnhancedMultiFrame(w, c.frames, c.privatePerFrame))));
        DcmFileFormat file;
        DicomFileReadResult read;
        ASSERT_TRUE(ReadDicomFile(file, path, DicomFileReadOptions(4096), &read).good()) << read.extent.reason;
        EXPECT_FALSE(read.extent.bounded);
        // More than a million elements and items (the meta header's and the data set's own besides).
        EXPECT_GT(read.extent.elementsWalked, std::uint64_t(c.frames) * std::uint64_t(23 + c.privatePerFrame));
        DcmSequenceOfItems* frames = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, frames).good());
        EXPECT_EQ(frames->card(), unsigned(c.frames));
        DcmFileFormat toolkit;
        ASSERT_TRUE(toolkit.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096).good());
        DcmSequenceOfItems* expected = nullptr;
        ASSERT_TRUE(toolkit.getDataset()->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, expected).good());
        EXPECT_EQ(ToolkitText(*expected->getItem(expected->card() - 1)),
                  ToolkitText(*frames->getItem(frames->card() - 1)));
    }
}

// The real corpus in every encoding the toolkit converts it to, and damaged
// copies of it.
TEST_F(ReadingPropertyTest, RealFilesAndDamagedCopies)
{
    const QDir corpus(PydicomCorpusFolder());
    ASSERT_TRUE(corpus.exists());
    const QStringList names = corpus.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    ASSERT_GT(names.size(), 50);
    int mutants = 0;
    for (const QString& name : names) {
        const QByteArray bytes = FileBytes(corpus.filePath(name));
        // Large files are read whole by other tests; their damaged copies cost too much here.
        if (bytes.isEmpty() || bytes.size() > 2 * 1024 * 1024)
            continue;
        for (std::uint64_t index = 0; index < 4; ++index) {
            const Mutant mutant = MakeMutant(bytes, 97, index);
            Check({name.toStdString() + ", " + mutant.how.toStdString(), mutant.bytes.toStdString()}, true);
            ++mutants;
        }
    }
    EXPECT_GT(mutants, 250);
}

namespace {
// A data set with a text, a directory record item of nine elements and a
// native value longer than a piece of the comparison.
void FillComparedFile(DcmFileFormat& file)
{
    DcmDataset& dataset = *file.getDataset();
    dataset.putAndInsertString(DCM_PatientName, "PAIR^COMPARED");
    DcmItem* record = nullptr;
    dataset.findOrCreateSequenceItem(DCM_DirectoryRecordSequence, record, -2);
    record->putAndInsertUint32(DCM_OffsetOfTheNextDirectoryRecord, 0);
    record->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF);
    record->putAndInsertUint32(DCM_OffsetOfReferencedLowerLevelDirectoryEntity, 0);
    record->putAndInsertString(DCM_DirectoryRecordType, "IMAGE");
    record->putAndInsertString(DCM_ReferencedFileID, "IM1");
    record->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, "1.2.840.10008.5.1.4.1.1.7");
    record->putAndInsertString(DCM_ReferencedSOPInstanceUIDInFile, "1.2.3.4");
    record->putAndInsertString(DCM_ReferencedTransferSyntaxUIDInFile, "1.2.840.10008.1.2.1");
    record->putAndInsertString(DCM_InstanceNumber, "1");
    dataset.findOrCreateSequenceItem(DCM_DirectoryRecordSequence, record, -2);
    record->putAndInsertString(DCM_DirectoryRecordType, "SERIES");
    std::vector<Uint8> pixels((1u << 20) + 64);
    std::iota(pixels.begin(), pixels.end(), Uint8(0));
    dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
}

DcmItem* RecordItem(DcmFileFormat& file, int index)
{
    DcmItem* record = nullptr;
    file.getDataset()->findAndGetSequenceItem(DCM_DirectoryRecordSequence, record, index);
    return record;
}

void ChangePixelByte(DcmFileFormat& file, unsigned long at)
{
    const Uint8* bytes = nullptr;
    unsigned long count = 0;
    file.getDataset()->findAndGetUint8Array(DCM_PixelData, bytes, &count);
    std::vector<Uint8> changed(bytes, bytes + count);
    changed[at] ^= 0x5A;
    file.getDataset()->putAndInsertUint8Array(DCM_PixelData, changed.data(), count);
}
} // namespace

// The comparison behind the property sees every byte of every value, takes
// the elements the program drops (empty (0000,0000) elements) for none, and
// holds a reading that passed a bound to what it kept.
TEST(ReadingComparison, SeesEveryByteAndNothingTheDroppedElementsChange)
{
    using Change = std::function<void(DcmFileFormat & toolkit, DcmFileFormat & program)>;
    struct Row {
        const char* name;
        Change change;
        bool partOf;
        const char* difference; // where it is said to be; empty: none
    };
    const Row rows[] = {
        {"the same reading", [](DcmFileFormat&, DcmFileFormat&) {}, false, ""},
        {"a pixel byte changed in word 20", [](DcmFileFormat&, DcmFileFormat& p) { ChangePixelByte(p, 40); }, false,
         "(7FE0,0010): the values differ at byte 40"},
        {"the last pixel byte changed, past the first megabyte",
         [](DcmFileFormat&, DcmFileFormat& p) { ChangePixelByte(p, (1u << 20) + 63); }, false,
         "(7FE0,0010): the values differ at byte 1048639"},
        {"a text's last letter changed",
         [](DcmFileFormat&, DcmFileFormat& p) { p.getDataset()->putAndInsertString(DCM_PatientName, "PAIR^COMPAREE"); },
         false, "(0010,0010): the values differ"},
        {"an empty (0000,0000) besides the toolkit's nine elements of a record",
         [](DcmFileFormat& t, DcmFileFormat&) {
             RecordItem(t, 0)->insert(new DcmUnsignedLong(DcmTag(0x0000, 0x0000, EVR_UL)));
         },
         false, ""},
        {"an element of a record missing",
         [](DcmFileFormat&, DcmFileFormat& p) { RecordItem(p, 0)->findAndDeleteElement(DCM_InstanceNumber); }, false,
         "(0004,1220)[0]"},
        {"an element of a record missing, after a bound",
         [](DcmFileFormat&, DcmFileFormat& p) { RecordItem(p, 0)->findAndDeleteElement(DCM_InstanceNumber); }, true,
         ""},
        {"the last record missing, after a bound",
         [](DcmFileFormat&, DcmFileFormat& p) {
             DcmSequenceOfItems* records = nullptr;
             p.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records);
             delete records->remove(1);
         },
         true, ""},
        {"an element the toolkit does not read, after a bound",
         [](DcmFileFormat&, DcmFileFormat& p) { RecordItem(p, 1)->putAndInsertString(DCM_InstanceNumber, "2"); }, true,
         "(0004,1220)[1]: the program holds (0020,0013)"},
        {"a value changed, after a bound", [](DcmFileFormat&, DcmFileFormat& p) { ChangePixelByte(p, 100); }, true,
         "(7FE0,0010): the values differ at byte 100"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DcmFileFormat toolkit;
        DcmFileFormat program;
        FillComparedFile(toolkit);
        FillComparedFile(program);
        row.change(toolkit, program);
        const std::string difference = ReadingDifference(toolkit, program, row.partOf, 2u << 20);
        if (*row.difference == '\0')
            EXPECT_EQ(difference, "");
        else
            EXPECT_NE(difference.find(row.difference), std::string::npos) << difference;
    }
}

namespace {
// Every cut of a file, or a spread of them (around each header, value end,
// delimiter and fragment header; the deflate stream's last bytes), read as a
// prefix of the whole file's reading. Answers the cuts checked.
int CheckCuts(const std::string& name, const std::string& bytes, std::uint64_t everyByteUpTo, std::size_t most,
              bool readWhole = true)
{
    SCOPED_TRACE(name);
    const QString folder = NewTestFolder(QStringLiteral("cuts"));
    const std::string path = (folder + QStringLiteral("whole.dcm")).toStdString();
    EXPECT_TRUE(WriteRawFile(path, bytes));
    CutReadings readings(path);
    if (readWhole)
        EXPECT_TRUE(readings.Applies()) << "the file is not read whole";
    if (!readings.Applies())
        return 0;
    int checked = 0;
    int failed = 0;
    for (const std::uint64_t cut : readings.Cuts(everyByteUpTo, most)) {
        const std::string difference = readings.Difference(cut);
        ++checked;
        // The first few of a file are enough to tell what is wrong.
        if (!difference.empty() && ++failed <= 3)
            ADD_FAILURE() << difference;
    }
    EXPECT_EQ(failed, 0) << "of " << checked << " cuts";
    return checked;
}

// A file's bytes written by the toolkit in another transfer syntax (no file when it cannot).
std::string Converted(const QString& path, E_TransferSyntax syntax)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    if (file.getDataset()->chooseRepresentation(syntax, nullptr).bad() || !file.getDataset()->canWriteXfer(syntax))
        return {};
    const QString written = NewTestFolder(QStringLiteral("converted")) + QStringLiteral("converted.dcm");
    if (file.saveFile(QFile::encodeName(written).constData(), syntax).bad())
        return {};
    return FileBytes(written).toStdString();
}
} // namespace

// A file cut short at any byte reads as a prefix of the whole file's
// reading, in every encoding: the generated shapes (every byte of the
// smaller ones), and the real corpus as it is and written again in each
// encoding.
TEST_F(ReadingPropertyTest, ACutFileReadsAsAPrefixOfTheWholeFile)
{
    int cuts = 0;
    for (const RawSyntax* syntax : kEncodings) {
        const RawWriter w(*syntax);
        const std::string name = std::string(", ") + syntax->name;
        cuts += CheckCuts("the image" + name, w.File(Joined(RawImage(w))), 4096, 0);
        // Sequences and items of both kinds of length, around a value.
        for (const bool defined : {false, true})
            cuts += CheckCuts("sequences nested 3 deep" + name + (defined ? ", defined lengths" : ""),
                              w.File(ImageThen(w, RawNested(w, 3, defined))), 4096, 0);
        for (const RawOddRow& row : RawOddRows()) {
            if (row.explicitOnly && !syntax->explicitVr)
                continue;
            cuts += CheckCuts(row.name + name, w.File(row.dataset(w)), 0, 48);
        }
    }
    // (Some of these the toolkit's own reading refuses: they have no whole reading.)
    for (const RawHostileRow& row : RawCraftedRows(3)) {
        const RawWriter w(*row.syntax);
        cuts += CheckCuts(row.name + ", " + row.syntax->name, w.File(row.dataset(w)), 0, 48, false);
    }

    const QDir corpus(PydicomCorpusFolder());
    ASSERT_TRUE(corpus.exists());
    QStringList names = corpus.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    names << QStringLiteral("dicomdirtests/DICOMDIR");
    int files = 0;
    for (const QString& name : names) {
        const QByteArray bytes = FileBytes(corpus.filePath(name));
        if (bytes.isEmpty() || bytes.size() > 2 * 1024 * 1024)
            continue;
        const std::string path = QFile::encodeName(corpus.filePath(name)).toStdString();
        // Files the program or the toolkit does not read whole have no whole reading to be a prefix of.
        if (!CutReadings(path).Applies())
            continue;
        ++files;
        cuts += CheckCuts(name.toStdString(), bytes.toStdString(), 0, 120);
    }
    EXPECT_GT(files, 60);
    // Real objects in every encoding, deflated among them: an image, a report
    // and a plan (sequences of defined length), and a directory.
    for (const char* name : {"CT_small.dcm", "MR_small.dcm", "test-SR.dcm", "rtplan.dcm", "dicomdirtests/DICOMDIR"})
        for (const E_TransferSyntax syntax : {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_BigEndianExplicit,
                                              EXS_DeflatedLittleEndianExplicit}) {
            const std::string bytes = Converted(CorpusFile(QString::fromLatin1(name)), syntax);
            ASSERT_FALSE(bytes.empty()) << name;
            cuts += CheckCuts(std::string(name) + ", " + DcmXfer(syntax).getXferName(), bytes, 0, 400);
        }
    EXPECT_GT(cuts, 10000);
}
