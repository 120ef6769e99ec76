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

// The same files followed by a zero-filled tail read as far as the tail.
TEST_F(OddStructureTest, AZeroTailAfterAnOddFileIsStillCut)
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

// Each hostile file is refused (or read) at once on every road, without the
// parser ever seeing a structure it would not survive; a folder or an archive
// holding one imports the files beside it.
TEST_F(OddStructureTest, HostileStructuresAreRefusedAndTheFilesBesideThemRead)
{
    for (const RawHostileRow& row : RawHostileRows()) {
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
        const std::string large = w.Element(0x7FE11000, "PN", std::string(20000, 'y'));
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
        // The toolkit may keep the value or let it go; what it keeps holds nothing but the file's bytes.
        OFString text;
        (void)value->getOFStringArray(text);
        EXPECT_EQ(std::string(text.c_str(), text.length()).find_first_not_of(std::string("y\0", 2)), std::string::npos)
            << text.length();
    }
}
