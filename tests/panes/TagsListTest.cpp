/*
 * Fills the tag list from corpus files and small written ones, and checks its cells, filter,
 * selection, scroll position, copying and favorites. A test sets the shown object in the fake
 * frame, makes a list on the document and calls FillList, which takes up that object. The rows may
 * arrive later through the event loop, with a placeholder row standing in until then, so the tests
 * drain events before they look. Lists on one object share one build of its rows, and an edit
 * stays in the list where it was made.
 */
#include "panes/DicomTagsListCtrl.h"

#include "tests/model/DicomTestFiles.h"
#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/TagRowsReference.h"

#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

const QString kPlaceholder = QStringLiteral("Retrieving data...");

// Both the row count and the text are tested, since a filtered list can also hold a single real
// row.
bool ShowsPlaceholder(const CDicomTagsListCtrl& list)
{
    return list.Rows().size() == 1 && list.Rows().front().description == kPlaceholder;
}

// An empty list counts as not ready, so this wait would time out for a filter that matches
// nothing; the filter test waits for the placeholder to go instead.
bool WaitForRows(CDicomTagsListCtrl& list)
{
    return DrainUntil([&] { return !list.Rows().empty() && !ShowsPlaceholder(list); });
}

class TagsList : public PaneTest
{
protected:
    // A list of the document with the given columns, filled for the current object.
    std::unique_ptr<CDicomTagsListCtrl> MakeList(int flags = ColumnValue)
    {
        // The flags choose the columns after tag and description, which come first in any case.
        // The value is therefore column 2 with the default flags and column 5 when VR, VM and
        // length are shown too.
        auto list = std::make_unique<CDicomTagsListCtrl>();
        list->Initialize(nullptr, &document, flags);
        list->InitColumns();
        list->resize(800, 600);
        return list;
    }
    // The text must match exactly, indentation included: a row is indented by three spaces for
    // each level of nesting. Gives the first match, or -1 when there is none.
    int RowOf(const CDicomTagsListCtrl& list, const QString& tag)
    {
        for (std::size_t i = 0; i < list.Rows().size(); ++i) {
            if (list.Rows()[i].tag == tag)
                return int(i);
        }
        return -1;
    }
    // Replaces the selection. An empty list of rows leaves nothing selected, which the copy test
    // uses.
    void Select(CDicomTagsListCtrl& list, std::initializer_list<int> rows)
    {
        list.selectionModel()->clearSelection();
        for (int row : rows) {
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
};

} // namespace

// Every cell of the full layout against pydicom's reading of the same file,
// text decoded by its character set; items and delimiters included.
TEST_F(TagsList, AllTagsEqualTheFile)
{
    const char* files[] = {"CT_small.dcm",
                           "MR_small.dcm",
                           "MR_small_implicit.dcm",
                           "MR_small_bigendian.dcm",
                           "../charset_files/chrGerm.dcm",
                           "../charset_files/chrX1.dcm",
                           "../charset_files/chrSQEncoding.dcm",
                           "rtplan.dcm",
                           "JPEG2000.dcm",
                           "ExplVR_LitEndNoMeta.dcm"};
    for (const char* name : files) {
        const QString path = CorpusFile(QString::fromLatin1(name));
        // A reference row holds tag, VR, VM, value and length in that order, while the list shows
        // tag, description, VR, VM, length and value. So want[3] belongs to column 5 and want[4]
        // to column 4.
        const QJsonArray expected = ReferenceTagRows(path);
        Show(Open(path));
        auto list = MakeList(ColumnVR | ColumnVM | ColumnLength | ColumnValue);
        list->FillList(QString());
        ASSERT_TRUE(WaitForRows(*list)) << name;
        const CDicomTagsListModel& model = list->Model();
        // Stops here on a difference, as the loop below indexes the reference by the list's row
        // number.
        ASSERT_EQ(model.rowCount(), int(expected.size())) << name;
        for (int i = 0; i < model.rowCount(); ++i) {
            const QJsonArray want = expected[i].toArray();
            const QString tag = model.CellText(i, 0);
            const std::string where = std::string(name) + " row " + std::to_string(i) + " " + tag.toStdString();
            // A wrong tag means that the rows have shifted against each other, so comparing
            // further cells would only add noise.
            ASSERT_EQ(tag, want[0].toString()) << where;
            EXPECT_FALSE(model.CellText(i, 1).isEmpty()) << where;
            // pydicom has VRs of its own for private tags and leaves ambiguous ones open.
            const QString vr = want[1].toString();
            // An odd group number marks a private tag. For "   (0009,1001)" the trimmed text gives
            // "0009", which is odd, so the VR is not compared; group FFFE is even and is.
            if (!(tag.trimmed().mid(1, 4).toUInt(nullptr, 16) & 1) && !vr.contains(QStringLiteral(" or "))) {
                EXPECT_EQ(model.CellText(i, 2), vr) << where;
            }
            if (!want[2].isNull() && vr != QStringLiteral("SQ")) {
                EXPECT_EQ(model.CellText(i, 3), QString::number(want[2].toInt())) << where;
            }
            // A sequence's length counts its items as the program encodes them.
            if (!want[4].isNull() && vr != QStringLiteral("SQ")) {
                // Read as a 64-bit number, because a 32-bit DICOM length can exceed the range of
                // int.
                EXPECT_EQ(model.CellText(i, 4), QString::number(want[4].toInteger())) << where;
            }
            // This row shows the transfer syntax UID followed by more text in parentheses, so only
            // its start can be compared with the reference.
            if (tag == QStringLiteral("(0002,0010)")) {
                EXPECT_TRUE(model.CellText(i, 5).startsWith(want[3].toString() + QStringLiteral(" ("))) << where;
            } else if (want[3].isString()) {
                QString value = model.CellText(i, 5);
                // pydicom drops a name's empty trailing component groups ("Wang^XiaoDong=王^小東=").
                while (vr == QStringLiteral("PN") && value.endsWith(u'='))
                    value.chop(1);
                EXPECT_EQ(value, want[3].toString()) << where;
            }
        }
        // Otherwise the loaded objects would pile up until the end of the test.
        objects.clear();
    }
}

// While the rows are being read one row says so; a second list opened on the
// same object meanwhile shows the rows too; a list that moved on to another
// object never shows the first object's rows.
TEST_F(TagsList, PlaceholderWhileTheTreeBuilds)
{
    TestDicomObject* ct = Open(CorpusFile(QStringLiteral("CT_small.dcm")));
    TestDicomObject* mr = Open(CorpusFile(QStringLiteral("MR_small.dcm")));
    Show(ct);
    auto full = MakeList(ColumnVR | ColumnVM | ColumnLength | ColumnValue);
    auto three = MakeList();
    // A second window that moves on to the MR while the CT is being read.
    CQuorvantisDoc other;
    // The shown object comes from a document's frame, so a second document and frame let one list
    // change objects while the other two stay on the CT.
    CFakeFrame otherFrame;
    other.SetFrame(&otherFrame);
    otherFrame.cells.front()->shown = ct;
    CDicomTagsListCtrl moving;
    moving.Initialize(nullptr, &other, ColumnValue);
    moving.InitColumns();
    // Tells which object's rows the moving list holds: "CT" or "MR", or an empty text while it has
    // only the placeholder.
    auto modality = [&] {
        for (const DicomTagNode& row : moving.Rows()) {
            if (row.tag == QStringLiteral("(0008,0060)"))
                return row.value;
        }
        return QString();
    };
    {
        // The build reads the dataset element by element under this lock, so
        // it cannot end while the test holds it.
        auto hold = ct->LockLoadedDataset();
        // All three lists ask for the CT while its dataset is locked, so none of them can have its
        // rows yet.
        full->FillList(QString());
        three->FillList(QString());
        moving.FillList(QString());
        ASSERT_TRUE(ShowsPlaceholder(*full));
        EXPECT_EQ(full->Model().CellText(0, 0), QString());
        // The placeholder has no tag and no value, but its VM and length cells show a zero instead
        // of staying blank.
        EXPECT_EQ(full->Model().CellText(0, 3), QStringLiteral("0"));
        EXPECT_EQ(full->Model().CellText(0, 4), QStringLiteral("0"));
        EXPECT_EQ(three->Model().CellText(0, 2), QString());
        // The MR's dataset is not locked, so its rows can arrive while the CT's build is still
        // held up.
        otherFrame.cells.front()->shown = mr;
        moving.FillList(QString());
        ASSERT_TRUE(WaitForRows(moving));
        EXPECT_EQ(modality(), QStringLiteral("MR"));
        // Confirms that the CT was still pending when the MR's rows came, which is the order this
        // test is about.
        EXPECT_TRUE(ShowsPlaceholder(*full));
    }
    // The lock ended with the block above; only now can the CT's build finish.
    ASSERT_TRUE(WaitForRows(*full));
    ASSERT_TRUE(WaitForRows(*three));
    EXPECT_EQ(full->Rows().size(), three->Rows().size());
    // The CT's news also reached the list that now shows the MR: it kept the MR's rows.
    DrainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(modality(), QStringLiteral("MR"));
    // otherFrame is declared after the document and so is destroyed before it; the document has to
    // let go of the frame first.
    other.SetFrame(nullptr);
}

// A list destroyed while the rows are read is left alone by the news.
TEST_F(TagsList, AListGoneBeforeTheBuildEndsIsNotTouched)
{
    TestDicomObject* ct = Open(CorpusFile(QStringLiteral("CT_small.dcm")));
    Show(ct);
    auto survivor = MakeList();
    // Declared outside the block because the callback keeps a reference to it and must still have
    // a valid target if it were called after the list is gone.
    bool goneHeard = false;
    {
        auto hold = ct->LockLoadedDataset();
        // Declared after the lock, so the list is destroyed first, while the dataset is still
        // held. That makes sure it goes before the build can end.
        CDicomTagsListCtrl gone;
        gone.Initialize([&goneHeard] { goneHeard = true; }, &document, ColumnValue);
        gone.InitColumns();
        gone.FillList(QString());
        survivor->FillList(QString());
        // The build waits for the dataset: the list goes while it runs.
        EXPECT_FALSE(ct->IsTagTreeReady());
    }
    // The survivor waits on the same build, so its rows show that the news has gone out.
    ASSERT_TRUE(WaitForRows(*survivor));
    EXPECT_TRUE(ct->IsTagTreeReady());
    // The news of the one build is posted to both lists together; the gone one hears none of it.
    DrainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(goneHeard);
}

TEST_F(TagsList, WithoutADicomObjectTheListIsEmpty)
{
    Show(nullptr);
    auto list = MakeList();
    list->FillList(QString());
    // Checked without draining events: with no object there is nothing to wait for, and no
    // placeholder appears either.
    EXPECT_TRUE(list->Rows().empty());
}

TEST_F(TagsList, FilterKeepsMatchingRowsAndTheSelection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nested.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        ds.putAndInsertString(DCM_PatientID, "ID-7");
        ds.putAndInsertString(DCM_Modality, "CT");
        DcmItem* item = nullptr;
        // Item number -2 tells DCMTK to append a new item, so the sequence gets one item with a
        // nested element.
        ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
    }));
    Show(Open(path));
    auto list = MakeList();
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    const std::size_t all = list->Rows().size();
    // None of the filters below matches the Modality row, so the selection has to survive while
    // its row is not in the list.
    Select(*list, {RowOf(*list, QStringLiteral("(0008,0060)"))});

    struct Case {
        const char* filter;
        std::vector<QString> tags;
    };
    // The filter looks at the tag, the description and the value, here in that order, and
    // "patient" finds "Patient Name" whatever the case. A nested match appears alone with its
    // indentation; the row of its sequence is not brought along.
    const Case cases[] = {
        {"0010", {QStringLiteral("(0002,0010)"), QStringLiteral("(0010,0010)"), QStringLiteral("(0010,0020)")}},
        {"patient", {QStringLiteral("(0010,0010)"), QStringLiteral("(0010,0020)")}},
        {"1.2.3.4", {QStringLiteral("      (0008,1155)")}},
        {"no such text", {}},
    };
    for (const Case& c : cases) {
        list->FillList(QString::fromLatin1(c.filter));
        DrainUntil([&] { return !ShowsPlaceholder(*list); });
        std::vector<QString> tags;
        for (const DicomTagNode& row : list->Rows())
            tags.push_back(row.tag);
        // The meta header's transfer syntax holds "0010" in its tag too.
        if (QString::fromLatin1(c.filter) == QStringLiteral("0010")) {
            // Drops the indented rows and those of other groups. For this filter the test asks
            // only that the wanted tags are present, so further matches do no harm.
            tags.erase(std::remove_if(tags.begin(), tags.end(),
                                      [](const QString& t) { return !t.startsWith(QStringLiteral("(00")); }),
                       tags.end());
            for (const QString& want : c.tags)
                EXPECT_NE(std::find(tags.begin(), tags.end(), want), tags.end()) << want.toStdString();
            continue;
        }
        EXPECT_EQ(tags, c.tags) << c.filter;
    }
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    EXPECT_EQ(list->Rows().size(), all);
    // The row is looked up again by its tag, because the selection has to follow the tag and not
    // an old row number.
    EXPECT_EQ(list->SelectedRows(), std::vector<int>{RowOf(*list, QStringLiteral("(0008,0060)"))});
}

// The list shows the rows the object built as they are: the million rows of
// an enhanced object are not copied on the UI thread to be shown. A change
// made in the list is the list's own; the object's rows stay as read.
TEST_F(TagsList, ShowsTheObjectsRowsUncopiedAndChangesOnlyItsOwn)
{
    TestDicomObject* ct = Open(CorpusFile(QStringLiteral("CT_small.dcm")));
    Show(ct);
    auto list = MakeList();
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    const std::vector<DicomTagNode>& built = ct->GetTagRows();
    ASSERT_EQ(list->Rows().size(), built.size());
    // Equal addresses prove that the list reads the object's own storage; equal contents would
    // also pass for a copy.
    EXPECT_EQ(list->Rows().data(), built.data());

    const int row = RowOf(*list, QStringLiteral("(0008,0060)"));
    ASSERT_GE(row, 0);
    // The first edit has to part the list from the shared rows. If it wrote through them, the
    // object's value would turn from CT to MR and other lists on the object would show it.
    list->Model().SetRowValue(row, QStringLiteral("MR"), TagEditChange);
    EXPECT_EQ(list->Rows()[std::size_t(row)].value, QStringLiteral("MR"));
    EXPECT_EQ(list->Rows()[std::size_t(row)].state, TagEditChange);
    EXPECT_EQ(ct->GetTagRows()[std::size_t(row)].value, QStringLiteral("CT"));
    EXPECT_EQ(ct->GetTagRows()[std::size_t(row)].state, TagEditNone);
    EXPECT_EQ(list->Rows().size(), built.size());
}

TEST_F(TagsList, TheTopRowStaysOnTopAcrossARefill)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    auto list = MakeList();
    // Low enough that the rows do not fit, so there is something to scroll.
    list->resize(600, 200);
    list->show();
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    list->scrollTo(list->model()->index(40, 0), QAbstractItemView::PositionAtTop);
    // The top row is read back instead of taken to be 40, since a view near its end cannot bring a
    // row fully to the top. The check below makes sure that it did scroll.
    const int top = list->indexAt(QPoint(0, 0)).row();
    ASSERT_GT(top, 30);
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    // The same row number is enough here, because the refill uses the same object and no filter.
    EXPECT_EQ(list->indexAt(QPoint(0, 0)).row(), top);
}

TEST_F(TagsList, CopyCommands)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    auto list = MakeList();
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    const int name = RowOf(*list, QStringLiteral("(0010,0010)"));
    const int id = RowOf(*list, QStringLiteral("(0010,0020)"));
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText(QStringLiteral("untouched"));
    // Without a selection both commands must leave the clipboard alone, not empty it.
    for (int command : {ID_TAGS_COPY, ID_TAGS_COPY_VALUE}) {
        Select(*list, {});
        list->OnCmdMsg(command);
        EXPECT_EQ(clipboard->text(), QStringLiteral("untouched")) << command;
    }
    // Selected in reverse, yet the copy comes out in list order. Cells are parted by tabs and rows
    // by CR LF, with no line end after the last row.
    Select(*list, {id, name});
    list->OnCmdMsg(ID_TAGS_COPY);
    EXPECT_EQ(clipboard->text(), QStringLiteral("(0010,0010)\tPatient Name\tCompressedSamples CT1\r\n"
                                                "(0010,0020)\tPatient ID\t1CT1"));
    list->OnCmdMsg(ID_TAGS_COPY_VALUE);
    EXPECT_EQ(clipboard->text(), QStringLiteral("CompressedSamples CT1\r\n1CT1"));

    Show(nullptr);
    list->FillList(QString());
    // Unlike a copy without a selection, copying everything from an empty list does replace the
    // clipboard, with an empty text.
    list->OnCmdMsg(ID_TAGS_COPY_ALL);
    EXPECT_EQ(clipboard->text(), QString());
}

TEST_F(TagsList, AddToFavoriteAddsEachTagAndTellsTheDocuments)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fav.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        ds.putAndInsertString(DCM_Modality, "CT");
        DcmItem* item = nullptr;
        ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3");
    }));
    Show(Open(path));
    auto list = MakeList();
    list->FillList(QString());
    ASSERT_TRUE(WaitForRows(*list));
    CRecordingObserver observer;
    // Detached again at the end, because the observer is a local and is destroyed before the
    // fixture's document.
    document.Attach(&observer);
    auto* favorites = settings::GetSettingsManager().GetFavoriteTags();
    ASSERT_NE(favorites, nullptr);
    // The favorites belong to the shared settings manager, so entries from elsewhere could
    // otherwise satisfy the checks below.
    favorites->tags.clear();
    // The third row is the delimiter that closes the sequence. It is one level deep, so its text
    // begins with three spaces and RowOf needs them.
    Select(*list, {RowOf(*list, QStringLiteral("(0010,0010)")), RowOf(*list, QStringLiteral("(0008,0060)")),
                   RowOf(*list, QStringLiteral("   (FFFE,E00D)"))});
    list->OnCmdMsg(ID_TAGS_ADD_TO_FAVORITE);
    // One notification for each tag added, not one for the whole command.
    EXPECT_EQ(observer.Count(HintFavoriteTagsChanged), 3);
    EXPECT_TRUE(favorites->Contains(0x0010, 0x0010));
    EXPECT_TRUE(favorites->Contains(0x0008, 0x0060));
    EXPECT_TRUE(favorites->Contains(0xFFFE, 0xE00D));
    document.Detach(&observer);
}

TEST(TagText, GroupAndElementComeBackFromTheRowText)
{
    struct Case {
        QString text;
        bool ok;
        std::uint16_t group, element;
    };
    // Leading spaces are accepted, so the text of a nested row can be parsed as it stands. Exactly
    // two hexadecimal parts are needed: one part, three parts or other letters make the call
    // return false.
    const Case cases[] = {
        {QStringLiteral("(0010,0010)"), true, 0x0010, 0x0010},
        {QStringLiteral("      (FFFE,E00D)"), true, 0xFFFE, 0xE00D},
        {QString(), false, 0, 0},
        {QStringLiteral("(0010)"), false, 0, 0},
        {QStringLiteral("(0010,0010,0020)"), false, 0, 0},
        {QStringLiteral("(XYZW,0010)"), false, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t group = 0, element = 0;
        EXPECT_EQ(ParseTagText(c.text, group, element), c.ok) << c.text.toStdString();
        // The numbers are compared only after a success; what a failed parse leaves in them is not
        // part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(group, c.group);
            EXPECT_EQ(element, c.element);
        }
    }
}
