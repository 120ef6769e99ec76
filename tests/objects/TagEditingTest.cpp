/*
 * Checks that ApplyTagEdits rewrites DICOM files on disk as asked and leaves the rest of their
 * content alone. Most tests write small files with MakeSeries, build edits by hand with Edit or
 * from a displayed row with RowOf and EditOfRow, and apply them through one loaded object with
 * image or series scope. Results are then read back from disk, not from the object's memory. An
 * edit unloads the objects it rewrote, so a test that edits an object again has to call
 * LoadFileFormat first. Some results are also judged by pydicom, by dcmdump, by a child process
 * with a file size limit, or by a study database linked for the length of an edit.
 */
#include "objects/TagEditing.h"

#include "database/QVDatabase.h"
#include "database/TagEditDatabase.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomTagTree.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/objects/TagRowsSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/Corpus.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>

namespace {

// Files of one series, filed into a tree as the import files them.
struct Series {
    // Deletes the folder and its files when the Series is destroyed, so the paths are good only
    // while the Series lives. Declared first, it is destroyed last, after the tree and the
    // objects.
    QTemporaryDir dir;
    std::shared_ptr<CDicomContainer> tree = std::make_shared<CDicomContainer>();
    // Runs parallel to paths: objects[i] was loaded from paths[i].
    std::vector<std::shared_ptr<CDCMImageObject>> objects;
    std::vector<QString> paths;

    // Gives a reference to the object itself, so &(*series)[0] is the pointer that ApplyTagEdits
    // takes.
    CDicomObject& operator[](std::size_t i) { return *objects[i]; }
};

// `count` files of one series; `fill` adds to every dataset. The objects stay
// loaded.
std::unique_ptr<Series> MakeSeries(int count, const DatasetFill& fill = {}, const std::string& seriesUid = "1.2.3.1")
{
    // With count 3 the files are im0.dcm, im1.dcm and im2.dcm. The checks in here are EXPECT and
    // not ASSERT because a fatal assertion returns without a value, which a function returning a
    // pointer cannot do.
    auto series = std::make_unique<Series>();
    for (int i = 0; i < count; ++i) {
        const QString path = series->dir.filePath(QStringLiteral("im%1.dcm").arg(i));
        // The first value is the same in every call, so two calls with different series UIDs give
        // two series of one study; the database test relies on that. The last value, 1 for the
        // first file, tells the files of a series apart.
        const TagValues values = InstanceValues("1.2.3", seriesUid, "1", std::to_string(i + 1));
        EXPECT_TRUE(WriteDicomFile(path, [&](DcmDataset& ds) {
            // The common values go in first, so that fill can add to them or overwrite them.
            WithValues(values)(ds);
            if (fill)
                fill(ds);
        }));
        auto object = std::make_shared<CDCMImageObject>(path);
        EXPECT_TRUE(object->LoadFileFormat());
        series->tree->AddObject(object);
        series->objects.push_back(object);
        series->paths.push_back(path);
    }
    return series;
}

// Parses the file anew, so it shows what is on disk and not what a loaded object still holds. A
// failed load marks the test as failed, but the caller still gets a non-null object.
std::unique_ptr<DcmFileFormat> ReadFile(const QString& path)
{
    auto file = std::make_unique<DcmFileFormat>();
    EXPECT_TRUE(file->loadFile(QFile::encodeName(path).constData()).good()) << path.toStdString();
    return file;
}

// Top-level value of a file, or "<missing>" when the lookup fails. OFFalse keeps the search out of
// sequences, so a nested element with the same tag is not taken for the top-level one. With meta
// set, the tag is looked up in the file's meta header. Each call reads the file again.
std::string Value(const QString& path, const DcmTagKey& tag, bool meta = false)
{
    auto file = ReadFile(path);
    DcmItem* item = meta ? static_cast<DcmItem*>(file->getMetaInfo()) : file->getDataset();
    OFString value;
    if (item->findAndGetOFStringArray(tag, value, OFFalse).bad())
        return "<missing>";
    return value.c_str();
}

// Value at a nested place of a file, or "<missing>".
std::string NestedValue(const QString& path, const DcmTagKey& sequence, int item, const DcmTagKey& tag)
{
    // Items count from 0. The item lookup comes first in the condition below, so found is not used
    // when there is no such item.
    auto file = ReadFile(path);
    DcmItem* found = nullptr;
    OFString value;
    if (file->getDataset()->findAndGetSequenceItem(sequence, found, item).bad() ||
        found->findAndGetOFStringArray(tag, value, OFFalse).bad())
        return "<missing>";
    return value.c_str();
}

// The row of the object's tree with this tag text (the n-th of them).
DicomTagNode RowOf(CDicomObject& object, const QString& tagText, int occurrence = 0)
{
    // The counter goes down only on rows whose tag matches, so occurrence 1 passes over the first
    // match and returns the second. Indentation is part of the text: "      (0008,1155)" finds
    // nested rows and "(0008,1155)" the top-level one.
    for (const DicomTagNode& row : BuildRows(object)) {
        if (row.tag == tagText && occurrence-- == 0)
            return row;
    }
    // ADD_FAILURE records the failure without leaving the function, so a row without an element
    // has to be returned as well.
    ADD_FAILURE() << "no row " << tagText.toStdString();
    return DicomTagNode(nullptr, tagText, {}, {}, {}, {}, {}, TagEditNone);
}

// An edit without an element pointer, which leaves ApplyTagEdits only the tag text to find the
// place by. That is enough at the top level, but not for an indented row.
DicomTagNode Edit(const QString& tag, int state, const QString& value = {}, const QString& vr = {})
{
    return DicomTagNode(nullptr, tag, {}, vr, {}, {}, value, state);
}

// Keeps the element pointer of a row found with RowOf, which is what tells two rows with the same
// tag text apart. The row is taken by value, so the caller's copy does not change.
DicomTagNode EditOfRow(DicomTagNode row, int state, const QString& value = {})
{
    row.state = state;
    row.value = value;
    return row;
}

// Gives every dataset the same tag in three places with three values: 1.9.0 in item 0, 1.9.1 in
// item 1 and 1.9.top outside the sequence. An edit that lands in the wrong place shows in the
// value it changed.
DatasetFill TwoItems()
{
    return [](DcmDataset& ds) {
        for (int i = 0; i < 2; ++i) {
            DcmItem* item = nullptr;
            // Item number -2 appends a new item on every call, so the loop leaves two items.
            ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, i == 0 ? "1.9.0" : "1.9.1");
        }
        // The same tag at the top level, which nested edits must not touch.
        ds.putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.9.top");
    };
}

// The dataset as printed, without what its encoding changes: sequences and
// items are written with explicit lengths.
std::string Elements(DcmDataset& dataset)
{
    std::ostringstream printed;
    // Long values are printed shortened, so equal output does not prove equal pixel data; the
    // encoding test compares those bytes separately.
    dataset.print(printed, DCMTypes::PF_shortenLongTagValues);
    std::istringstream lines(printed.str());
    std::string out;
    // Lines starting with '#' are headings that name things such as the transfer syntax, and
    // delimitation lines depend on how lengths are encoded. Both may differ between two files with
    // the same content, so they are dropped.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line.find("Delimitation") != std::string::npos)
            continue;
        const auto bracket = line.find(" (");
        if ((line.find(" SQ (") != std::string::npos || line.find(" na (") != std::string::npos) &&
            bracket != std::string::npos)
            line = line.substr(0, bracket);
        out += line + "\n";
    }
    return out;
}

// Hidden and system entries are listed too, so a temporary file left behind under a dot name is
// noticed. Sorting by name lets two listings be compared directly.
QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(TagEditing, PatientNameOverASeriesRewritesEveryFileLoadedOrNot)
{
    auto series = MakeSeries(4);
    // Two of the files were unloaded after the import, as a folder import leaves them.
    (*series)[2].Unload();
    (*series)[3].Unload();
    // The same file opened by a second window.
    auto twin = std::make_shared<CDCMImageObject>(series->paths[1]);
    // The twin is not filed in the series' tree. It is loaded here so that the later check for a
    // null file means something: the edit has to drop this copy as well, or the second window
    // would go on showing the old name.
    ASSERT_TRUE(twin->LoadFileFormat());

    const DicomTagNode name = RowOf((*series)[0], QStringLiteral("(0010,0010)"));
    ASSERT_NE(name.element, nullptr);
    std::vector<TagEditFailure> failures;
    // Only the first object is passed in; the series scope has to reach the other three files,
    // including the two that are not in memory.
    const OFCondition status = ApplyTagEdits(
        &(*series)[0], {EditOfRow(name, TagEditChange, QStringLiteral("ROE^RICHARD"))}, TagEditScopeSeries, &failures);
    EXPECT_TRUE(status.good()) << status.text();
    EXPECT_TRUE(failures.empty());
    // Rows carry element pointers, so they have to go together with the loaded file they were
    // built from.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Value(series->paths[i], DCM_PatientName), "ROE^RICHARD") << i;
        EXPECT_EQ(series->objects[i]->GetLoadedFile(), nullptr) << i;
        EXPECT_TRUE(series->objects[i]->GetTagRows().empty()) << i;
    }
    EXPECT_EQ(twin->GetLoadedFile(), nullptr);
    // Scope "Image" edits the one file.
    ASSERT_TRUE((*series)[1].LoadFileFormat());
    EXPECT_TRUE(ApplyTagEdits(&(*series)[1], {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("P9"))},
                              TagEditScopeImage)
                    .good());
    // Only file 1 gets P9. File 2 belongs to the same series and keeps the P1 it was written with.
    EXPECT_EQ(Value(series->paths[1], DCM_PatientID), "P9");
    EXPECT_EQ(Value(series->paths[2], DCM_PatientID), "P1");
    // Nothing to do, or nothing loaded: refused.
    EXPECT_EQ(ApplyTagEdits(&(*series)[1], {}, TagEditScopeImage), EC_IllegalParameter);
    // The P9 edit unloaded this object and nothing has loaded it since, so even a well-formed edit
    // is refused and the file still says P9 afterwards.
    EXPECT_EQ(ApplyTagEdits(&(*series)[1], {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("P8"))},
                            TagEditScopeImage),
              EC_IllegalParameter);
    EXPECT_EQ(Value(series->paths[1], DCM_PatientID), "P9");
}

// One call mixes edits that take effect with edits that have to be passed over. The call still
// succeeds, so a row that cannot be resolved does not stop the others.
TEST(TagEditing, AddsChangesAndRemovesAtTheTopLevel)
{
    auto series = MakeSeries(1, TwoItems());
    CDicomObject& object = (*series)[0];
    const QString path = series->paths[0];
    // The private creator stands before the element that needs it: (0011,0010) reserves the block
    // (0011,1000) to (0011,10FF), in which (0011,1001) lies.
    const std::vector<DicomTagNode> edits = {
        // An attribute that exists is replaced, not doubled.
        Edit(QStringLiteral("(0010,0010)"), TagEditAdd, QStringLiteral("NEW^NAME")),
        Edit(QStringLiteral("(0008,1030)"), TagEditAdd, QStringLiteral("Added description")),
        // By dictionary name; blanks are ignored.
        Edit(QStringLiteral("Institution Name"), TagEditChange, QStringLiteral("Made by change")),
        Edit(QStringLiteral("(0010,0040)"), TagEditDelete),
        // A private tag takes the VR the row names.
        Edit(QStringLiteral("(0011,0010)"), TagEditAdd, QStringLiteral("QV CREATOR"), QStringLiteral("LO")),
        Edit(QStringLiteral("(0011,1001)"), TagEditAdd, QStringLiteral("private text"), QStringLiteral("LO")),
        // Not a tag, and an indented row that cannot say where it lies.
        Edit(QStringLiteral("(0010,0010)x"), TagEditChange, QStringLiteral("WRONG")),
        Edit(QStringLiteral("   (0008,1155)"), TagEditDelete),
        Edit(QStringLiteral("(0020,0011)"), TagEditNone, QStringLiteral("99")),
    };
    ASSERT_TRUE(ApplyTagEdits(&object, edits, TagEditScopeImage).good());
    auto file = ReadFile(path);
    DcmDataset* ds = file->getDataset();
    DcmStack found;
    int names = 0;
    // ESM_afterStackTop continues behind the previous hit, so the loop counts the top-level
    // patient names. If the add had inserted a second element instead of replacing the first, the
    // count would be 2.
    while (ds->search(DCM_PatientName, found, ESM_afterStackTop, OFFalse).good())
        ++names;
    EXPECT_EQ(names, 1);
    EXPECT_EQ(Value(path, DCM_PatientName), "NEW^NAME");
    EXPECT_EQ(Value(path, DCM_StudyDescription), "Added description");
    EXPECT_EQ(Value(path, DCM_InstitutionName), "Made by change");
    EXPECT_EQ(Value(path, DCM_PatientSex), "<missing>");
    EXPECT_EQ(Value(path, DcmTagKey(0x0011, 0x1001)), "private text");
    DcmElement* element = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DcmTagKey(0x0011, 0x1001), element).good());
    EXPECT_EQ(element->getVR(), EVR_LO);
    // These three checks cover the edits that must do nothing: TagEditNone ignores its value 99,
    // and the indented delete without an element removes neither the top-level (0008,1155) nor the
    // nested one.
    EXPECT_EQ(Value(path, DCM_SeriesNumber), "1");
    EXPECT_EQ(Value(path, DCM_ReferencedSOPInstanceUID), "1.9.top");
    EXPECT_EQ(NestedValue(path, DCM_ReferencedImageSequence, 0, DCM_ReferencedSOPInstanceUID), "1.9.0");
}

// The row comes from the first file, but its element pointer means nothing in the datasets of the
// other two. The edit has to be carried over as a place: this sequence, this item, this tag.
TEST(TagEditing, NestedEditsLandAtTheSamePlaceInEveryFile)
{
    auto series = MakeSeries(3, TwoItems());
    // The second item's element: its tag occurs earlier in the file too.
    const DicomTagNode second = RowOf((*series)[0], QStringLiteral("      (0008,1155)"), 1);
    ASSERT_TRUE(ApplyTagEdits(&(*series)[0], {EditOfRow(second, TagEditChange, QStringLiteral("1.9.changed"))},
                              TagEditScopeSeries)
                    .good());
    for (const QString& path : series->paths) {
        EXPECT_EQ(NestedValue(path, DCM_ReferencedImageSequence, 0, DCM_ReferencedSOPInstanceUID), "1.9.0");
        EXPECT_EQ(NestedValue(path, DCM_ReferencedImageSequence, 1, DCM_ReferencedSOPInstanceUID), "1.9.changed");
        EXPECT_EQ(Value(path, DCM_ReferencedSOPInstanceUID), "1.9.top");
    }
    // A nested removal removes the nested element everywhere, and only it.
    ASSERT_TRUE((*series)[1].LoadFileFormat());
    // The first edit unloaded the objects, so the row has to be taken from a freshly loaded one.
    // This time it is the second object, which shows that the scope does not depend on starting at
    // the first file.
    const DicomTagNode first = RowOf((*series)[1], QStringLiteral("      (0008,1155)"), 0);
    ASSERT_TRUE(ApplyTagEdits(&(*series)[1], {EditOfRow(first, TagEditDelete)}, TagEditScopeSeries).good());
    for (const QString& path : series->paths) {
        EXPECT_EQ(NestedValue(path, DCM_ReferencedImageSequence, 0, DCM_ReferencedSOPInstanceUID), "<missing>");
        EXPECT_EQ(NestedValue(path, DCM_ReferencedImageSequence, 1, DCM_ReferencedSOPInstanceUID), "1.9.changed");
        EXPECT_EQ(Value(path, DCM_ReferencedSOPInstanceUID), "1.9.top");
    }
}

// When the declared set can hold the new text, the text is encoded in it and the declaration
// stays. Otherwise the whole file goes to UTF-8 (ISO_IR 192), and the text it already held has to
// be converted with it.
TEST(TagEditing, TextIsWrittenInTheFilesCharacterSet)
{
    struct Case {
        const char* declared; // Specific Character Set of the file, "" for none
        const char16_t* name;
        const char* expectedSet;
        const char* expectedBytes; // of the written name
    };
    // The letter ü exists in ISO_IR 100 and is written as the single byte FC. Greek does not fit
    // there, so the file becomes UTF-8. A file that declares no set can hold only ASCII: ü turns
    // it into UTF-8 with the bytes C3 BC, while plain "Miller" leaves it without a declaration.
    const Case cases[] = {
        {"ISO_IR 100", u"M\u00FCller^Hans", "ISO_IR 100", "M\xFCller^Hans"},
        {"ISO_IR 100", u"\u0391\u03BB\u03AD\u03BE\u03B1\u03BD\u03B4\u03C1\u03BF\u03C2", "ISO_IR 192",
         "\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB1\xCE\xBD\xCE\xB4\xCF\x81\xCE\xBF\xCF\x82"},
        {"", u"M\u00FCller", "ISO_IR 192", "M\xC3\xBCller"},
        {"ISO_IR 192", u"M\u00FCller", "ISO_IR 192", "M\xC3\xBCller"},
        {"", u"Miller", "<missing>", "Miller"},
    };
    for (const Case& c : cases) {
        auto series = MakeSeries(1, [&c](DcmDataset& ds) {
            // An empty string in the case means that the attribute is left out of the file, not
            // that it is written empty.
            if (*c.declared)
                ds.putAndInsertString(DCM_SpecificCharacterSet, c.declared);
            // Text already in the file: it must read the same afterwards.
            ds.putAndInsertString(DCM_InstitutionName,
                                  *c.declared && std::string(c.declared) == "ISO_IR 100" ? "Stra\xDF" : "Plain");
        });
        const QString path = series->paths[0];
        ASSERT_TRUE(ApplyTagEdits(&(*series)[0],
                                  {Edit(QStringLiteral("(0010,0010)"), TagEditChange, QString::fromUtf16(c.name))},
                                  TagEditScopeImage)
                        .good());
        EXPECT_EQ(Value(path, DCM_SpecificCharacterSet), c.expectedSet) << c.expectedBytes;
        EXPECT_EQ(Value(path, DCM_PatientName), c.expectedBytes);
        // pydicom reads the name and the older text as they were meant.
        const QByteArray read = RunReferencePython(
            QStringLiteral("import sys, pydicom\nds = pydicom.dcmread(sys.argv[1])\n"
                           "sys.stdout.buffer.write((str(ds.PatientName) + '|' + str(ds.InstitutionName)).encode())"),
            {path});
        // The Greek case is the telling one: the institution was stored with the Latin-1 byte DF,
        // and the file now declares UTF-8. pydicom reads ß only if that older value was converted
        // along with the declaration.
        const QString expectedInstitution =
            std::string(c.declared) == "ISO_IR 100" ? QStringLiteral("Stra\u00DF") : QStringLiteral("Plain");
        EXPECT_EQ(QString::fromUtf8(read), QString::fromUtf16(c.name) + QLatin1Char('|') + expectedInstitution);
    }
}

// A sequence item may declare a set of its own: its text is written in that
// set, or the file goes to UTF-8 when that set cannot hold it.
TEST(TagEditing, NestedTextIsWrittenInTheItemsCharacterSet)
{
    struct Case {
        const char* top;  // Specific Character Set of the dataset
        const char* item; // of the sequence item, "" for none
        const char16_t* meaning;
        const char* expectedItemSet;
    };
    // The second and third cases keep the item's own set although the dataset declares another,
    // since ISO_IR 100 has ü and ISO_IR 126 has the Greek letters. In the last case the item
    // inherits ISO_IR 100 from the dataset and must not gain a declaration of its own. The first
    // case ends with the item declared as UTF-8.
    const Case cases[] = {
        {"ISO_IR 192", "ISO 2022 IR 13\\ISO 2022 IR 87", u"\u6771\u4EAC", "ISO_IR 192"},
        {"ISO_IR 192", "ISO_IR 100", u"M\u00FCller", "ISO_IR 100"},
        {"ISO_IR 100", "ISO_IR 126", u"\u0391\u03BB\u03AD\u03BE\u03B1\u03BD\u03B4\u03C1\u03BF\u03C2", "ISO_IR 126"},
        {"ISO_IR 100", "", u"M\u00FCller", "<missing>"},
    };
    for (const Case& c : cases) {
        auto series = MakeSeries(1, [&c](DcmDataset& ds) {
            ds.putAndInsertString(DCM_SpecificCharacterSet, c.top);
            DcmItem* item = nullptr;
            ds.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, item, -2);
            if (*c.item)
                item->putAndInsertString(DCM_SpecificCharacterSet, c.item);
            item->putAndInsertString(DCM_CodeValue, "CV1");
            item->putAndInsertString(DCM_CodeMeaning, "Plain");
        });
        const QString path = series->paths[0];
        // The six leading blanks mark a row one level down. The row brings its element pointer,
        // which the edit needs to find the item and the set that applies in it.
        const DicomTagNode meaning = RowOf((*series)[0], QStringLiteral("      (0008,0104)"));
        ASSERT_TRUE(ApplyTagEdits(&(*series)[0], {EditOfRow(meaning, TagEditChange, QString::fromUtf16(c.meaning))},
                                  TagEditScopeImage)
                        .good())
            << c.item;
        // The lookup stays inside the item, so "<missing>" means the item declares nothing,
        // whatever the dataset declares.
        EXPECT_EQ(NestedValue(path, DCM_RequestedProcedureCodeSequence, 0, DCM_SpecificCharacterSet),
                  c.expectedItemSet);
        // pydicom decodes the item by the set that applies to it.
        const QByteArray read = RunReferencePython(
            QStringLiteral("import sys, pydicom\nds = pydicom.dcmread(sys.argv[1])\n"
                           "sys.stdout.buffer.write(str(ds.RequestedProcedureCodeSequence[0].CodeMeaning).encode())"),
            {path});
        EXPECT_EQ(QString::fromUtf8(read), QString::fromUtf16(c.meaning)) << c.item;
    }
}

// The meta header repeats two values of the dataset: SOP Instance UID (0008,0018) as (0002,0003)
// and SOP Class UID (0008,0016) as (0002,0002). Editing the dataset must change both copies, or
// the file contradicts itself.
TEST(TagEditing, NewUidsReachTheMetaHeader)
{
    auto series = MakeSeries(1);
    const QString path = series->paths[0];
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    // Adds seven characters to a generated UID. The header states its own length in bytes, so a
    // UID of a different length also calls for a new count there.
    const std::string longUid = std::string(uid) + ".123456";
    ASSERT_TRUE(
        ApplyTagEdits(&(*series)[0],
                      {Edit(QStringLiteral("(0008,0018)"), TagEditChange, QString::fromStdString(longUid)),
                       Edit(QStringLiteral("SOPClassUID"), TagEditChange, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"))},
                      TagEditScopeImage)
            .good());
    EXPECT_EQ(Value(path, DCM_MediaStorageSOPInstanceUID, true), longUid);
    EXPECT_EQ(Value(path, DCM_MediaStorageSOPClassUID, true), "1.2.840.10008.5.1.4.1.1.2");
    // DCMTK's own dump reads the header without complaint.
    QProcess dump;
    // Warnings and errors go to standard error; merging the channels puts them into the text that
    // is searched for "W: " and "E: " below.
    dump.setProcessChannelMode(QProcess::MergedChannels);
    dump.start(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0002,0003"), path});
    ASSERT_TRUE(dump.waitForFinished(30000));
    const QString out = QString::fromUtf8(dump.readAll());
    EXPECT_EQ(dump.exitCode(), 0);
    EXPECT_TRUE(out.contains(QString::fromStdString(longUid))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("W: "))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("E: "))) << out.toStdString();
}

// Putting a new file in place under the link's own name would turn the link into a regular file
// and leave the target as it was. The checks below rule out both.
TEST(TagEditing, ALinkIsEditedAtItsTarget)
{
    auto series = MakeSeries(1);
    const QString target = series->paths[0];
    const QString link = series->dir.filePath(QStringLiteral("link.dcm"));
    ASSERT_TRUE(QFile::link(target, link));
    auto object = std::make_shared<CDCMImageObject>(link);
    ASSERT_TRUE(object->LoadFileFormat());
    ASSERT_TRUE(ApplyTagEdits(object.get(),
                              {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("LINKED"))},
                              TagEditScopeImage)
                    .good());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Value(target, DCM_PatientID), "LINKED");
}

// Run as a child process with a small file size limit: the rewrite fails.
TEST(TagEditing, FailedWriteChild)
{
    // The parent test passes the file in this variable. In an ordinary run it is not set, and the
    // test skips itself.
    const QByteArray path = qgetenv("QV_EDIT_CHILD_FILE");
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as a child of FailedWriteLeavesTheOriginal";
    ::signal(SIGXFSZ, SIG_IGN);
    // Writing past 4096 bytes raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write fails with an error that the code under test can handle. The hard limit
    // is lowered too, and an ordinary process cannot raise it again, which is why this runs in a
    // child.
    const rlimit limit{4096, 4096};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto object = std::make_shared<CDCMImageObject>(QString::fromLocal8Bit(path));
    ASSERT_TRUE(object->LoadFileFormat());
    const OFCondition status = ApplyTagEdits(
        object.get(), {Edit(QStringLiteral("(0010,0010)"), TagEditChange, QStringLiteral("NEVER^WRITTEN"))},
        TagEditScopeImage);
    EXPECT_TRUE(status.bad());
    EXPECT_TRUE(QString::fromUtf8(status.text()).contains(QString::fromLocal8Bit(path))) << status.text();
}

TEST(TagEditing, FailedWriteLeavesTheOriginal)
{
    // With the variable set, this process is itself a child and must not start another one.
    if (!qgetenv("QV_EDIT_CHILD_FILE").isEmpty())
        GTEST_SKIP();
    // A file well above the child's size limit.
    auto series = MakeSeries(1, [](DcmDataset& ds) {
        // 64 * 1024 is 65536 bytes, sixteen times the child's limit of 4096, so the rewrite cannot
        // be completed.
        std::vector<Uint8> pixels(64 * 1024, 7);
        ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    });
    const QString path = series->paths[0];
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Taken while only the original exists, so the comparison at the end also catches a
    // half-written temporary file that was left behind.
    const QStringList entries = FolderEntries(series->dir.path());
    const auto [code, out] =
        RunTestInChild(QStringLiteral("TagEditing.FailedWriteChild"), {{QStringLiteral("QV_EDIT_CHILD_FILE"), path}});
    // The exit code alone is not enough: a child whose test was skipped, or whose filter matched
    // no test, ends with 0 as well. The line saying that one test passed shows that the failing
    // write was really tried.
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before);
    EXPECT_EQ(FolderEntries(series->dir.path()), entries);
}

// A series edit is not all or nothing. The status is bad and names the failed file, the failures
// list holds just that one, and the other two files keep their new value.
TEST(TagEditing, FilesOfTheScopeThatFailAreReported)
{
    auto series = MakeSeries(3);
    (*series)[2].Unload();
    // The object was unloaded before its file is removed, so the edit has to go to disk for it and
    // finds nothing there.
    ASSERT_TRUE(QFile::remove(series->paths[2]));
    std::vector<TagEditFailure> failures;
    const OFCondition status =
        ApplyTagEdits(&(*series)[0], {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("P7"))},
                      TagEditScopeSeries, &failures);
    EXPECT_TRUE(status.bad());
    EXPECT_TRUE(QString::fromUtf8(status.text()).contains(series->paths[2])) << status.text();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, series->paths[2]);
    EXPECT_EQ(Value(series->paths[0], DCM_PatientID), "P7");
    EXPECT_EQ(Value(series->paths[1], DCM_PatientID), "P7");
}

// A read-only file is left as it is and reported, whether it is the edited
// object's own file or another file of the scope.
TEST(TagEditing, ReadOnlyFilesAreNotReplaced)
{
    // Index 0 is the object the edit is called on, index 2 a file reached only through the scope.
    // In both cases the other two files must still be edited.
    for (const std::size_t readOnly : {std::size_t(0), std::size_t(2)}) {
        auto series = MakeSeries(3);
        const QString path = series->paths[readOnly];
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Only the file loses its write permission; the folder stays writable. Renaming a new file
        // over this one would therefore succeed, so the permission has to be respected by the edit
        // itself.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        std::vector<TagEditFailure> failures;
        const OFCondition status =
            ApplyTagEdits(&(*series)[0], {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("P8"))},
                          TagEditScopeSeries, &failures);
        EXPECT_TRUE(status.bad()) << readOnly;
        EXPECT_TRUE(QString::fromUtf8(status.text()).contains(path)) << status.text();
        ASSERT_EQ(failures.size(), 1u) << readOnly;
        EXPECT_EQ(failures[0].path, path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == before) << readOnly;
        // The file must also still be read-only, not just unchanged in content.
        EXPECT_EQ(QFileInfo(path).permissions() & QFileDevice::WriteOwner, 0) << readOnly;
        for (std::size_t i = 0; i < series->paths.size(); ++i) {
            if (i != readOnly)
                EXPECT_EQ(Value(series->paths[i], DCM_PatientID), "P8") << readOnly << " " << i;
        }
        // Three files went in and three must be there, hidden ones counted, so no temporary file
        // remains from the refused rewrite.
        EXPECT_EQ(FolderEntries(series->dir.path()).size(), series->paths.size()) << readOnly;
    }
}

TEST(TagEditing, AnEditDuringABuildWaitsForIt)
{
    auto series = MakeSeries(1, [](DcmDataset& ds) {
        // Twenty thousand items make the tree build long enough for the edit to arrive while it is
        // most likely still running.
        for (int i = 0; i < 20000; ++i) {
            DcmItem* item = nullptr;
            ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2.3." + std::to_string(i)).c_str());
        }
    });
    CDicomObject& object = (*series)[0];
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(object.LoadFileFormat());
        // Nothing here waits for the build: the edit follows at once and has to wait by itself,
        // because the build reads the dataset that the edit changes and then unloads.
        BuildTagTreeAsync(&object, [] {});
        const QString name = QStringLiteral("WAITED^%1").arg(round);
        ASSERT_TRUE(
            ApplyTagEdits(&object, {Edit(QStringLiteral("(0010,0010)"), TagEditChange, name)}, TagEditScopeImage)
                .good());
        EXPECT_EQ(Value(series->paths[0], DCM_PatientName), name.toStdString());
        // Rows from the interrupted round would refer to a dataset that is gone, so the tree must
        // not count as ready once the edit returns.
        EXPECT_FALSE(object.IsTagTreeReady());
        EXPECT_TRUE(object.GetTagRows().empty());
    }
}

TEST(TagEditing, DatabaseStudiesKeepTheirStatusAndStamps)
{
    QTemporaryDir dbFolder;
    CQVDatabase db(dbFolder.filePath(QStringLiteral("Clinic.qvdb")));
    ASSERT_TRUE(db.InitDatabase());
    auto series = MakeSeries(3);
    auto other = MakeSeries(1, {}, "1.2.3.2"); // a second series of the same study
    const auto patients = series->tree->GetPatients();
    ASSERT_EQ(patients.size(), 1u);
    ASSERT_EQ(db.AddStudySeriesAndImages(patients[0].get(), patients[0]->GetStudies().front().get(), false),
              ISQLiteDB::kOk);
    const auto otherPatients = other->tree->GetPatients();
    ASSERT_EQ(db.AddStudySeriesAndImages(otherPatients[0].get(), otherPatients[0]->GetStudies().front().get(), false),
              ISQLiteDB::kOk);
    const auto before = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(before.size(), 1u);
    // The id is looked up by name, so the test does not depend on how the database numbers its
    // status types; -1 stands for not found.
    const int reviewed = [&] {
        for (const auto& status : db.GetStatusTypes())
            if (status.name == QStringLiteral("Reviewed"))
                return status.id;
        return -1;
    }();
    ASSERT_TRUE(db.UpdateStudyStatus({before[0].id}, reviewed));
    db.UpdateStudyOpenData({before[0].id});
    // Read after the status and the opening time were set, so this record is what the edit has to
    // preserve. The check that the opening time is above 0 matters: two zeros would compare equal
    // later and prove nothing.
    const CQVDatabase::StudyRecord kept = db.GetStudy(before[0].id);
    ASSERT_GT(kept.timeDateOpened, 0);

    CTagEditDatabase link(db);
    SetTagEditDatabase(&link);
    const OFCondition status =
        ApplyTagEdits(&(*series)[1], {Edit(QStringLiteral("(0008,1030)"), TagEditChange, QStringLiteral("Edited"))},
                      TagEditScopeSeries);
    // Unlinked before the status is asserted, because a failed assertion leaves the function and
    // destroys link and db while the pointer to them would still be set.
    SetTagEditDatabase(nullptr);
    ASSERT_TRUE(status.good()) << status.text();

    const auto after = db.GetStudies(QString(), 0, 0);
    ASSERT_EQ(after.size(), 1u);
    // The same id shows that the study is still the same row. Its four images are the three edited
    // files plus the one of the other series, which the edit did not touch.
    EXPECT_EQ(after[0].id, kept.id);
    EXPECT_EQ(after[0].statusId, reviewed);
    EXPECT_EQ(after[0].timeDateAdded, kept.timeDateAdded);
    EXPECT_EQ(after[0].timeDateOpened, kept.timeDateOpened);
    EXPECT_EQ(after[0].images, 4);
    EXPECT_EQ(after[0].description, QStringLiteral("Edited"));
    EXPECT_EQ(db.GetSeries(kept.id).size(), 2u);

    // A patient name edited in one series splits the study: the new row
    // carries the old one's status and stamps as well.
    for (auto& object : series->objects)
        ASSERT_TRUE(object->LoadFileFormat());
    SetTagEditDatabase(&link);
    ASSERT_TRUE(ApplyTagEdits(&(*series)[0],
                              {Edit(QStringLiteral("(0010,0010)"), TagEditChange, QStringLiteral("SPLIT^OFF"))},
                              TagEditScopeSeries)
                    .good());
    SetTagEditDatabase(nullptr);
    const auto split = db.GetStudies(QString(), 0, 0);
    // The three edited files now belong to SPLIT^OFF, while the file of the other series keeps the
    // old patient name, so one study becomes two rows.
    ASSERT_EQ(split.size(), 2u);
    for (const auto& study : split) {
        EXPECT_EQ(study.statusId, reviewed) << study.patientName.toStdString();
        EXPECT_EQ(study.timeDateAdded, kept.timeDateAdded);
    }
}

TEST(TagEditing, FilesKeepTheirEncoding)
{
    // Transfer syntax of the file as read, and whether it has a meta header.
    const char* files[] = {"MR_small_implicit.dcm", "MR_small_bigendian.dcm",  "image_dfl.dcm",
                           "JPEG2000.dcm",          "ExplVR_LitEndNoMeta.dcm", "ExplVR_BigEndNoMeta.dcm"};
    QTemporaryDir dir;
    for (const char* name : files) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Works on a copy, since the edit rewrites the file in place and the corpus has to stay as
        // it is.
        ASSERT_TRUE(QFile::copy(CorpusFile(QString::fromLatin1(name)), path));
        auto before = ReadFile(path);
        auto object = std::make_shared<CDCMImageObject>(path);
        ASSERT_TRUE(object->LoadFileFormat()) << name;
        ASSERT_TRUE(ApplyTagEdits(object.get(),
                                  {Edit(QStringLiteral("(0010,0020)"), TagEditChange, QStringLiteral("KEPT"))},
                                  TagEditScopeImage)
                        .good())
            << name;
        auto after = ReadFile(path);
        // The original transfer syntax is the one found when reading, so equal values mean that
        // the file was written back in its own encoding. The equal element count of the meta
        // header shows that a file stored without one does not gain one.
        EXPECT_EQ(after->getDataset()->getOriginalXfer(), before->getDataset()->getOriginalXfer()) << name;
        EXPECT_EQ(after->getMetaInfo()->card(), before->getMetaInfo()->card()) << name;
        EXPECT_EQ(Value(path, DCM_PatientID), "KEPT") << name;
        // Everything else reads as it did, pixel data included.
        after->getDataset()->putAndInsertString(DCM_PatientID, "");
        // The patient ID is the one intended difference and was checked above. It is blanked in
        // both copies in memory, so that the rest can be compared as a whole.
        before->getDataset()->putAndInsertString(DCM_PatientID, "");
        EXPECT_EQ(Elements(*after->getDataset()), Elements(*before->getDataset())) << name;
        const Uint8* oldPixels = nullptr;
        const Uint8* newPixels = nullptr;
        unsigned long oldCount = 0;
        unsigned long newCount = 0;
        if (before->getDataset()->findAndGetUint8Array(DCM_PixelData, oldPixels, &oldCount).good() &&
            after->getDataset()->findAndGetUint8Array(DCM_PixelData, newPixels, &newCount).good()) {
            // The counts must agree before memcmp runs, because it reads oldCount bytes from both
            // buffers. Files whose pixel data cannot be had as 8-bit values are covered by the
            // printed comparison only.
            ASSERT_EQ(newCount, oldCount) << name;
            EXPECT_EQ(std::memcmp(newPixels, oldPixels, oldCount), 0) << name;
        }
    }
}
