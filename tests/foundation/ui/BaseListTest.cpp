/*
 * Exercises how CBaseList exports, copies and enables its commands, using small in-memory models.
 * Cell text passes through ExportField into the text of the whole file, which WriteExportFile puts
 * on disk; ExportToFile asks for the path first. The tests replace that question with a callback
 * held in static state, so a test that sets one clears it before it ends. Key presses are sent
 * straight to the list, and the copied text is read back from the application clipboard.
 */
#include "foundation/ui/BaseList.h"
#include "resources/ResourceIds.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A list over rows of text cells, as the derived lists fill it.
struct ListFixture {
    explicit ListFixture(const std::vector<QStringList>& rows, int columns = 3)
    {
        // Set explicitly so that a fixture without rows still has its columns.
        model.setColumnCount(columns);
        for (const QStringList& cells : rows) {
            QList<QStandardItem*> items;
            for (const QString& cell : cells)
                items.append(new QStandardItem(cell));
            // The model takes ownership of the items here, so nothing else deletes them.
            model.appendRow(items);
        }
        list.setModel(&model);
    }
    // Declared before the list because setModel does not take ownership: members are destroyed in
    // reverse order, so the list goes while its model still exists.
    QStandardItemModel model;
    CBaseList list;
};

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened from passing as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(BaseListExport, FieldsKeepTheirTextAndCannotRunAsFormulas)
{
    // CSV guards a leading =, +, - or @ with an apostrophe, then doubles inner quotes and wraps
    // fields holding a comma, quote or line break. Text export has no quoting, so it drops tabs
    // and turns CR and LF into one blank apiece, which is why "\r\n" becomes two.
    struct Case {
        const char* cell;
        int kind;
        const char* field;
    } cases[] = {
        {"Smith, J", CBaseList::ExportCsv, "\"Smith, J\""},
        {"Smith, J", CBaseList::ExportText, "Smith, J"},
        {"a\tb", CBaseList::ExportText, "ab"},
        {"a\tb", CBaseList::ExportCsv, "a\tb"},
        {"say \"hi\"", CBaseList::ExportCsv, "\"say \"\"hi\"\"\""},
        {"two\nlines", CBaseList::ExportCsv, "\"two\nlines\""},
        {"two\r\nlines", CBaseList::ExportText, "two  lines"},
        {"=HYPERLINK(\"x\")", CBaseList::ExportCsv, "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", CBaseList::ExportCsv, "'+1"},
        {"-2", CBaseList::ExportCsv, "'-2"},
        {"@SUM(A1)", CBaseList::ExportCsv, "'@SUM(A1)"},
        {"=1+1", CBaseList::ExportText, "=1+1"},
        {"", CBaseList::ExportCsv, ""},
        {"Müller^Jörg", CBaseList::ExportCsv, "Müller^Jörg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBaseList::ExportField(QString::fromUtf8(c.cell), c.kind), QString::fromUtf8(c.field))
            << c.cell << " kind " << c.kind;
}

TEST(BaseListExport, RowsInShownOrderWithoutHeaderOrTrailingLineEnd)
{
    ListFixture f({{"b", "", "Smith, J"}, {"a", "x", ""}});
    f.model.setHorizontalHeaderLabels({"Name", "Id", "Doctor"});
    f.list.SortBy(0, Qt::AscendingOrder);
    // An empty last cell still gets its separator, so the rows keep the same number of fields.
    EXPECT_EQ(f.list.ExportFileText(CBaseList::ExportCsv), QStringLiteral("a,x,\r\nb,,\"Smith, J\""));
    EXPECT_EQ(f.list.ExportFileText(CBaseList::ExportText), QStringLiteral("a\tx\t\r\nb\t\tSmith, J"));

    ListFixture one({{"only", "row", "here"}});
    EXPECT_EQ(one.list.ExportFileText(CBaseList::ExportText), QStringLiteral("only\trow\there"));
}

TEST(BaseListExport, WritesUtf8AndReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list_export.csv");
    {
        // The inner block closes the file, and so flushes it, before the export opens the same
        // path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("a much longer earlier content that must not survive");
    }
    ListFixture f({{"Jörg", "1", "=2"}});
    QString error;
    ASSERT_TRUE(f.list.WriteExportFile(CBaseList::ExportCsv, path, &error)) << error.toStdString();
    // Comparing bytes shows that ö is stored as the two UTF-8 bytes C3 B6 and that no byte order
    // mark comes first.
    EXPECT_EQ(ReadAll(path), QByteArray("J\xc3\xb6rg,1,'=2"));
}

TEST(BaseListExport, UnwritableFileIsReportedWithItsPathAndNothingElse)
{
    QTemporaryDir dir;
    // The parent folders do not exist, so opening the file for writing has to fail.
    const QString path = dir.filePath("missing/folder/list_export.txt");
    ListFixture f({{"a", "b", "c"}});
    // The callback receives the suggested name, replaces it through the reference and returns true
    // for an accepted dialog.
    CBaseList::SetSaveDialog([&](QWidget*, QString& chosen) {
        EXPECT_EQ(chosen, QStringLiteral("list_export.txt"));
        chosen = path;
        return true;
    });
    QString shownMessage;
    // Armed before the export, because the error box opens inside ExportToFile and must be closed
    // from there.
    WhenModal([&](QDialog* d) {
        for (QLabel* label : d->findChildren<QLabel*>())
            shownMessage += label->text() + QLatin1Char('\n');
        d->reject();
    });
    f.list.ExportToFile(CBaseList::ExportText);
    // The callback refers to locals of this test, so it must not stay installed after they are
    // gone.
    CBaseList::SetSaveDialog({});
    EXPECT_TRUE(shownMessage.contains(path)) << shownMessage.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(BaseListExport, CancelledDialogAndEmptyListWriteNothing)
{
    int asked = 0;
    CBaseList::SetSaveDialog([&](QWidget*, QString&) {
        ++asked;
        return false;
    });
    ListFixture empty({});
    empty.list.ExportToFile(CBaseList::ExportCsv);
    // An empty list returns before the save dialog is reached.
    EXPECT_EQ(asked, 0);
    ListFixture f({{"a", "b", "c"}});
    f.list.ExportToFile(CBaseList::ExportCsv);
    EXPECT_EQ(asked, 1);
    CBaseList::SetSaveDialog({});
}

TEST(BaseListCommands, EnablingFollowsRowsAndSelection)
{
    ListFixture empty({});
    ListFixture f({{"a", "b", "c"}, {"d", "e", "f"}});
    // OnUpdateCmdUI must report the command as handled; otherwise the enabled state read
    // afterwards would say nothing about the list.
    const auto enabled = [](CBaseList& list, int id) {
        CCommandUI ui(id);
        EXPECT_TRUE(list.OnUpdateCmdUI(ui));
        return ui.Enabled();
    };
    EXPECT_FALSE(enabled(empty.list, ID_EXPORT_LIST_TEXT));
    EXPECT_FALSE(enabled(empty.list, ID_EXPORT_LIST_CSV));
    EXPECT_TRUE(enabled(f.list, ID_EXPORT_LIST_CSV));
    EXPECT_FALSE(enabled(f.list, ID_COPY_SELECTED_TO_CLIPBOARD));
    // The Rows flag widens the one index to its whole row.
    f.list.selectionModel()->select(f.model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(enabled(f.list, ID_COPY_SELECTED_TO_CLIPBOARD));
}

TEST(BaseListKeys, CtrlASelectsEveryRowAndCtrlCCopiesThemInShownOrder)
{
    ListFixture f({{"b", "2", "x"}, {"a", "1", "y"}});
    f.list.SortBy(0, Qt::AscendingOrder);
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(&f.list, &selectAll);
    // selectedRows counts only rows selected in all their columns.
    EXPECT_EQ(f.list.selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(f.list.SelectedRowsText(), QStringLiteral("a\t1\ty\r\nb\t2\tx"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&f.list, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\t1\ty\r\nb\t2\tx"));

    ListFixture empty({});
    // sendEvent does not take ownership, so the same stack event can be sent again.
    QApplication::sendEvent(&empty.list, &selectAll);
    EXPECT_FALSE(empty.list.HasSelection());
}
