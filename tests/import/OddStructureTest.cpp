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
#include "tests/support/RawDicomDir.h"

#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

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

const RawSyntax* const kSyntaxes[] = {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig, &kRawDeflated};

// The data set as the toolkit prints it, zeros where an element belongs aside.
std::string Printed(DcmFileFormat& file)
{
    return ToolkitText(*file.getDataset());
}

// The toolkit's own reading with its default settings (parse errors not ignored).
std::string PlainlyRead(const QString& path)
{
    const OFBool saved = dcmIgnoreParsingErrors.get();
    dcmIgnoreParsingErrors.set(OFFalse);
    DcmFileFormat file;
    const OFCondition status = file.loadFile(QFile::encodeName(path).constData());
    dcmIgnoreParsingErrors.set(saved);
    return status.good() ? Printed(file) : std::string("not read: ") + status.text();
}

// 4,100 bytes: 512 doubles and half of one, as an FD's value of part of a unit.
std::string PartUnitValue()
{
    std::string value(4100, '\0');
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = char(i * 7 + 3);
    return value;
}

// An element's value as the toolkit gives it, little endian; where there is
// none, a short text saying why.
std::string ValueBytes(DcmItem& item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(tag, element).bad())
        return "no element";
    std::string out(element->getLength(), '\0');
    if (out.empty() || element->getPartialValue(out.data(), 0, Uint32(out.size()), nullptr, EBO_LittleEndian).bad())
        return "no value";
    return out;
}

} // namespace

TEST_F(OddStructureTest, OddFilesReadWholeAsTheToolkitReadsThemOnEveryRoad)
{
    int files = 0;
    for (const RawOddRow& row : RawOddRows()) {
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

// The same files followed by a zero-filled tail read as without it: the
// toolkit reads the zeros as empty elements, which hold nothing.
TEST_F(OddStructureTest, AZeroTailAfterAnOddFileReadsAsWithoutIt)
{
    for (const RawOddRow& row : RawOddRows()) {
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
            EXPECT_TRUE(ReadDicomFile(file, path).good());
            EXPECT_EQ(Printed(file), PlainlyRead(folder + QStringLiteral("whole.dcm")));
            // No empty element of the zeros is left to show or to copy.
            DcmElement* zero = nullptr;
            EXPECT_FALSE(file.getDataset()->findAndGetElement(DcmTagKey(0x0000, 0x0000), zero).good() && zero &&
                         zero->getLength() == 0);
            EXPECT_EQ(FramesOfFirstObject(Import(path)), 1);
        }
    }
}

// Each hostile file is refused (or read) at once on every road, without the
// parser ever seeing a structure it would not survive; a folder or an archive
// holding one imports the files beside it.
TEST_F(OddStructureTest, HostileStructuresAreRefusedAndTheFilesBesideThemRead)
{
    std::vector<RawHostileRow> rows = RawHostileRows();
    for (const int length : {3, 20000})
        for (RawHostileRow& row : RawCraftedRows(length))
            rows.push_back(std::move(row));
    for (const RawHostileRow& row : rows) {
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

namespace {
// A medium of one image, GOOD, and a directory naming it whose patient record
// ends with `patientExtra`; the medium's folder, or empty text.
QString Medium(const QString& name, const std::string& patientExtra)
{
    const RawWriter w(kRawExplicitLittle);
    RawDirectory directory;
    const int patient = directory.Patient("DIR1");
    directory.records[std::size_t(patient)].attributes += patientExtra;
    directory.Image(directory.Series(directory.Study(patient, "1.2.826.0.1.3680043.2.1143.77.2"),
                                     "1.2.826.0.1.3680043.2.1143.77.3"),
                    "GOOD", false);
    const QString medium = NewTestFolder(name);
    if (!directory.Write((medium + QStringLiteral("DICOMDIR")).toStdString()) ||
        !WriteRawFile((medium + QStringLiteral("GOOD")).toStdString(), w.File(Joined(RawImage(w)))))
        return {};
    return medium;
}
} // namespace

// A directory whose patient record holds sequences that nest deeper than
// their headers say, on a medium beside a sound image: opening the directory
// ends without a signal, and the medium's folder files the image.
TEST_F(OddStructureTest, ACraftedDirectoryRecordLeavesTheMediumReadable)
{
    for (const int length : {3, 20000}) {
        SCOPED_TRACE(length);
        const QString medium =
            Medium(QStringLiteral("medium"), RawSequenceChain(RawWriter(kRawExplicitLittle), length));
        ASSERT_FALSE(medium.isEmpty());
        const auto alone = Import(medium + QStringLiteral("DICOMDIR"));
        EXPECT_LE(alone ? AllObjects(*alone).size() : 0u, 1u);
        const auto scanned = Import(medium);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(AllObjects(*scanned).size(), 1u);
        TakeMessages();
    }
    // The same directory without the chain names the image.
    const QString medium = Medium(QStringLiteral("sound"), {});
    ASSERT_FALSE(medium.isEmpty());
    const auto opened = Import(medium + QStringLiteral("DICOMDIR"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(AllObjects(*opened).size(), 1u);
}

// A file that ends inside a value: the value is read as far as the file holds
// it (an even count of bytes), whether it is read with the header or left on
// disk (a deflated data set's in the spool of its inflated bytes), and never
// another element of the same tag; nothing is held beyond the file's bytes,
// and what comes before reads on every road.
TEST_F(OddStructureTest, AValueTheFileEndsInsideHoldsWhatTheFileHas)
{
    const DcmTagKey valueTag(0x7FE1, 0x1010);
    for (const RawSyntax* syntax : kSyntaxes) {
        for (const std::uint32_t declared : {200u, 20000u, 0x7FFFFFF0u}) {
            SCOPED_TRACE(std::string(syntax->name) + ", " + std::to_string(declared) + " bytes declared");
            const RawWriter w(*syntax);
            // The same private tag inside an item first: it stays whole.
            const std::string item = w.Element(0x7FE10010, "LO", "QV HOSTILE") + w.Element(0x7FE11010, "UT", "KEEP");
            const std::string cut = w.Tag(0x7FE11010) +
                                    (syntax->explicitVr ? std::string("UT") + std::string(2, '\0') : std::string()) +
                                    w.U32(declared) + std::string(101, 'x');
            const std::string bytes = w.File(Joined(RawImage(w)) + w.Element(0x7FE10010, "LO", "QV HOSTILE") +
                                             w.Sequence(0x7FE11001, {item}) + cut);
            const QString path = NewTestFolder(QStringLiteral("truncated")) + QStringLiteral("truncated.dcm");
            ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes));
            DcmFileFormat file;
            DicomFileReadResult read;
            EXPECT_TRUE(ReadDicomFile(file, path, DicomFileReadOptions(4096), &read).good());
            EXPECT_EQ(read.shortenedValueDeclaredBytes, declared);
            EXPECT_EQ(read.shortenedValueBytes, 100u);
            DcmElement* element = nullptr;
            ASSERT_TRUE(file.getDataset()->findAndGetElement(valueTag, element).good());
            ASSERT_EQ(element->getLength(), 100u);
            Uint8* raw = nullptr;
            char* text = nullptr;
            if (element->getString(text).good() && text != nullptr)
                raw = reinterpret_cast<Uint8*>(text);
            else
                ASSERT_TRUE(element->getUint8Array(raw).good());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 100), std::string(100, 'x'));
            // The element of the same tag inside the item is untouched.
            DcmItem* nested = nullptr;
            ASSERT_TRUE(file.getDataset()->findAndGetSequenceItem(DcmTagKey(0x7FE1, 0x1001), nested, 0).good());
            DcmElement* kept = nullptr;
            ASSERT_TRUE(nested->findAndGetElement(valueTag, kept).good());
            EXPECT_EQ(kept->getLength(), 4u);
            EXPECT_TRUE(file.getDataset()->tagExists(DCM_PixelData));
            EXPECT_EQ(FramesOfFirstObject(Import(path)), 1);
            TakeMessages();
        }
    }
}

// A value whose length is not a whole number of its representation's units
// (an FD of 4,100 bytes: 512 doubles and half of one), long enough to be left
// on disk or in a deflated data set's spool, once in the middle of the data set
// and once at its end: the program's reading written again keeps every byte of
// both, as the toolkit's reading held in memory does.
TEST_F(OddStructureTest, AValueOfPartOfAUnitIsWrittenWhole)
{
    const std::string value = PartUnitValue();
    const DcmTagKey middle(0x7FE1, 0x1010);
    const DcmTagKey last(0x7FE1, 0x1011);
    // The value's bytes as the toolkit holds them with everything in memory, little endian.
    const auto bytesOf = [](const std::string& path, const DcmTagKey& tag) {
        DcmFileFormat file;
        if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_UndefinedLength).bad())
            return std::string("not read");
        return ValueBytes(*file.getDataset(), tag);
    };
    for (const RawSyntax* syntax : kSyntaxes) {
        SCOPED_TRACE(syntax->name);
        const RawWriter w(*syntax);
        const std::string bytes = w.File(Joined(RawImage(w)) + w.Element(0x7FE10010, "LO", "QV PART UNITS") +
                                         w.Element(0x7FE11010, "FD", value) + w.Element(0x7FE11011, "FD", value));
        const QString folder = NewTestFolder(QStringLiteral("partunits"));
        const std::string path = (folder + QStringLiteral("source.dcm")).toStdString();
        const std::string written = (folder + QStringLiteral("written.dcm")).toStdString();
        ASSERT_TRUE(WriteRawFile(path, bytes));
        DcmFileFormat file;
        ASSERT_TRUE(ReadDicomFile(file, path.c_str(), DicomFileReadOptions(4096)).good());
        ASSERT_TRUE(file.saveFile(written.c_str(), EXS_LittleEndianExplicit).good());
        for (const DcmTagKey& tag : {middle, last}) {
            const std::string expected = bytesOf(path, tag);
            ASSERT_EQ(expected.size(), value.size()) << expected;
            const std::string actual = bytesOf(written, tag);
            EXPECT_TRUE(actual == expected) << tag.toString() << " written as " << actual.size() << " bytes ("
                                            << (actual.size() == expected.size() ? "others" : actual) << ")";
        }
        TakeMessages();
    }
}

// A meta header whose group length reaches past its own elements takes in the
// elements that follow, as the toolkit reads it; a value of part of a unit
// among them holds in the program's reading the bytes it holds in the
// toolkit's.
TEST_F(OddStructureTest, AValueOfPartOfAUnitInsideTheMetaGroupReadsAsTheToolkitReadsIt)
{
    const std::string value = PartUnitValue();
    const DcmTagKey tag(0x7FE1, 0x1010);
    const RawWriter w(kRawExplicitLittle);
    // The meta elements without their group length, then the data set's.
    const std::string head = w.Head();
    const std::size_t groupStart = 128 + 4 + 12;
    const std::string elements = head.substr(groupStart) + Joined(RawImage(w)) +
                                 w.Element(0x7FE10010, "LO", "QV PART UNITS") + w.Element(0x7FE11010, "FD", value);
    const std::string bytes = head.substr(0, 132) + w.Element(0x00020000, "UL", w.U32(0x10000000)) + elements;
    const std::string path =
        (NewTestFolder(QStringLiteral("metapartunits")) + QStringLiteral("meta.dcm")).toStdString();
    ASSERT_TRUE(WriteRawFile(path, bytes));
    const auto valueOf = [&tag](DcmFileFormat& file) { return ValueBytes(*file.getMetaInfo(), tag); };
    DcmFileFormat toolkit;
    ASSERT_TRUE(toolkit.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_UndefinedLength).good());
    const std::string expected = valueOf(toolkit);
    ASSERT_EQ(expected.size(), value.size()) << expected;
    DcmFileFormat file;
    ASSERT_TRUE(ReadDicomFile(file, path.c_str(), DicomFileReadOptions(4096)).good());
    const std::string actual = valueOf(file);
    EXPECT_TRUE(actual == expected) << actual.size() << " bytes ("
                                    << (actual.size() == expected.size() ? "others" : actual) << ")";
    TakeMessages();
}
