/*
 * Checks the rows that show a DICOM object's tags, and the texts of their values, on files written
 * on the spot or taken from the pydicom corpus. The row checks load an object with LoadFileFormat,
 * hand it to BuildRows, which blocks until the build reports back, and inspect the copied rows.
 * The TagTreeBuild fixture loads one large object and calls BuildTagTreeAsync directly, so that a
 * second caller, an unload or a reader can meet a build still under way. Flags shared with a
 * running build's callbacks are atomic, since these may come on another thread.
 */
#include "objects/DicomTagTree.h"

#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"
#include "tests/objects/TagRowsSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/TagRowsReference.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcvrobow.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The tag text is indented three spaces a level, so the bracket's position divided by three is the
// depth: "   (FFFE,E000)" has it at 3, which gives 1.
int Depth(const DicomTagNode& row)
{
    return int(row.tag.indexOf(u'(')) / 3;
}

// A dataset large enough that building its rows takes a while.
DatasetFill ManyItems(int items)
{
    // Captured by value, as the filler runs after ManyItems has returned. Each item yields four
    // rows (the item, two UIDs, its delimiter), so 20000 items make 80000 rows.
    return [items](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "MANY^ITEMS");
        for (int i = 0; i < items; ++i) {
            DcmItem* item = nullptr;
            // Item number -2 makes DCMTK append a new item on each round.
            ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2.3." + std::to_string(i)).c_str());
        }
    };
}

// A loaded object of a dataset large enough that building its rows takes a
// while, so that other callers arrive during the build.
class TagTreeBuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.filePath(QStringLiteral("many.dcm"));
        ASSERT_TRUE(WriteDicomFile(m_path, ManyItems(20000)));
        m_object = std::make_shared<TestDicomObject>(m_path);
        ASSERT_TRUE(m_object->LoadFileFormat());
    }

    // Declared before m_object and so destroyed after it: the folder outlives the object loaded
    // from it.
    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<TestDicomObject> m_object;
};

} // namespace

TEST(TagTree, SequenceRowsAreClosedByDelimiters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sq.dcm"));
    // Two items followed by a top-level name give both kinds of delimiter and show the depth
    // returning to 0 after the sequence.
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        for (int i = 0; i < 2; ++i) {
            DcmItem* item = nullptr;
            ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, i == 0 ? "1.2.1" : "1.2.2");
        }
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
    }));
    TestDicomObject object(path);
    ASSERT_TRUE(object.LoadFileFormat());
    const std::vector<DicomTagNode> rows = BuildRows(object);

    // The meta header comes first, every row of it at the top level.
    std::size_t first = 0;
    // Leaves first at the index of the first dataset row; the check evaluates its arguments once,
    // so the increment inside it is counted once.
    while (first < rows.size() && rows[first].tag.startsWith(QStringLiteral("(0002,")))
        EXPECT_EQ(Depth(rows[first++]), 0);
    ASSERT_GT(first, 0u);
    struct Expected {
        const char* tag;
        int depth;
        const char* vr;
        const char* description;
    };
    // An item's delimiter stands at the item's own depth, 1, and the sequence's delimiter at the
    // depth of the sequence row, 0.
    const Expected expected[] = {
        {"(0008,1140)", 0, "SQ", "Referenced Image Sequence"},
        {"   (FFFE,E000)", 1, "", "Item"},
        {"      (0008,1155)", 2, "UI", "Referenced SOP Instance UID"},
        {"   (FFFE,E00D)", 1, "", "Item Delimitation Item"},
        {"   (FFFE,E000)", 1, "", "Item"},
        {"      (0008,1155)", 2, "UI", "Referenced SOP Instance UID"},
        {"   (FFFE,E00D)", 1, "", "Item Delimitation Item"},
        {"(FFFE,E0DD)", 0, "", "Sequence Delimitation Item"},
        {"(0010,0010)", 0, "PN", "Patient Name"},
    };
    ASSERT_EQ(rows.size() - first, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const DicomTagNode& row = rows[first + i];
        EXPECT_EQ(row.tag, QLatin1String(expected[i].tag)) << i;
        EXPECT_EQ(Depth(row), expected[i].depth) << i;
        EXPECT_EQ(row.vr, QLatin1String(expected[i].vr)) << i;
        EXPECT_EQ(row.description, QLatin1String(expected[i].description)) << i;
        EXPECT_EQ(row.state, TagEditNone);
        // Delimiters have no element, no VM and no length.
        const bool delimiter = row.tag.endsWith(QStringLiteral("E00D)")) || row.tag.endsWith(QStringLiteral("E0DD)"));
        // Item rows (E000) are not delimiters: within a sequence they must carry an element,
        // unlike the rows of pixel fragments.
        EXPECT_EQ(row.element == nullptr, delimiter) << i;
        if (delimiter) {
            EXPECT_TRUE(row.vm.isEmpty() && row.length.isEmpty() && row.value.isEmpty()) << i;
        }
    }
    // Index 2 is the UID of the first item, after the sequence row and the item row. The caret in
    // the name is shown as a space.
    EXPECT_EQ(rows[first + 2].value, QStringLiteral("1.2.1"));
    EXPECT_EQ(rows.back().value, QStringLiteral("DOE JANE"));
    // Every row has an id of its own.
    std::set<QString> ids;
    // Both Item rows have the same tag text, so an id made from that alone would repeat and leave
    // the set smaller than the rows.
    for (const DicomTagNode& row : rows)
        ids.insert(row.id);
    EXPECT_EQ(ids.size(), rows.size());
}

// An element whose value length is its own (DCMTK pads odd values it is given).
struct BinaryElement : DcmOtherByteOtherWord {
    // count is in bytes for OB and in 16-bit words otherwise, so an OW count of 14 fills 28 bytes.
    BinaryElement(DcmEVR vr, int count) : DcmOtherByteOtherWord(DcmTag(DCM_EncapsulatedDocument, vr))
    {
        const int size = vr == EVR_OB ? count : 2 * count;
        // One zero byte more than the value, so that an odd OB value can be handed over with its
        // pad byte: 23 bytes are put as 24.
        std::vector<Uint8> bytes(std::size_t(size + 1));
        for (int i = 0; i < size; ++i)
            bytes[std::size_t(i)] = Uint8(0xA0 + i);
        if (vr == EVR_OB)
            putUint8Array(bytes.data(), Uint32(size + (size & 1)));
        else
            putUint16Array(reinterpret_cast<const Uint16*>(bytes.data()), Uint32(count));
        // Has to follow the put calls, which set the length themselves: 24 goes back to 23 here.
        setLengthField(Uint32(size));
    }
};

TEST(TagTree, BinaryValuesAreShortened)
{
    // The counts sit on both sides of the limit. 23 bytes take 23 * 2 + 22 = 68 characters and
    // stay whole; 24 would take 71, so 22 bytes (65) and the dots remain. 14 words take 14 * 4 +
    // 13 = 69; 15 would take 74, so 13 words (64) and the dots remain.
    struct Case {
        DcmEVR vr;
        int count; // bytes or words
        int characters;
        bool dots;
    };
    // Two digits per byte, four per word, "\" between; "..." after 22 bytes
    // or 13 words once the whole text would pass 70 characters.
    const Case cases[] = {
        {EVR_OB, 23, 68, false},    {EVR_OB, 24, 65 + 3, true}, {EVR_OW, 14, 69, false},
        {EVR_OW, 15, 64 + 3, true}, {EVR_OB, 1, 2, false},
    };
    for (const Case& c : cases) {
        BinaryElement element(c.vr, c.count);
        QString text;
        int length = -1;
        FormatBinaryValue(&element, text, length);
        EXPECT_EQ(text.size(), c.characters) << c.count << " " << text.toStdString();
        // 23 and 24 bytes both give 68 characters, so the size alone would not tell a whole text
        // from a shortened one.
        EXPECT_EQ(text.endsWith(QStringLiteral("...")), c.dots) << c.count;
        EXPECT_TRUE(text.startsWith(c.vr == EVR_OB ? QStringLiteral("a0") : QStringLiteral("a1a0\\a3a2")));
        // The length is in bytes for both VRs and covers the whole value, not the part shown: 15
        // words give 30.
        EXPECT_EQ(length, c.vr == EVR_OB ? c.count : 2 * c.count);
    }
    // No values: the text stays as it was.
    DcmOtherByteOtherWord empty(DcmTag(DCM_EncapsulatedDocument, EVR_OB));
    QString text = QStringLiteral("kept");
    int length = -1;
    FormatBinaryValue(&empty, text, length);
    EXPECT_EQ(text, QStringLiteral("kept"));
    EXPECT_EQ(length, 0);
}

TEST(TagTree, ValueTextsAndDescriptions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("values.dcm"));
    // Mixes well-formed values with ones that cannot be converted, such as x\y or a date of only a
    // year, which must come back as stored.
    ASSERT_TRUE(WriteDicomFile(path, WithValues({{DCM_SliceThickness, "1.5"},
                                                 {DCM_PixelSpacing, "1.5\\2"},
                                                 {DCM_ImagePositionPatient, "x\\y"},
                                                 {DCM_StudyDate, "20240131"},
                                                 {DCM_SeriesDate, "2024"},
                                                 {DCM_StudyTime, "093005.25"},
                                                 {DCM_AcquisitionDate, "1997.04.24"},
                                                 {DCM_AcquisitionTime, "14:04:38"},
                                                 {DCM_PatientName, "M\xFCLLER^HANS"},
                                                 {DCM_SpecificCharacterSet, "ISO_IR 100"}})));
    TestDicomObject object(path);
    QString text = QStringLiteral("untouched");
    EXPECT_FALSE(object.GetTagValueText(DCM_StudyDate, text)); // nothing loaded yet
    ASSERT_TRUE(object.LoadFileFormat());
    struct Case {
        DcmTagKey tag;
        const char16_t* text;
    };
    // Each number of a multiple value gets two decimals, so 1.5\2 becomes 1.50\2.00. Times lose
    // the fraction and the hour's leading zero: 093005.25 gives 9:30:05.
    const Case cases[] = {
        {DCM_PixelSpacing, u"1.50\\2.00"},
        {DCM_SliceThickness, u"1.50"},
        {DCM_ImagePositionPatient, u"x\\y"},
        {DCM_StudyDate, u"31-January-2024"},
        {DCM_SeriesDate, u"2024"},
        {DCM_StudyTime, u"9:30:05"},
        {DCM_AcquisitionDate, u"24-April-1997"},
        {DCM_AcquisitionTime, u"14:04:38"}, // the old ACR-NEMA forms
        {DCM_PatientName, u"M\u00FCLLER HANS"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(object.GetTagValueText(c.tag, text)) << c.tag.toString().c_str();
        EXPECT_EQ(text, QString::fromUtf16(c.text)) << c.tag.toString().c_str();
    }
    text = QStringLiteral("untouched");
    EXPECT_FALSE(object.GetTagValueText(DCM_PatientBirthDate, text));
    EXPECT_EQ(text, QStringLiteral("untouched"));

    // Covers units and acronyms inside names, and a tag of the odd, therefore private, group 0011
    // that gets the text for unknown tags.
    const std::pair<DcmTagKey, const char16_t*> names[] = {
        {DcmTagKey(0x0040, 0x8302), u"Entrance Dose in mGy"},
        {DcmTagKey(0x0018, 0x1153), u"Exposure in \u00B5As"},
        {DCM_SOPInstanceUID, u"SOP Instance UID"},
        {DCM_PatientName, u"Patient Name"},
        {DCM_ItemDelimitationItem, u"Item Delimitation Item"},
        {DcmTagKey(0x0011, 0x1010), u"Unknown Tag & Data"},
    };
    for (const auto& [tag, name] : names)
        EXPECT_EQ(GetTagDescription(DcmTag(tag)), QString::fromUtf16(name)) << tag.toString().c_str();
}

TEST(TagTree, TransferSyntaxNameAndPixelFragments)
{
    TestDicomObject object(CorpusFile(QStringLiteral("JPEG2000.dcm")));
    ASSERT_TRUE(object.LoadFileFormat());
    DcmFileFormat* file = object.GetLoadedFile();
    const std::vector<DicomTagNode> rows = BuildRows(object);
    // Guards the check in the loop, which would pass unnoticed if no row had this tag.
    bool sawSyntax = false;
    for (const DicomTagNode& row : rows) {
        if (row.tag == QStringLiteral("(0002,0010)")) {
            sawSyntax = true;
            EXPECT_EQ(row.value, QStringLiteral("1.2.840.10008.1.2.4.91 (JPEG 2000 Image Compression)"));
        }
    }
    EXPECT_TRUE(sawSyntax);

    // The Pixel Data row, one Item per fragment (offset table first), then
    // the pixel sequence's delimiter at the Pixel Data's own depth.
    auto pixel = std::find_if(rows.begin(), rows.end(),
                              [](const DicomTagNode& r) { return r.tag == QStringLiteral("(7FE0,0010)"); });
    ASSERT_NE(pixel, rows.end());
    DcmElement* element = nullptr;
    file->getDataset()->findAndGetElement(DCM_PixelData, element);
    ASSERT_NE(element, nullptr);
    auto* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    // Yields the syntax and parameter the pixel data was read with, the key by which the next call
    // finds its encapsulated form.
    pixelData->getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence* sequence = nullptr;
    ASSERT_TRUE(pixelData->getEncapsulatedRepresentation(xfer, parameter, sequence).good());
    auto row = pixel + 1;
    // card counts the offset table too, so one fragment of image data makes two items and two
    // rows.
    for (unsigned long i = 0; i < sequence->card(); ++i, ++row) {
        ASSERT_NE(row, rows.end());
        // Fragment rows are indented two levels, with no row of level 1 between them and the Pixel
        // Data.
        EXPECT_EQ(row->tag, QStringLiteral("      (FFFE,E000)"));
        EXPECT_EQ(row->element, nullptr);
    }
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->tag, QStringLiteral("(FFFE,E0DD)"));
}

// Tags, depths, VRs, VMs and values as pydicom reads the same files, with the
// walk's delimiters and pixel fragments placed as the rows place them.
TEST(TagTree, RowsMatchPydicom)
{
    const char* files[] = {"CT_small.dcm",
                           "MR_small_implicit.dcm",
                           "ExplVR_BigEnd.dcm",
                           "JPEG2000.dcm",
                           "image_dfl.dcm",
                           "rtplan.dcm",
                           "reportsi.dcm",
                           "../charset_files/chrSQEncoding.dcm",
                           "../charset_files/chrJapMulti.dcm",
                           "waveform_ecg.dcm"};

    for (const char* name : files) {
        const QString path = CorpusFile(QString::fromLatin1(name));
        const QJsonArray expected = ReferenceTagRows(path);
        TestDicomObject object(path);
        ASSERT_TRUE(object.LoadFileFormat()) << name;
        const std::vector<DicomTagNode> rows = BuildRows(object);
        ASSERT_EQ(rows.size(), std::size_t(expected.size())) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const DicomTagNode& row = rows[i];
            // Each reference row holds tag, VR, VM and value. A null VM, or a value that is not a
            // string, is not compared.
            const QJsonArray want = expected[qsizetype(i)].toArray();
            const std::string where = std::string(name) + " row " + std::to_string(i) + " " + row.tag.toStdString();
            // Fatal, because after one missing or extra row the later pairs would compare
            // unrelated elements.
            ASSERT_EQ(row.tag, want[0].toString()) << where;
            // pydicom gives private values VRs of its own dictionary.
            if (row.tag.trimmed().mid(1, 4).toUInt(nullptr, 16) & 1)
                continue;
            // Only even groups get this far: the four digits after the bracket are read as hex, so
            // (0009,0010) gives 9, an odd number, and has just its tag compared.
            const QString vr = want[1].toString();
            // Ambiguous VRs stay open in pydicom's implicit reading.
            if (vr.contains(QStringLiteral(" or "))) {
                EXPECT_TRUE(vr.split(QStringLiteral(" or ")).contains(row.vr)) << where << " " << row.vr.toStdString();
            } else {
                EXPECT_EQ(row.vr, vr) << where;
            }
            if (!want[2].isNull() && row.vr != QStringLiteral("SQ")) {
                EXPECT_EQ(row.vm, QString::number(want[2].toInt())) << where;
            }
            // The transfer syntax row names the syntax after its UID.
            if (row.tag == QStringLiteral("(0002,0010)")) {
                EXPECT_TRUE(row.value.startsWith(want[3].toString() + QStringLiteral(" ("))) << where;
            } else if (want[3].isString()) {
                EXPECT_EQ(row.value, want[3].toString()) << where;
            }
        }
    }
}

TEST(TagTree, EveryCorpusFileBuildsOrStopsCleanly)
{
    const QString root = PydicomCorpusFolder();
    ASSERT_FALSE(root.isEmpty());
    // absolutePath drops the last part of root, so the search starts one folder up and takes in
    // the folders beside it.
    QDirIterator it(QFileInfo(root).absolutePath(), {QStringLiteral("*.dcm")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int built = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        TestDicomObject object(path);
        if (!object.LoadFileFormat())
            continue;
        const std::vector<DicomTagNode> rows = BuildRows(object);
        EXPECT_FALSE(rows.empty()) << path.toStdString();
        ++built;
        // The rows hold pointers to elements of the dataset, so they have to go when it is
        // unloaded.
        object.Unload();
        EXPECT_FALSE(object.IsTagTreeReady()) << path.toStdString();
        EXPECT_TRUE(object.GetTagRows().empty());
    }
    // Files that do not load are skipped above, so without a lower bound the test would pass even
    // if none loaded.
    EXPECT_GT(built, 80);
}

TEST_F(TagTreeBuild, EveryCallerOfARunningBuildIsCalled)
{
    std::atomic<int> calls{0};
    Signal first, second;
    BuildTagTreeAsync(m_object.get(), [&] {
        ++calls;
        first.Raise();
    });
    // A second pane opened on the object while its rows are being built.
    BuildTagTreeAsync(m_object.get(), [&] {
        ++calls;
        second.Raise();
    });
    EXPECT_TRUE(first.Wait());
    EXPECT_TRUE(second.Wait());
    EXPECT_EQ(calls.load(), 2);
    // Nothing but the callbacks is waited for, so the tree has to count as ready by the time they
    // have come.
    EXPECT_TRUE(m_object->IsTagTreeReady());

    // Built rows are handed out at once, on the calling thread.
    const std::thread::id caller = std::this_thread::get_id();
    // A default id equals that of no running thread, so the comparison fails if the callback has
    // not run. No wait stands between, which is what shows that the call came at once.
    std::thread::id calledOn;
    BuildTagTreeAsync(m_object.get(), [&] { calledOn = std::this_thread::get_id(); });
    EXPECT_EQ(calledOn, caller);
    EXPECT_GT(m_object->GetTagRows().size(), 60000u);
}

TEST_F(TagTreeBuild, UnloadStopsARunningBuildAndDropsTheRows)
{
    std::atomic<bool> called{false};
    BuildTagTreeAsync(m_object.get(), [&] { called = true; });
    // Unload frees the dataset the build walks: it waits for the build first.
    m_object->Unload();
    EXPECT_FALSE(m_object->IsTagTreeReady());
    EXPECT_TRUE(m_object->GetTagRows().empty());

    // The caller that waited is called by the next build.
    ASSERT_TRUE(m_object->LoadFileFormat());
    const std::vector<DicomTagNode> rows = BuildRows(*m_object);
    // BuildRows returns once its own callback has come, so a caller left over from the first build
    // must have been called by then.
    EXPECT_TRUE(called.load());
    EXPECT_GT(rows.size(), 60000u);

    // Destroying an object while its rows are built stops the build.
    BuildTagTreeAsync(m_object.get(), [] {});
    m_object->Unload();
    ASSERT_TRUE(m_object->LoadFileFormat());
    BuildTagTreeAsync(m_object.get(), [] {});
    // The test holds no other reference, so the destructor runs here, with the build possibly
    // still walking the dataset.
    m_object.reset();
}

TEST_F(TagTreeBuild, OtherReadersOfTheDatasetTakeTurnsWithABuild)
{
    std::atomic<bool> done{false};
    BuildTagTreeAsync(m_object.get(), [&] { done = true; });
    // Attribute texts and the working copy read the dataset the build walks.
    int reads = 0;
    // Reads go on as long as the build does, and for ten rounds even if it is done before the
    // first, so the round that calls GetFileFormat is reached.
    while (!done.load() || reads < 10) {
        QString name;
        ASSERT_TRUE(m_object->GetTagValueText(DCM_PatientName, name));
        ASSERT_EQ(name, QStringLiteral("MANY ITEMS"));
        // True once, in the fourth round, as reads is compared before it is raised.
        if (reads++ == 3) {
            ASSERT_NE(m_object->GetFileFormat(), nullptr);
        }
    }
    EXPECT_GT(m_object->GetTagRows().size(), 60000u);
}
