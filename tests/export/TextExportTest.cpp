// Tag dumps: rows and their nesting, names, formats, and comma-separated
// files that a spreadsheet or a CSV reader takes cell by cell.
#include "ExportTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/Corpus.h"

#include "export/ExportTextManager.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"

#include <QDir>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <gtest/gtest.h>

namespace {

// Makes the settings for a dump of a single image. The defaults keep the original file name and
// add no prefix or subfolder, so a test passes only what it varies. Format 1 writes .txt, 2 writes
// .csv and 3 a name without extension.
settings::ExportText Section(std::int32_t format, bool originalNames = true, const QString& prefix = {},
                             bool subFolders = false)
{
    settings::ExportText section;
    section.target = ExportScope::TargetImage;
    section.textFormat = format;
    section.useOriginalFileNames = originalNames;
    section.fileNamePrefix = prefix;
    section.createSubFolder = subFolders;
    return section;
}

// A file with a sequence of one item, and values that would break a
// comma-separated line or run as a formula.
bool WriteDumpFixture(const QString& path)
{
    // The plain test image is written first and then loaded again through DCMTK, so that the dump
    // has ordinary image tags around the special ones set below.
    if (!WriteTestImage(path, TestImage()))
        return false;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return false;
    DcmDataset* ds = file.getDataset();
    DcmItem* item = nullptr;
    // Item number -2 makes DCMTK append a new item and create the sequence if it is absent. The
    // dataset owns the item; the pointer is just for filling it.
    ds->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
    item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Without quotes around the cell this comma would make seven cells of the row's six.
    ds->putAndInsertString(DCM_InstitutionName, "Clinic, North Wing");
    // A spreadsheet would calculate a cell that begins with an equals sign. The comma-separated
    // test expects it back with an apostrophe in front.
    ds->putAndInsertString(DCM_StationName, "=1+1");
    // A line break and quotes within one value: the cell must be quoted and its inner quotes
    // doubled, or the row would end in the middle of the value.
    ds->putAndInsertString(DCM_ImageComments, "first line\r\nsecond \"quoted\" line");
    // DCMTK writes sequences with undefined length unless told otherwise, which is where the
    // length 4294967295 (0xFFFFFFFF) in the nesting test comes from. The transfer syntax is the
    // one that test looks for by name.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QStringList Lines(const QString& path)
{
    QString text = QString::fromUtf8(FileBytes(path));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // The last line end is cut before the split. Otherwise an empty row would follow the last one,
    // and checks on the exact number of rows would be off by one.
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

// The lines whose first cell, without its padding, is the tag text.
QStringList RowsOf(const QStringList& lines, const QString& tag)
{
    QStringList rows;
    // The blanks before the bracket in the tag text set the least indent. "   (0008,1150)" takes
    // lines that begin with at least three blanks, while a text that starts with the bracket takes
    // the tag at any depth.
    for (const QString& line : lines)
        if (line.section(QLatin1Char('\t'), 0, 0).trimmed() == tag.trimmed() &&
            line.startsWith(tag.left(tag.indexOf(QLatin1Char('(')))))
            rows << line;
    return rows;
}

// Imports one file and dumps the first object of its tree. The container is held here until the
// export returns, because the export gets plain pointers to it and to the object inside it.
ExportResult DumpOne(const QString& file, const QString& out, const settings::ExportText& section)
{
    auto container = ImportPaths({file});
    // The fatal ASSERT macros need a function that returns void, so a failed import is recorded
    // here and an empty result returned. Callers then stop at their own check of the number of
    // files.
    EXPECT_NE(container, nullptr);
    if (!container)
        return {};
    return RunExportText({container.get(), TreeObjects(*container).front()}, out, section, false);
}

// The dump of the fixture file IM0001.dcm into a new folder.
ExportResult DumpFixture(const settings::ExportText& section)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    EXPECT_TRUE(WriteDumpFixture(source + QStringLiteral("IM0001.dcm")));
    return DumpOne(source + QStringLiteral("IM0001.dcm"), NewTestFolder(QStringLiteral("out")), section);
}

TEST(TextExport, RowsNestSequencesItemsAndFragments)
{
    const ExportResult result = DumpFixture(Section(1));
    ASSERT_EQ(result.files.size(), 1);
    EXPECT_TRUE(result.files.front().endsWith(QStringLiteral("/IM0001.txt")));
    const QStringList lines = Lines(result.files.front());
    ASSERT_GT(lines.size(), 10);
    // Six columns. The headings of the tag, description and length columns are padded to 17, 35
    // and 10 characters; VR, VM and Value are not padded.
    EXPECT_EQ(lines.front().split(QLatin1Char('\t')),
              (QStringList{QStringLiteral("(Group,Element)  "), QStringLiteral("TAG Description").leftJustified(35),
                           "VR", "VM", QStringLiteral("Length    "), "Value"}));

    // The sequence, its item, the item's elements, then both delimiters.
    const int at = int(lines.indexOf(QRegularExpression(QStringLiteral("^\\(0008,1140\\).*"))));
    ASSERT_GE(at, 0);
    // Splits one row into its six cells: 0 tag, 1 description, 2 VR, 3 VM, 4 length, 5 value. The
    // index is not checked against the list.
    auto cells = [&](int i) { return lines[i].split(QLatin1Char('\t')); };
    // The 11 characters of the tag are filled up to 17, the width of the heading above them.
    EXPECT_EQ(cells(at)[0], QStringLiteral("(0008,1140)      "));
    EXPECT_EQ(cells(at)[2], QStringLiteral("SQ"));
    EXPECT_EQ(cells(at + 1)[0].trimmed(), QStringLiteral("(FFFE,E000)"));
    // A level of nesting adds three blanks: the item stands one level in, its elements two.
    EXPECT_TRUE(cells(at + 1)[0].startsWith(QStringLiteral("   (FFFE")));
    EXPECT_TRUE(cells(at + 2)[0].startsWith(QStringLiteral("      (0008,1150)")));
    EXPECT_TRUE(cells(at + 3)[0].startsWith(QStringLiteral("      (0008,1155)")));
    EXPECT_EQ(cells(at + 3)[5], QStringLiteral("1.2.3.4"));
    EXPECT_TRUE(cells(at + 4)[0].startsWith(QStringLiteral("   (FFFE,E00D)")));
    // A delimiter holds no value, so its VM cell is 0.
    EXPECT_EQ(cells(at + 4)[3], QStringLiteral("0"));
    EXPECT_TRUE(cells(at + 5)[0].startsWith(QStringLiteral("(FFFE,E0DD)")));
    // A sequence written with undefined length shows its length field as read.
    EXPECT_EQ(cells(at)[4].trimmed(), QStringLiteral("4294967295"));

    // Group 0002 is the file's meta header, so the dump has to cover that as well as the dataset.
    // A known UID is followed by its name in brackets.
    const QStringList syntax = RowsOf(lines, QStringLiteral("(0002,0010)"));
    ASSERT_EQ(syntax.size(), 1);
    EXPECT_TRUE(syntax.front().endsWith(QStringLiteral("1.2.840.10008.1.2.1 (Explicit VR Little Endian)")))
        << syntax.front().toStdString();

    // Encapsulated pixels: one item row per fragment two levels in, then the delimiter.
    const QString jpeg = CorpusFile(QStringLiteral("JPEG-lossy.dcm"));
    const ExportResult dump = DumpOne(jpeg, NewTestFolder(QStringLiteral("jpeg")), Section(1));
    ASSERT_EQ(dump.files.size(), 1);
    const QStringList jpegLines = Lines(dump.files.front());
    // QStringList matches the pattern against the whole line, so it has to end in .* to take the
    // rest of the row; without that the index would be -1.
    const int pixels = int(jpegLines.indexOf(QRegularExpression(QStringLiteral("^\\(7FE0,0010\\).*"))));
    ASSERT_GE(pixels, 0);
    // The pixel row is at index pixels, so the rows up to it number pixels + 1. Two items and the
    // delimiter make pixels + 4, and nothing may follow them.
    ASSERT_EQ(jpegLines.size(), pixels + 4);
    // In DICOM the first item of encapsulated pixels is the offset table, so the compressed
    // picture is in the second one.
    EXPECT_TRUE(jpegLines[pixels + 1].startsWith(QStringLiteral("      (FFFE,E000)")));
    EXPECT_TRUE(jpegLines[pixels + 2].startsWith(QStringLiteral("      (FFFE,E000)")));
    EXPECT_EQ(jpegLines[pixels + 2].split(QLatin1Char('\t'))[4].trimmed(), QStringLiteral("6830"));
    // Binary values are written as hex bytes joined by backslashes. A JPEG stream starts with ff
    // d8, which shows that the row holds the fragment's own bytes.
    EXPECT_TRUE(jpegLines[pixels + 2].split(QLatin1Char('\t'))[5].startsWith(QStringLiteral("ff\\d8\\ff")));
    EXPECT_TRUE(jpegLines[pixels + 3].startsWith(QStringLiteral("(FFFE,E0DD)")));
}

TEST(TextExport, NamesAndFormats)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteTestImage(source + QStringLiteral("IM0001.dcm"), TestImage()));
    const QString file = source + QStringLiteral("IM0001.dcm");
    struct Case {
        const char* name;
        settings::ExportText section;
        // How often the same file is dumped into the same folder. A second run must take a new
        // name and leave the first file alone.
        int runs;
        QStringList files;
    };
    // On a second run an original name gets _00001 appended, while a numbered name counts its
    // first number up from 00001 to 00002. Numbered names join their parts with hyphens, and the
    // hyphen inside the prefix a-b comes out as an underscore.
    const Case cases[] = {
        {"original names, twice", Section(1), 2, {"IM0001.txt", "IM0001_00001.txt"}},
        {"original names with prefix", Section(1, true, QStringLiteral("p_")), 1, {"p_IM0001.txt"}},
        {"numbered", Section(1, false), 2, {"txt-00001-00001.txt", "txt-00002-00001.txt"}},
        {"numbered with prefix", Section(1, false, QStringLiteral("a-b")), 1, {"a_b-txt-00001-00001.txt"}},
        {"comma-separated", Section(2), 1, {"IM0001.csv"}},
        {"any other format", Section(3), 1, {"IM0001"}},
    };
    for (const Case& c : cases) {
        const QString out = NewTestFolder(QStringLiteral("out"));
        for (int run = 0; run < c.runs; ++run)
            EXPECT_TRUE(DumpOne(file, out, c.section).Succeeded()) << c.name;
        // The whole listing is compared, so a file too many fails the case as well as a wrong
        // name.
        EXPECT_EQ(RelativeFilesBelow(out), c.files) << c.name;
    }
    // Format 3 is tab-separated like the text format.
    const QString out = NewTestFolder(QStringLiteral("plain"));
    ASSERT_TRUE(DumpOne(file, out, Section(3)).Succeeded());
    // Five tabs separate the six columns.
    EXPECT_EQ(Lines(out + QStringLiteral("IM0001")).front().count(QLatin1Char('\t')), 5);
}

TEST(TextExport, CommaSeparatedCellsReadBackWhole)
{
    const ExportResult result = DumpFixture(Section(2));
    ASSERT_EQ(result.files.size(), 1);
    EXPECT_TRUE(result.files.front().endsWith(QStringLiteral("/IM0001.csv")));

    // Python's csv reader stands for any spreadsheet: every row has six cells.
    const QByteArray table = RunReferencePython(QStringLiteral(R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
assert all(len(r) == 6 for r in rows), [r for r in rows if len(r) != 6]
for r in rows:
    if r[0].strip() in ('(Group:Element)', '(0008:0005)', '(0008:0080)', '(0008:1010)', '(0020:4000)'):
        print(r[0].strip() + '|' + r[5].replace('\r\n', '<CRLF>'))
)"),
                                                {result.files.front()});
    // The script prints one line for a chosen row, in file order. It opens the file with
    // newline='' so that Python keeps the CRLF inside a value, and prints that as <CRLF> so that
    // the value stays on one line here.
    const QStringList printed = QString::fromUtf8(table).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // In this format the tag is written with a colon, (0008:0080) and not (0008,0080), so it has
    // no comma of its own to be quoted.
    EXPECT_EQ(printed,
              (QStringList{QStringLiteral("(Group:Element)|Value"), QStringLiteral("(0008:0005)|ISO_IR 192"),
                           QStringLiteral("(0008:0080)|Clinic, North Wing"), QStringLiteral("(0008:1010)|'=1+1"),
                           QStringLiteral("(0020:4000)|first line<CRLF>second \"quoted\" line")}));
}

// A dump killed (SIGKILL) once complete but before it has its name leaves
// only a hidden temporary, which the next start removes; never a cut text
// under a name of the export.
TEST(TextExport, AKillBeforeTheNameLeavesNoFileUnderIt)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteDumpFixture(source + QStringLiteral("IM0001.dcm")));
    const QString out = NewTestFolder(QStringLiteral("killed"));
    // The dump runs in a process of its own, since the kill would end this one too. The folders
    // are handed over in environment variables.
    const auto [code, output] =
        RunTestInChild(QStringLiteral("TextExport.KilledChild"), {{QStringLiteral("QV_KILLED_DUMP_SOURCE"), source},
                                                                  {QStringLiteral("QV_KILLED_DUMP_OUT"), out}});
    EXPECT_EQ(code, -1) << "the child was killed\n" << output.toStdString();
    ExpectOnlyATemporary(output, out);
}

// The child's half of the test above. In an ordinary run of all tests the source variable is not
// set and the test skips itself.
TEST(TextExport, KilledChild)
{
    const QString source = qEnvironmentVariable("QV_KILLED_DUMP_SOURCE");
    if (source.isEmpty())
        GTEST_SKIP() << "only runs as a child of AKillBeforeTheNameLeavesNoFileUnderIt";
    const QString out = qEnvironmentVariable("QV_KILLED_DUMP_OUT");
    // The gate has to be set before the dump starts. The process is meant to end inside
    // WriteTagDump, so reaching the line after it is a failure in itself.
    TagDumpWriteGate().Set(ListAndDie(out));
    QString path = out + QStringLiteral("IM0001.txt");
    (void)WriteTagDump(source + QStringLiteral("IM0001.dcm"), path, QLatin1Char('\t'));
    ADD_FAILURE() << "the dump ended without passing the gate";
}

} // namespace
