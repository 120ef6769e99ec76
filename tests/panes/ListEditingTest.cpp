/*
 * Drives tag editing from the keystroke to the saved file. Key events go to the in-place editor,
 * which updates the row and the list's edit buffer. GetTagEdits returns that buffer, and
 * ApplyTagEditsToFile writes it, after which the tests read the file again with DCMTK. The
 * patient-information list takes a shorter path: Enter on a changed value leads to a dialog, and
 * accepting it writes the file and calls a reload hook shared by the whole class. Handlers for
 * such dialogs must be set before the key is sent.
 */
#include "panes/DicomTagsListCtrl.h"
#include "panes/InPlaceEdit.h"
#include "panes/PatientListCtrl.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"

#include "objects/TagEditing.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>

namespace {

// Shared steps for the tests below. The helpers address cells by number: with the four optional
// columns on, 0 is the tag, 2 the VR, 3 the VM, 4 the length and 5 the value. Edit mode adds
// column 6 for the operation.
class ListEditing : public PaneTest
{
protected:
    std::unique_ptr<CDicomTagsListCtrl> EditingList()
    {
        auto list = std::make_unique<CDicomTagsListCtrl>();
        list->Initialize(nullptr, &document, ColumnVR | ColumnVM | ColumnLength | ColumnValue);
        list->InitColumns();
        list->resize(1200, 600);
        list->FillList(QString());
        // Runs the event loop until more than one row is there, since callers look up rows and
        // count them as soon as they get the list.
        EXPECT_TRUE(DrainUntil([&] { return list->Rows().size() > 1; }));
        return list;
    }
    // Finds the first row whose tag text matches exactly, so hexadecimal letters must be upper
    // case, as in "(0009,10AB)". Returns -1 when there is none.
    static int RowOf(const CDicomTagsListCtrl& list, const QString& tag)
    {
        for (std::size_t i = 0; i < list.Rows().size(); ++i)
            if (list.Rows()[i].tag == tag)
                return int(i);
        return -1;
    }
    // Looks at the background of column 0 alone. A row without a background colour gives an empty
    // variant, which compares unequal and so counts as not red.
    static bool IsRed(CDicomTagsListCtrl& list, int row)
    {
        return list.model()->data(list.model()->index(row, 0), Qt::BackgroundRole) == QVariant(QColor(255, 0, 0));
    }
    static void DoubleClick(CDicomTagsListCtrl& list, int row, int column)
    {
        ClickAt(list, list.visualRect(list.model()->index(row, column)).center(), true);
    }
    // Searches by type below the viewport and gives null when no editor exists. An editor that was
    // just closed can still be found until pending events have run, hence the waits after Escape
    // and Enter.
    static CInPlaceEdit* Editor(CDicomTagsListCtrl& list) { return list.viewport()->findChild<CInPlaceEdit*>(); }
    // Sends one key press per character, carrying the text but no key code. The events are
    // delivered before sendEvent returns, so the effects of the typing can be checked straight
    // afterwards.
    static void Type(QWidget* editor, const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }
};

} // namespace

// The buffer's rows, what adding, changing and removing show, and that a
// new edit mode starts afresh.
TEST_F(ListEditing, EditBufferOperations)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    auto list = EditingList();
    // Remembered as the baseline: entering edit mode must not add or lose rows, and a restarted
    // edit mode must come back to this number.
    const std::size_t fileRows = list->Rows().size();
    list->SetEditMode(true);
    ASSERT_EQ(list->Model().columnCount(), 7);
    EXPECT_EQ(list->model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Edit operation"));
    ASSERT_EQ(list->Rows().size(), fileRows);
    for (int row = 0; row < int(fileRows); ++row) {
        ASSERT_EQ(list->Model().CellText(row, 6), QString());
        ASSERT_FALSE(IsRed(*list, row));
    }

    // The file already has this tag, so adding it changes the existing row instead of appending a
    // second one.
    list->AddTag(u"0010", u"0010", DcmVR(EVR_PN), QStringLiteral("NEW^NAME"));
    EXPECT_EQ(list->Rows().size(), fileRows);
    const int name = RowOf(*list, QStringLiteral("(0010,0010)"));
    EXPECT_EQ(list->Model().CellText(name, 5), QStringLiteral("NEW^NAME"));
    EXPECT_EQ(list->Model().CellText(name, 6), QStringLiteral("Change"));

    // New tags go to the end with VM 1 and the chosen VR's value width.
    struct Added {
        const char16_t* group;
        const char16_t* element;
        DcmEVR vr;
        const char* tag;
        const char* length;
        const char* vrShown; // the dictionary's; the chosen one for a tag it lacks
    };
    // US and FD values have fixed sizes of 2 and 8 bytes, whatever the text, while the LO value
    // "7" is shown with length 1. The lower-case element 10ab must come out as 10AB.
    const Added added[] = {{u"0028", u"0006", EVR_US, "(0028,0006)", "2", "US"},
                           {u"0018", u"9087", EVR_FD, "(0018,9087)", "8", "FD"},
                           {u"0009", u"10ab", EVR_LO, "(0009,10AB)", "1", "LO"}};
    for (const Added& a : added) {
        list->AddTag(a.group, a.element, DcmVR(a.vr), QStringLiteral("7"));
        const int last = int(list->Rows().size()) - 1;
        EXPECT_EQ(list->Model().CellText(last, 0), QString::fromLatin1(a.tag));
        EXPECT_EQ(list->Model().CellText(last, 2), QString::fromLatin1(a.vrShown)) << a.tag;
        EXPECT_EQ(list->Model().CellText(last, 3), QStringLiteral("1"));
        EXPECT_EQ(list->Model().CellText(last, 4), QString::fromLatin1(a.length)) << a.tag;
        EXPECT_EQ(list->Model().CellText(last, 6), QStringLiteral("Add"));
        EXPECT_TRUE(IsRed(*list, last));
    }

    // Two removed rows stay listed, red, and are exactly the other edits.
    const int id = RowOf(*list, QStringLiteral("(0010,0020)"));
    const int modality = RowOf(*list, QStringLiteral("(0008,0060)"));
    // Neither selection call clears the previous one, so both rows are selected when the removal
    // runs.
    list->selectionModel()->select(list->model()->index(id, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(list->model()->index(modality, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->RemoveSelectedTags();
    for (int row : {id, modality}) {
        EXPECT_EQ(list->Model().CellText(row, 6), QStringLiteral("Delete"));
        EXPECT_TRUE(IsRed(*list, row));
    }
    std::vector<QString> edited;
    // Each edit is flattened to tag=state, where 0 is an added tag, 1 a changed one and 2 a
    // deleted one. Rows of the file come first in their list order, so (0008,0060) leads although
    // it was selected second. Additions follow in the order they were made, which is why
    // (0028,0006) stands before (0018,9087).
    for (const DicomTagNode& edit : list->GetTagEdits())
        edited.push_back(edit.tag + QLatin1Char('=') + QString::number(edit.state));
    EXPECT_EQ(edited, (std::vector<QString>{QStringLiteral("(0008,0060)=2"), QStringLiteral("(0010,0010)=1"),
                                            QStringLiteral("(0010,0020)=2"), QStringLiteral("(0028,0006)=0"),
                                            QStringLiteral("(0018,9087)=0"), QStringLiteral("(0009,10AB)=0")}));

    // Leaving edit mode drops the buffer and the operation column. On return the three added rows
    // are gone and the removed patient ID is an ordinary row again.
    list->SetEditMode(false);
    EXPECT_TRUE(list->GetTagEdits().empty());
    EXPECT_EQ(list->Model().columnCount(), 6);
    list->SetEditMode(true);
    EXPECT_TRUE(list->GetTagEdits().empty());
    EXPECT_EQ(list->Rows().size(), fileRows);
    EXPECT_EQ(list->Model().CellText(RowOf(*list, QStringLiteral("(0010,0020)")), 6), QString());

    // Outside edit mode nothing is collected or marked.
    list->SetEditMode(false);
    list->AddTag(u"0010", u"0010", DcmVR(EVR_PN), QStringLiteral("X"));
    list->RemoveSelectedTags();
    EXPECT_TRUE(list->GetTagEdits().empty());
}

// The in-place editor: only the value cell of the current row opens it, each
// typed character is a live change, Enter keeps it and Escape takes it back.
TEST_F(ListEditing, InPlaceEditorOfTheValueCell)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    auto list = EditingList();
    list->show();
    const int row = RowOf(*list, QStringLiteral("(0008,0060)"));
    ASSERT_GE(row, 0);

    DoubleClick(*list, row, 5);
    EXPECT_EQ(Editor(*list), nullptr) << "outside edit mode the list opens no editor";

    list->SetEditMode(true);
    DoubleClick(*list, row, 1);
    EXPECT_EQ(Editor(*list), nullptr) << "only the value column is edited";
    DoubleClick(*list, row, 5);
    CInPlaceEdit* editor = Editor(*list);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("CT"));
    // The editor opens with its whole text selected, so the first typed character replaces the old
    // value instead of extending it.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("CT"));

    // Counts the live notices. Typing "MR" gives two, one for "M" and one for "MR", yet the buffer
    // holds a single edit because both belong to the same row.
    int notices = 0;
    QObject::connect(list.get(), &CDicomTagsListCtrl::descriptionEditing, [&](int, int, const QString&) { ++notices; });
    Type(editor, QStringLiteral("MR"));
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(list->Model().CellText(row, 5), QStringLiteral("MR"));
    ASSERT_EQ(list->GetTagEdits().size(), 1u);

    // Escape: the row and its buffer twin are as they were when the editor opened.
    PressKey(editor, Qt::Key_Escape);
    EXPECT_EQ(list->Model().CellText(row, 5), QStringLiteral("CT"));
    EXPECT_EQ(list->Model().CellText(row, 6), QString());
    EXPECT_TRUE(list->GetTagEdits().empty());
    // The editor may outlive the key press for a moment, so events are run until it is gone.
    // Otherwise the next lookup could return the old widget.
    DrainUntil([&] { return Editor(*list) == nullptr; }, std::chrono::milliseconds(2000));
    EXPECT_EQ(Editor(*list), nullptr);

    // Enter keeps what was typed.
    DoubleClick(*list, row, 5);
    editor = Editor(*list);
    ASSERT_NE(editor, nullptr);
    Type(editor, QStringLiteral("OT"));
    PressKey(editor, Qt::Key_Return);
    ASSERT_EQ(list->GetTagEdits().size(), 1u);
    EXPECT_EQ(list->GetTagEdits().front().value, QStringLiteral("OT"));
    EXPECT_EQ(list->Model().CellText(row, 6), QStringLiteral("Change"));

    // A column narrower than 5 pixels cannot be edited.
    list->header()->setMinimumSectionSize(1);
    list->setColumnWidth(5, 4);
    EXPECT_EQ(list->EditSubLabel(row, 5), nullptr);
}

// Editing a patient-information value: the stored date is edited, "Apply"
// writes the tag into the file and every window reloads; "Discard", Escape
// and an unchanged value write nothing.
TEST_F(ListEditing, PatientFieldEditWritesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        ds.putAndInsertString(DCM_StudyDate, "20240305");
        ds.putAndInsertString(DCM_SeriesDate, "20240306");
    }));
    TestDicomObject* object = Open(path);
    Show(object);
    std::vector<QString> reloaded;
    // The hook is static and this lambda refers to a local vector, so it has to be cleared before
    // the test ends. It records the path passed for each reload.
    CPatientListCtrl::SetReloadAllDocuments(
        [&](const QString& shown, const QStringList&) { reloaded.push_back(shown); });
    CPatientListCtrl list;
    list.Initialize(nullptr, &document, 0);
    list.InitColumns();
    list.resize(600, 400);
    list.show();
    list.FillList(QStringLiteral("Date"));
    ASSERT_EQ(list.Model().rowCount(), 3);
    // With the "Date" filter the rows are birth date, study date and series date, which puts the
    // study date at index 1.
    const int studyDate = 1;
    ASSERT_EQ(list.Model().CellText(studyDate, 0), QStringLiteral("Study Date"));
    const QString shown = list.Model().CellText(studyDate, 1);

    // Reads the date from disk each time, so the checks see what was really written and not what
    // the open object or the list holds.
    auto storedDate = [&] {
        DcmFileFormat file;
        OFString date;
        file.loadFile(path.toStdString().c_str());
        file.getDataset()->findAndGetOFString(DCM_StudyDate, date);
        return QString::fromStdString(date.c_str());
    };
    // Opens the editor through the menu command, replaces the text and ends with the given key. It
    // returns false when no editor appeared. When Enter brings up a dialog, the handler registered
    // beforehand answers it. The final wait keeps a closing editor from being found by the next
    // call.
    auto edit = [&](const QString& text, int key) {
        list.selectionModel()->clearSelection();
        list.selectionModel()->select(list.model()->index(studyDate, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list.OnCmdMsg(ID_PATIENT_EDIT_VALUE);
        CInPlaceEdit* editor = list.viewport()->findChild<CInPlaceEdit*>();
        if (!editor)
            return false;
        EXPECT_EQ(editor->text(), QStringLiteral("20240305"));
        editor->selectAll();
        Type(editor, text);
        PressKey(editor, key);
        DrainUntil([&] { return list.viewport()->findChild<CInPlaceEdit*>() == nullptr; },
                   std::chrono::milliseconds(2000));
        return true;
    };

    // No dialog handler is set for these two calls, because neither Escape nor Enter on the
    // unchanged date may ask anything.
    ASSERT_TRUE(edit(QStringLiteral("19990101"), Qt::Key_Escape));
    ASSERT_TRUE(edit(QStringLiteral("20240305"), Qt::Key_Return));
    EXPECT_TRUE(reloaded.empty());
    EXPECT_EQ(list.Model().CellText(studyDate, 1), shown);

    // The scope box starts at its first entry. Cancelling must restore the displayed text as well
    // as leave the file alone, so the cell, the reload list and the stored date are all checked.
    WhenModal([](QDialog* dialog) {
        EXPECT_EQ(DialogBuilder::Find<QComboBox>(dialog, IDC_TAG_EDIT_SCOPE)->currentIndex(), 0);
        DialogBuilder::Find<QAbstractButton>(dialog, IDCANCEL)->click();
    });
    ASSERT_TRUE(edit(QStringLiteral("19990101"), Qt::Key_Return));
    EXPECT_EQ(list.Model().CellText(studyDate, 1), shown);
    EXPECT_TRUE(reloaded.empty());
    EXPECT_EQ(storedDate(), QStringLiteral("20240305"));

    // Accepting with the preselected scope writes the new date and triggers exactly one reload,
    // for this file.
    WhenModal([](QDialog* dialog) { DialogBuilder::Find<QAbstractButton>(dialog, IDOK)->click(); });
    ASSERT_TRUE(edit(QStringLiteral("19990101"), Qt::Key_Return));
    EXPECT_EQ(reloaded, (std::vector<QString>{path}));
    EXPECT_EQ(storedDate(), QStringLiteral("19990101"));
    CPatientListCtrl::SetReloadAllDocuments(nullptr);
}

// A person name is edited as stored: typing into the value keeps every "^"
// between components and "=" between groups of the written value.
TEST_F(ListEditing, PersonNameEditsKeepComponentsAndGroups)
{
    struct Case {
        const char* name;
        const char* stored;
        const char* charset; // Specific Character Set, or null
        QString typed;       // replaces the selection, or follows the value when `append`
        bool append;
        const char* written;
    };
    // The names cover a suffix, a replaced component, two groups in UTF-8 and an empty middle
    // component. For example, "DOE^^MIDDLE" with "S" appended must become "DOE^^MIDDLES", with
    // both carets kept. Take care when changing the text after a \x escape: the escape consumes
    // every following hexadecimal digit, so an appended "A" would be swallowed where "X" is not.
    const Case cases[] = {
        {"append", "EDITED^NAME", nullptr, QStringLiteral("X"), true, "EDITED^NAMEX"},
        {"change a component", "DOE^JOHN^^DR", nullptr, QStringLiteral("DOE^JANE^^DR"), false, "DOE^JANE^^DR"},
        {"groups", "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", "ISO_IR 192", QStringLiteral("X"),
         true, "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8eX"},
        {"empty component", "DOE^^MIDDLE", nullptr, QStringLiteral("S"), true, "DOE^^MIDDLES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pn.dcm"));
        ASSERT_TRUE(WriteDicomFile(path, [&c](DcmDataset& ds) {
            if (c.charset)
                ds.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
            ds.putAndInsertString(DCM_PatientName, c.stored);
        }));
        TestDicomObject* object = Open(path);
        Show(object);
        auto list = EditingList();
        list->show();
        list->SetEditMode(true);
        const int row = RowOf(*list, QStringLiteral("(0010,0010)"));
        ASSERT_GE(row, 0);
        DoubleClick(*list, row, 5);
        DoubleClick(*list, row, 5);
        CInPlaceEdit* editor = Editor(*list);
        ASSERT_NE(editor, nullptr);
        // The editor shows the stored form with its separators. UTF-8 decoding also suits the
        // plain ASCII cases.
        EXPECT_EQ(editor->text(), QString::fromUtf8(c.stored));
        // Moving the cursor to the end without marking clears the initial selection. Without this
        // step "X" would replace the whole name.
        if (c.append)
            editor->end(false);
        Type(editor, c.typed);
        PressKey(editor, Qt::Key_Return);
        // The edits are copied out first, because the list that owns the buffer is destroyed
        // before the file is rewritten.
        const std::vector<DicomTagNode> edits = list->GetTagEdits();
        ASSERT_EQ(edits.size(), 1u);
        list.reset();
        ASSERT_TRUE(ApplyTagEditsToFile(*object, edits).good());
        DcmFileFormat file;
        OFString name;
        ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
        // The array form returns the complete value, so the comparison covers every group and
        // component.
        file.getDataset()->findAndGetOFStringArray(DCM_PatientName, name);
        EXPECT_EQ(std::string(name.c_str()), std::string(c.written));
    }
}

// A patient-information value its VR cannot hold is refused with a message
// before the scope is asked, and no file changes; a valid one is written as
// typed.
TEST_F(ListEditing, PatientFieldValuesAreCheckedBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        ds.putAndInsertString(DCM_PatientAge, "044Y");
        ds.putAndInsertString(DCM_StudyDate, "20240305");
        ds.putAndInsertString(DCM_StudyTime, "101112");
    }));
    // The accepted cases cause a reload, which this test does not examine, so the hook does
    // nothing.
    CPatientListCtrl::SetReloadAllDocuments([](const QString&, const QStringList&) {});
    struct Case {
        const char* label;
        QString typed;
        const DcmTagKey tag;
        bool written;
    };
    // The refused values fail for different reasons: "hello" is no date, 2024 has no 30 February,
    // 25 is no hour, and an age needs three digits and a unit, as in 012Y. 20240229 is accepted
    // because 2024 is a leap year. The rounds share one file, so an accepted value is still there
    // in later rounds.
    const Case cases[] = {
        {"Study Date", QStringLiteral("hello"), DCM_StudyDate, false},
        {"Study Date", QStringLiteral("20240230"), DCM_StudyDate, false},
        {"Study Time", QStringLiteral("25:00"), DCM_StudyTime, false},
        {"Patient Age", QStringLiteral("12"), DCM_PatientAge, false},
        {"Study Date", QStringLiteral("20240229"), DCM_StudyDate, true},
        {"Study Time", QStringLiteral("235900"), DCM_StudyTime, true},
        {"Patient Age", QStringLiteral("012Y"), DCM_PatientAge, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TestDicomObject* object = Open(path);
        Show(object);
        CPatientListCtrl list;
        list.Initialize(nullptr, &document, 0);
        list.InitColumns();
        list.resize(600, 400);
        list.show();
        list.FillList(QString());
        int row = -1;
        for (int i = 0; i < list.Model().rowCount(); ++i)
            if (list.Model().CellText(i, 0) == QString::fromLatin1(c.label))
                row = i;
        ASSERT_GE(row, 0);
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        // Taken anew in each round, since an earlier round may have changed the file.
        const QByteArray bytes = before.readAll();
        before.close();

        QStringList boxes;
        // One handler serves both possible dialogs. The scope box identifies the question, which
        // is accepted. In the other case the label texts are gathered as the message and the
        // dialog is closed.
        WhenModal([&boxes](QDialog* dialog) {
            if (DialogBuilder::Find<QComboBox>(dialog, IDC_TAG_EDIT_SCOPE)) {
                boxes << QStringLiteral("scope");
                DialogBuilder::Find<QAbstractButton>(dialog, IDOK)->click(); // "Image"
                return;
            }
            QStringList texts;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            boxes << texts.join(u' ');
            dialog->reject();
        });
        list.selectionModel()->select(list.model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list.OnCmdMsg(ID_PATIENT_EDIT_VALUE);
        CInPlaceEdit* editor = list.viewport()->findChild<CInPlaceEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        Type(editor, c.typed);
        PressKey(editor, Qt::Key_Return);
        DrainUntil([&] { return list.viewport()->findChild<CInPlaceEdit*>() == nullptr; },
                   std::chrono::milliseconds(2000));
        // Exactly one entry proves the order of the steps: a refused value never reaches the scope
        // question, and a valid one shows no message before it.
        ASSERT_EQ(boxes.size(), 1) << "one box: the error, or the scope question";
        if (c.written)
            EXPECT_EQ(boxes.front(), QStringLiteral("scope"));
        else
            EXPECT_TRUE(boxes.front().contains(c.typed) && boxes.front().contains(QString::fromLatin1(c.label)))
                << boxes.front().toStdString();

        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        // Comparing all bytes also catches a rewrite that leaves this value unchanged but alters
        // something else. The cell must not keep the refused text either.
        if (!c.written) {
            EXPECT_EQ(after.readAll(), bytes) << "the file is byte-identical";
            EXPECT_EQ(list.Model().CellText(row, 1).contains(c.typed), false);
            continue;
        }
        DcmFileFormat file;
        OFString value;
        ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
        file.getDataset()->findAndGetOFStringArray(c.tag, value);
        EXPECT_EQ(QString::fromLatin1(value.c_str()), c.typed);
    }
    CPatientListCtrl::SetReloadAllDocuments(nullptr);
}

// A private tag the dictionary does not know is written with the VR chosen
// for it in "Add tag", not as UN.
TEST_F(ListEditing, AnAddedPrivateTagIsWrittenWithTheChosenVR)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("private.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        // The creator element (0009,0010) reserves the elements 1000 to 10FF of group 0009, so
        // (0009,1001), added below, lies in its block.
        ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "OUR CREATOR");
    }));
    TestDicomObject* object = Open(path);
    Show(object);
    auto list = EditingList();
    list->SetEditMode(true);
    list->AddTag(u"0009", u"1001", DcmVR(EVR_LO), QStringLiteral("PRIVATE VALUE"));
    const std::vector<DicomTagNode> edits = list->GetTagEdits();
    list.reset();
    ASSERT_TRUE(ApplyTagEditsToFile(*object, edits).good());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
    DcmElement* element = nullptr;
    ASSERT_TRUE(file.getDataset()->findAndGetElement(DcmTagKey(0x0009, 0x1001), element).good());
    // The VR is read from the saved file, so this covers the writing and not just the buffer.
    EXPECT_EQ(element->getVR(), EVR_LO);
    OFString value;
    element->getOFStringArray(value);
    EXPECT_EQ(std::string(value.c_str()), "PRIVATE VALUE");
}

// The Length cell of a changed value follows what is typed, and is the length Apply then writes: text in the
// file's own character set, or in UTF-8 where that set cannot hold it; padded to an even length.
TEST_F(ListEditing, LengthFollowsTheTypedValue)
{
    // The lengths count encoded bytes, rounded up to even. "ABC" takes 3, so 4. The Latin-1 name
    // has 11 letters and separators at one byte each, so 12, where UTF-8 would need 13 and give
    // 14. In the last case two letters take two bytes each and "R" one, so 5 becomes 6.
    const struct {
        const char* what;
        const char* charset; // Specific Character Set of the file; none when null
        DcmTagKey tag;
        const char* stored;
        QString typed;
        const char* length;
    } cases[] = {
        {"odd text is padded", nullptr, DCM_StudyDescription, "HEAD", QStringLiteral("ABC"), "4"},
        {"longer number string", nullptr, DCM_InstanceNumber, "1", QStringLiteral("12345"), "6"},
        {"Latin-1 file keeps one byte a letter", "ISO_IR 100", DCM_PatientName, "DOE^JANE",
         QStringLiteral("M\u00dcLLER^J\u00d6RG"), "12"},
        {"ASCII file switches to UTF-8", nullptr, DCM_PatientName, "DOE^JANE", QStringLiteral("\u00c6R\u00d8"), "6"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("length.dcm"));
        ASSERT_TRUE(WriteDicomFile(path, [&c](DcmDataset& ds) {
            if (c.charset)
                ds.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
            ds.putAndInsertString(c.tag, c.stored);
        }));
        TestDicomObject* object = Open(path);
        Show(object);
        auto list = EditingList();
        list->show();
        list->SetEditMode(true);
        // The rows show tags with upper-case hexadecimal digits, so the text is converted before
        // the exact lookup.
        const QString tagText = QString::fromStdString(c.tag.toString().c_str()).toUpper();
        const int row = RowOf(*list, tagText);
        ASSERT_GE(row, 0) << c.what;
        DoubleClick(*list, row, 5);
        CInPlaceEdit* editor = Editor(*list);
        ASSERT_NE(editor, nullptr) << c.what;
        Type(editor, c.typed);
        EXPECT_EQ(list->Model().CellText(row, 5), c.typed) << c.what;
        // Read before Enter is pressed, which shows that the length follows the typing. The copy
        // is also needed for the last check, when the list no longer exists.
        const QString shown = list->Model().CellText(row, 4);
        EXPECT_EQ(shown, QString::fromLatin1(c.length)) << c.what;
        PressKey(editor, Qt::Key_Return);
        const std::vector<DicomTagNode> edits = list->GetTagEdits();
        list.reset();
        ASSERT_TRUE(ApplyTagEditsToFile(*object, edits).good()) << c.what;
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
        DcmElement* element = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetElement(c.tag, element).good()) << c.what;
        // Compares the displayed number with the length of the element's value in the saved file,
        // so the expected figure and the actual result must both agree with the cell.
        EXPECT_EQ(shown, QString::number(element->getLength(EXS_LittleEndianImplicit, EET_UndefinedLength))) << c.what;
    }
}
