/*
 * Tests the database windows by driving real widgets against a small database freshly built for
 * each test that needs one. A fixture fills it and installs callbacks in the process-wide UI host,
 * through which the windows reach the database and hand over paths to open. The tests send keys
 * and clicks, answer modal dialogs from handlers armed beforehand, and then check both what the
 * lists show and what the database holds. Since the host is shared, the fixture must be created
 * before the windows and outlive them, which declaring it first in each test ensures.
 */
#include "database/ui/DatabaseDialogs.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "database/ui/StudyStatusManagerDlg.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <system_error>

namespace {

// A database of three studies behind the windows, each window asking for it anew.
struct DatabaseFixture {
    // Must stay declared above the database member: members initialise in declaration order, and
    // the database path is built from this folder.
    QString folder = FreshFolder();
    std::shared_ptr<CQVDatabase> db = std::make_shared<CQVDatabase>(folder + QStringLiteral("/Clinic.qvdb"));
    // The host callbacks write here, so a test sees which paths a window asked to open or add, and
    // whether in a new window.
    QStringList opened;
    bool openedInNewWindow = false;
    QStringList added;

    // Builds three studies, each with a CT and an MR series of two images, so four files a study
    // and twelve in all. The checks are EXPECT rather than ASSERT because a fatal assertion
    // returns from its function, which a constructor does not allow.
    DatabaseFixture()
    {
        EXPECT_TRUE(db->InitDatabase());
        const char* names[] = {"Smith^Anna", "Jones^Bob", "Brown^Carl"};
        int n = 0;
        for (const char* name : names) {
            CQVDatabase::ImportStudy study = MakeStudy(folder, QStringLiteral("1.%1").arg(n), {"CT", "MR"}, 2);
            study.patientName = QString::fromLatin1(name);
            // Gives the IDs 10, 8 and 7, whose order as numbers differs from their order as text.
            study.patientID = QStringLiteral("%1").arg(n == 0 ? 10 : 9 - n);
            EXPECT_EQ(db->AddStudy(study, n != 1), ISQLiteDB::kOk); // the second study is linked
            ++n;
        }
        DatabaseUiHost& host = GetDatabaseUiHost();
        // The callbacks capture this fixture by pointer, so they must not stay in the host after
        // it is gone; the destructor replaces them.
        host.currentDatabase = [this] { return db; };
        host.openFiles = [this](const QStringList& paths, bool newWindow) {
            opened = paths;
            openedInNewWindow = newWindow;
        };
        host.addToActiveDocument = [this](const QStringList& paths) {
            added = paths;
            return true;
        };
    }
    // Puts an empty host back, dropping the callbacks that point into this object, so the next
    // test starts without them. A view declared after the fixture is destroyed before this runs.
    ~DatabaseFixture() { GetDatabaseUiHost() = DatabaseUiHost(); }

    // Exactly `count` status types, named S1.., colours 0x0000001..
    void MakeStatusTypes(int count)
    {
        // Types already in the database go first, so that the position of a type in the list
        // matches the number in its name.
        for (const auto& type : db->GetStatusTypes())
            db->DeleteStatusType(type.id);
        // Places count from 0 and colours are multiples of 0x102030: the first type, S1, gets
        // place 0 and 0x102030, the fourth, S4, gets place 3 and 0x4080C0. None is black, and each
        // differs from the others.
        for (int i = 0; i < count; ++i)
            db->AddStatusType(QStringLiteral("S%1").arg(i + 1), uint32_t(0x102030 * (i + 1)), i);
    }
};

// Finds a row by the exact text of its first cell, the patient name, and answers -1 if there is
// none. The comparison is case-sensitive, which the refill test relies on to tell "Smith^Anna"
// from "SMITH^ANNA".
int RowOfName(CBaseDatabaseList& list, const QString& name)
{
    for (int row = 0; row < list.RowModel()->rowCount(); ++row)
        if (list.RowModel()->RowAt(row).cells.value(0) == name)
            return row;
    return -1;
}

// Delivers the key press directly to the widget, without needing focus or an event loop. The
// handler has finished when this returns, so results can be checked on the next line; if the
// handler opens a modal dialog, this blocks until the dialog closes.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

// The descriptors this process holds open on the file: one per connection to a database.
int DescriptorsOpenOn(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The links under /proc/self/fd name resolved paths, so the path is resolved too; a symbolic
    // link in the temporary folder would otherwise keep every comparison from matching.
    const fs::path file = fs::canonical(fs::path(path.toStdString()), error);
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
        // A descriptor may close between being listed and being read. The error code keeps that
        // from throwing, and has its own variable so that it does not mix with the iterator's.
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == file)
            ++count;
    }
    return count;
}

} // namespace

TEST(DatabaseLists, CellsCompareByTheirColumnKind)
{
    // The same pair can sort either way by kind: 9 is below 10 as an integer but above it as text,
    // where '9' is compared with '1'. Blank dates come before real ones. Date ignores the time of
    // day, so 23:00 and 9:00 on one day are equal, while DateTime tells them apart.
    struct Case {
        const char* a;
        const char* b;
        CellOrder order;
        int sign;
    } cases[] = {
        {"9", "10", CellOrder::Integer, -1},
        {"9", "10", CellOrder::Text, 1},
        {"smith", "SMITH", CellOrder::Text, 0},
        {"7-March-2019", "1-April-2019", CellOrder::Date, -1},
        {"", "1-January-1900", CellOrder::Date, -1},
        {" ", "2-May-2024 9:00:00", CellOrder::Date, -1},
        {"2-May-2024 23:00:00", "2-May-2024 9:00:00", CellOrder::Date, 0},
        {"9:05:07", "10:00:00", CellOrder::Time, -1},
        {"900 B", "2 KB", CellOrder::Size, -1},
        {"1.2e+02", "12", CellOrder::Number, 1},
        {"2", "10", CellOrder::Number, -1},
        {"2-May-2024 23:00:00", "2-May-2024 9:00:00", CellOrder::DateTime, 1},
    };
    for (const Case& c : cases) {
        const int answer = CDatabaseRowModel::CompareCells(QString::fromLatin1(c.a), QString::fromLatin1(c.b), c.order);
        // Only the sign of the answer counts, so it is reduced to -1, 0 or 1 before comparing;
        // CompareCells may return any magnitude.
        EXPECT_EQ((answer > 0) - (answer < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(DatabaseLists, RefillKeepsSelectionAndShowsOnlyRealChanges)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.resize(1200, 800);
    view.RefreshStudies();
    CResponseStudyListDatabase& list = *view.StudyList();
    ASSERT_EQ(list.RowModel()->rowCount(), 3);
    // The first fill sorts by patient name.
    EXPECT_EQ(list.RowModel()->RowAt(0).cells[0], QStringLiteral("Brown^Carl"));
    list.SelectOnly(RowOfName(list, QStringLiteral("Smith^Anna")));
    // The id, not the row number, identifies the selected study through the refill, since rows can
    // move.
    const int64_t selected = list.SelectedIds().front();

    // The rows are changed straight through the connection, behind the view's back, so the list
    // can learn of them only from the refresh below. One change is of case alone, the other alters
    // a letter.
    f.db->GetConnection()->Execute(
        QStringLiteral("UPDATE studies SET patientName = 'SMITH^ANNA' WHERE id = %1").arg(selected), {});
    f.db->GetConnection()->Execute(
        QStringLiteral("UPDATE studies SET patientName = 'Jonas^Bob' WHERE patientName = 'Jones^Bob'"), {});
    view.RefreshStudies();
    // Finding the old spelling proves that the cell was left alone, because the lookup is
    // case-sensitive.
    EXPECT_GE(RowOfName(list, QStringLiteral("Smith^Anna")), 0) << "a change of case alone is not shown";
    EXPECT_GE(RowOfName(list, QStringLiteral("Jonas^Bob")), 0);
    ASSERT_EQ(list.SelectedIds().size(), 1u);
    EXPECT_EQ(list.SelectedIds().front(), selected);

    // A search narrows the rows; clearing it brings them back, sorted.
    view.findChild<QLineEdit*>()->setText(QStringLiteral("jonas"));
    // The filter takes effect as the text is set, without a refresh, and "jonas" finds "Jonas^Bob"
    // whatever the case.
    EXPECT_EQ(list.RowModel()->rowCount(), 1);
    view.findChild<QLineEdit*>()->clear();
    EXPECT_EQ(list.RowModel()->rowCount(), 3);
    EXPECT_EQ(list.RowModel()->RowAt(0).cells[0], QStringLiteral("Brown^Carl"));
}

TEST(DatabaseLists, AltDigitsSetAndClearStatusesWithinTheLoadedTypes)
{
    DatabaseFixture f;
    // With four types, Alt+1 to Alt+4 each have a type to set and Alt+5 is the first digit without
    // one.
    f.MakeStatusTypes(4);
    CDatabaseView view;
    view.RefreshStudies();
    CResponseStudyListDatabase& list = *view.StudyList();
    list.SelectOnly(0);
    const int64_t id = list.SelectedIds().front();
    const auto types = f.db->GetStatusTypes();
    for (int digit = 1; digit <= 4; ++digit) {
        // Qt's digit key codes are consecutive, so adding the digit to Key_0 gives its key. Digit
        // 1 sets the type at index 0.
        SendKey(&list, Qt::Key_0 + digit, Qt::AltModifier);
        EXPECT_EQ(f.db->GetStudy(id).statusId, types[size_t(digit - 1)].id) << digit;
    }
    // The row is looked up again by id, so the check does not depend on the study keeping its
    // place. Column 10 shows the name of the status.
    const int row = list.RowModel()->RowOf(id);
    EXPECT_EQ(list.RowModel()->RowAt(row).cells[10], QStringLiteral("S4"));
    EXPECT_TRUE(list.RowModel()->RowAt(row).background.isValid()) << "the row takes its status colour";
    SendKey(&list, Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(f.db->GetStudy(id).statusId, types[3].id) << "Alt+5 is not taken with four types";
    SendKey(&list, Qt::Key_0, Qt::AltModifier);
    // Status id 0 means that the study has no status, and the row loses its colour with it.
    EXPECT_EQ(f.db->GetStudy(id).statusId, 0);
    EXPECT_FALSE(list.RowModel()->RowAt(list.RowModel()->RowOf(id)).background.isValid());
}

TEST(DatabaseLists, EnterOpensInThreeWaysAndStampsTheStudy)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.RefreshStudies();
    CResponseStudyListDatabase& list = *view.StudyList();
    list.SelectOnly(0);
    const int64_t id = list.SelectedIds().front();
    SendKey(&list, Qt::Key_Return, Qt::NoModifier);
    // Two series of two images make four paths for the one selected study.
    EXPECT_EQ(f.opened.size(), 4);
    EXPECT_FALSE(f.openedInNewWindow);
    EXPECT_NE(f.db->GetStudy(id).timeDateOpened, 0);
    // Column 17 shows when the study was opened. It is trimmed so that a cell holding only blanks
    // would still count as empty.
    EXPECT_NE(list.RowModel()->RowAt(0).cells[17].trimmed(), QString());
    SendKey(&list, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.openedInNewWindow);
    // The keypad's Enter is a different key code from Return and carries KeypadModifier, so the
    // list has to accept both keys and look past that modifier. Shift alone adds to the active
    // document, which fills the other list of paths.
    SendKey(&list, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(f.added.size(), 4);
}

TEST(DatabaseLists, DeleteAsksAndKeepsLinkedFiles)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.RefreshStudies();
    CResponseStudyListDatabase& list = *view.StudyList();
    // This is the study the fixture added as a link, so its files lie outside the database's own
    // storage and must survive the deletion.
    list.SelectOnly(RowOfName(list, QStringLiteral("Jones^Bob")));
    // The paths are read now because the database can no longer supply them once the study is
    // deleted.
    const std::vector<QString> linked = f.db->GetStudiesFilePaths(list.SelectedIds());
    QString question;
    // The handler has to be armed before the key is sent: the question runs its own modal loop,
    // and SendKey does not return until something closes it.
    WhenModal([&](QDialog* d) {
        question = DialogBuilder::Find<QLabel>(d, IDC_MSG_TEXT)->text();
        d->reject();
    });
    SendKey(&list, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(question, QStringLiteral("Do you want to delete selected studies?"));
    EXPECT_EQ(Count(*f.db, "studies"), 3) << "declined";

    WhenModal([](QDialog* d) { DialogBuilder::Find<QAbstractButton>(d, IDOK)->click(); });
    SendKey(&list, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(Count(*f.db, "studies"), 2);
    EXPECT_EQ(list.RowModel()->rowCount(), 2);
    for (const QString& path : linked)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST(DatabaseView, UncheckingAllModalitiesUnchecksEveryBoxAndFiltersNothing)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.RefreshStudies();
    auto* all = DialogBuilder::Find<QCheckBox>(&view, IDC_DB_ALL_MODALITIES);
    ASSERT_TRUE(all->isChecked());
    all->click();
    int checked = 0;
    // The twenty modality boxes have consecutive ids starting at CR. Each checked box adds 1 to
    // the sum.
    for (int id = IDC_DB_MODALITY_CR; id < IDC_DB_MODALITY_CR + 20; ++id)
        checked += DialogBuilder::Find<QCheckBox>(&view, id)->isChecked();
    EXPECT_EQ(checked, 0);
    // No box checked means no filter, not an empty list, so all three studies stay.
    EXPECT_EQ(view.StudyList()->RowModel()->rowCount(), 3);
    // One box narrows to its modality; checking all twenty checks "All modalities".
    DialogBuilder::Find<QCheckBox>(&view, IDC_DB_MODALITY_US)->click();
    // The studies hold only CT and MR, so asking for US alone leaves none.
    EXPECT_EQ(view.StudyList()->RowModel()->rowCount(), 0);
    // US is already checked, and another click would uncheck it, so the loop skips it.
    for (int id = IDC_DB_MODALITY_CR; id < IDC_DB_MODALITY_CR + 20; ++id)
        if (id != IDC_DB_MODALITY_US)
            DialogBuilder::Find<QCheckBox>(&view, id)->click();
    EXPECT_TRUE(all->isChecked());
    EXPECT_EQ(view.StudyList()->RowModel()->rowCount(), 3);
}

// A day on or before 1 January 1970, alone or as an end of a range, lists
// the studies of its days and no others; "All date" lists every study, the
// one without a date too.
TEST(DatabaseView, DaysOnAndBefore1970ListOnlyTheirStudies)
{
    DatabaseFixture f;
    // The times sit close to midnight on purpose: Dec31 is one second before the day ends and
    // Jan02 one second after it starts, so a slightly misplaced day limit would list them under
    // the wrong day. Y2024 has a date but no time, and Undated has neither.
    const struct {
        const char* name;
        const char* date;
        const char* time;
    } made[] = {
        {"Dec30", "19691230", "120000"}, {"Dec31", "19691231", "235959"},
        {"Jan01", "19700101", "103000"}, {"Jan02", "19700102", "000001"},
        {"Y2024", "20240515", ""},       {"Y2026", "20260101", "080000"},
        {"Y9999", "99991231", "235959"}, {"Undated", "", ""},
    };
    int n = 0;
    for (const auto& m : made) {
        // The "2." prefix keeps these studies apart from the fixture's, which use "1.".
        CQVDatabase::ImportStudy study = MakeStudy(f.folder, QStringLiteral("2.%1").arg(n++), {"CT"}, 1);
        study.patientName = QString::fromLatin1(m.name);
        study.date = QString::fromLatin1(m.date);
        study.time = QString::fromLatin1(m.time);
        study.series[0].date = study.date;
        ASSERT_EQ(f.db->AddStudy(study, false), ISQLiteDB::kOk);
    }
    // The fixture's three studies are of 2 January 2024.
    const QStringList fixture{QStringLiteral("Smith^Anna"), QStringLiteral("Jones^Bob"), QStringLiteral("Brown^Carl")};
    CDatabaseView view;
    auto* first = DialogBuilder::Find<QDateEdit>(&view, IDC_DB_FIRST_DATE);
    auto* second = DialogBuilder::Find<QDateEdit>(&view, IDC_DB_SECOND_DATE);
    ASSERT_TRUE(first && second);
    // Sorts the names before joining them, so the comparison does not depend on the order of the
    // list. An empty list gives an empty string.
    const auto listed = [&view] {
        QStringList names;
        for (int row = 0; row < view.StudyList()->RowModel()->rowCount(); ++row)
            names << view.StudyList()->RowModel()->RowAt(row).cells.value(0);
        names.sort();
        return names.join(QStringLiteral(" | ")).toStdString();
    };
    enum Choice { All, Custom, Range };
    // An invalid date means that the case leaves that date control alone. An empty expected text
    // means no study at all, while a null one means every study, eleven in all. Both ends of a
    // range are included: 31 December 1969 to 15 May 2024 lists Dec31 and Y2024, but neither Dec30
    // nor Y2026.
    const struct {
        Choice choice;
        QDate from, to;
        const char* expected;
    } cases[] = {
        {Custom, QDate(1970, 1, 1), {}, "Jan01"},
        {Custom, QDate(1969, 12, 31), {}, "Dec31"},
        {Custom, QDate(1969, 12, 30), {}, "Dec30"},
        {Custom, QDate(1969, 6, 1), {}, ""},
        {Custom, QDate(1970, 1, 2), {}, "Jan02"},
        {Range, QDate(1969, 12, 30), QDate(1970, 1, 1), "Dec30 | Dec31 | Jan01"},
        {Range, QDate(1969, 12, 31), QDate(2024, 5, 15),
         "Brown^Carl | Dec31 | Jan01 | Jan02 | Jones^Bob | Smith^Anna | Y2024"},
        {Range, QDate(1900, 1, 1), QDate(1969, 12, 29), ""},
        {Custom, QDate(2026, 1, 1), {}, "Y2026"},
        {All, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + " " + c.to.toString(Qt::ISODate).toStdString());
        const int button = c.choice == All      ? IDC_DB_DATE_ALL_DATE
                           : c.choice == Custom ? IDC_DB_DATE_CUSTOM_DATE
                                                : IDC_DB_DATE_DATE_RANGE;
        DialogBuilder::Find<QAbstractButton>(&view, button)->click();
        // A control that is not set keeps the date of an earlier case. The "All date" case comes
        // last, so it also shows that leftover dates do not filter once that choice is made.
        if (c.from.isValid())
            first->setDate(c.from);
        if (c.to.isValid())
            second->setDate(c.to);
        view.RefreshStudies();
        if (c.expected) {
            EXPECT_EQ(listed(), c.expected);
        } else {
            // Built from the same table that filled the database and sorted the same way as the
            // listed names, so a study added to the table is expected here without further edits.
            QStringList every = fixture;
            for (const auto& m : made)
                every << QString::fromLatin1(m.name);
            every.sort();
            EXPECT_EQ(listed(), every.join(QStringLiteral(" | ")).toStdString());
        }
    }
}

TEST(DatabaseView, ChoosingStudiesAndSeriesFillsTheSeriesOfTheFirstSelectedStudy)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.resize(1200, 800);
    view.RefreshStudies();
    view.StudyList()->SelectOnly(0);
    // Selecting a study does not fill the series list while that list is out of use; the click
    // below has to fill it for the study already selected.
    EXPECT_EQ(view.SeriesList()->RowModel()->rowCount(), 0) << "no series query in the studies-only view";
    DialogBuilder::Find<QAbstractButton>(&view, IDC_DB_VIEW_IMAGES)->click();
    // One series for CT and one for MR. The first is selected in turn, which fills the image list
    // with its two images.
    EXPECT_EQ(view.SeriesList()->RowModel()->rowCount(), 2);
    EXPECT_EQ(view.SeriesList()->SelectedIds().size(), 1u);
    EXPECT_EQ(view.ImageList()->RowModel()->rowCount(), 2);
    EXPECT_EQ(view.ImageList()->SelectedIds().size(), 1u);
    view.UpdateStatusText();
    // The first 52 characters end with the word "Size", leaving out the figure that follows it.
    EXPECT_EQ(view.StatusText().left(52), QStringLiteral("Local database: Clinic, Studies: 3, Images: 12, Size"));
}

// A view shown while a listening window files what it receives reads the database again after every change, off the
// UI thread: those reads share one task and its connection to the database, rather than each having a thread and
// an open file of its own until the exit.
TEST(DatabaseView, ReadsAfterChangesShareOneConnection)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.resize(1200, 800);
    view.show();
    // Showing the view is enough to fill the list; no refresh is called here.
    ASSERT_EQ(view.StudyList()->RowModel()->rowCount(), 3);
    int descriptors = -1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(f.db->AddStudy(MakeStudy(f.folder, QStringLiteral("2.%1").arg(i), {"CT"}, 1), false), ISQLiteDB::kOk);
        CDatabaseView::NotifyDatabaseChanged();
        // The timer's handler is called directly instead of waiting for it to fire. The read it
        // starts finishes on another thread, so the row count is awaited rather than checked at
        // once.
        view.OnTimer();
        ASSERT_TRUE(SpinUntil([&] { return view.StudyList()->RowModel()->rowCount() == 4 + i; }));
        // The baseline is taken after the first background read, when the connection used for
        // reading is already open. Three more changes follow, and a connection opened for each
        // would raise the count.
        if (i == 0)
            descriptors = DescriptorsOpenOn(f.db->GetPath());
    }
    EXPECT_EQ(DescriptorsOpenOn(f.db->GetPath()), descriptors);
}

// With places 0 and 2 left, a place taken from the number of types would be 2 and collide with S3,
// and swapping two equal places moves nothing. The new type must land after S3, in row 2, and one
// move up must put it in row 1, between S1 and S3.
TEST(StudyStatusManager, AddNewAfterADeletionGetsAPlaceOfItsOwnSoMovesWork)
{
    DatabaseFixture f;
    f.MakeStatusTypes(3);
    f.db->DeleteStatusType(f.db->GetStatusTypes()[1].id); // places 0 and 2 remain
    CStudyStatusManagerDlg dialog;
    WhenModal([&](QDialog* d) {
        auto* manager = static_cast<CStudyStatusManagerDlg*>(d);
        // The blanks around the name are there to be trimmed: the stored name is checked below as
        // "New".
        manager->findChild<QLineEdit*>()->setText(QStringLiteral("  New  "));
        DialogBuilder::Find<QAbstractButton>(d, IDC_STATUS_ADD)->click();
        EXPECT_EQ(manager->SelectedRow(), 2);
        DialogBuilder::Find<QAbstractButton>(d, IDC_STATUS_MOVE_UP)->click();
        EXPECT_EQ(manager->SelectedRow(), 1);
        d->accept();
    });
    dialog.DoModal();
    // The types are read back from the database rather than from the dialog, so the order checked
    // is the stored one.
    const auto types = f.db->GetStatusTypes();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].name, QStringLiteral("S1"));
    EXPECT_EQ(types[1].name, QStringLiteral("New"));
    EXPECT_EQ(types[2].name, QStringLiteral("S3"));
}

TEST(StudyStatusManager, BlankNamesAreRefused)
{
    DatabaseFixture f;
    // The number of types a new database starts with is not assumed; only that it stays the same.
    const size_t before = f.db->GetStatusTypes().size();
    CStudyStatusManagerDlg dialog;
    QString warning;
    WhenModal([&](QDialog* d) {
        d->findChild<QLineEdit*>()->setText(QStringLiteral("   "));
        // Armed before the click because the warning opens inside it, and the click does not
        // return until the box is closed.
        WhenModal([&](QDialog* box) {
            warning = static_cast<QMessageBox*>(box)->text();
            box->accept();
            // Once the warning is gone the manager is the modal dialog again, and this last
            // handler closes it so that DoModal can return.
            WhenModal([](QDialog* manager) { manager->accept(); });
        });
        DialogBuilder::Find<QAbstractButton>(d, IDC_STATUS_ADD)->click();
    });
    dialog.DoModal();
    EXPECT_EQ(warning, QStringLiteral("Please enter a status name."));
    EXPECT_EQ(f.db->GetStatusTypes().size(), before);
}

TEST(DatabaseDialogs, ChoicesAnswerTheirButtonsAndEscapeCancels)
{
    // Each case opens a dialog of its own, since a dialog closes on the first answer. The ids of
    // the buttons come back unchanged as the result, and Escape gives IDCANCEL.
    struct Case {
        std::function<int()> run;
        int button; // 0: Escape
        int result;
    } cases[] = {
        {[] { return AskImportChoice(nullptr); }, 0, IDCANCEL},
        {[] { return AskImportChoice(nullptr); }, IDC_ADD_LINKS, IDC_ADD_LINKS},
        {[] { return AskImportChoice(nullptr); }, IDOK, IDOK},
        {[] { return CQVRemoveFileDlg().DoModal(); }, 0, IDCANCEL},
        {[] { return CQVRemoveFileDlg().DoModal(); }, IDC_DELETE_FILES, IDC_DELETE_FILES},
        {[] { return CQVRemoveFileDlg().DoModal(); }, IDOK, IDOK},
    };
    for (const Case& c : cases) {
        // Capturing the case by reference is sound because the run below blocks until the dialog
        // has closed, within the same pass of the loop.
        WhenModal([&c](QDialog* d) {
            if (c.button == 0)
                PressKey(d, Qt::Key_Escape);
            else
                DialogBuilder::Find<QAbstractButton>(d, c.button)->click();
        });
        EXPECT_EQ(c.run(), c.result) << c.button;
    }
}

TEST(DatabaseDialogs, InformationCountsLinkedFilesOnlyInTheTotal)
{
    DatabaseFixture f;
    const QString text = CDatabaseInfoDlg::InfoText(*f.db);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Database name: Clinic\r\n\r\nDatabase path: "))) << text.toStdString();
    // Three studies of two series make six series, and two images in each make twelve images, one
    // file apiece.
    EXPECT_TRUE(text.contains(QStringLiteral("Number of studies:  3\r\nNumber of series:  6\r\n"
                                             "Number of images(with frames):  12\r\nNumber of files:  12\r\n\r\n")))
        << text.toStdString();
    // Eight copied files of 100 and 101 bytes lie in the storage folder; four are linked.
    EXPECT_TRUE(text.contains(QStringLiteral("Database folder size:  804 B\r\n"))) << text.toStdString();
    // Half of the twelve files have 100 bytes and half 101, so they total 1206 bytes, shown as 1.2
    // KB. The eight copied ones alone make 4 x 100 + 4 x 101 = 804.
    EXPECT_TRUE(text.contains(QStringLiteral("Total file size (linked and copied):  1.2 KB\r\n")))
        << text.toStdString();
}

// The filter band lays out by its content at any width the tab is given
// between docked panes: every date, modality and view choice shows its whole
// text, no control runs past the right edge or into another (the Export
// button was under the tags pane), the lists start below the band, and no
// list column is narrower than its title.
TEST(DatabaseWindow, FilterBandFitsItsTextsAndTheWidth)
{
    DatabaseFixture f;
    CDatabaseView view;
    view.show();
    // One view is resized from wide to narrow, so the band has to lay itself out again at each
    // width, not just when first shown.
    for (int width : {1100, 820, 660}) {
        SCOPED_TRACE(width);
        view.resize(width, 700);
        // Lets pending layout and resize events run before any geometry is read.
        QCoreApplication::processEvents();
        const QWidget* search = DialogBuilder::FindControl(&view, IDC_DB_SEARCH);
        ASSERT_TRUE(search);
        std::vector<QWidget*> band;
        // The band is picked out by position: visible direct children lying wholly between the
        // status line and the search box. As direct children of the view they share one coordinate
        // system, so their rectangles can be compared.
        for (QWidget* child : view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && child->geometry().bottom() < search->y() &&
                child->y() > DialogBuilder::FindControl(&view, IDC_DB_STATUS)->geometry().bottom())
                band.push_back(child);
        // Guards the loops below, which would pass without checking anything if the selection by
        // position found no controls.
        ASSERT_GE(band.size(), 40u);
        for (QWidget* control : band) {
            EXPECT_LE(control->geometry().right(), width) << qPrintable(DialogBuilder::ControlText(control));
            // Only check boxes, radio buttons and the like are measured against their size hint;
            // push buttons and controls without text are left out.
            if (qobject_cast<QAbstractButton*>(control) && !DialogBuilder::ControlText(control).isEmpty() &&
                !qobject_cast<QPushButton*>(control))
                EXPECT_GE(control->width(), control->sizeHint().width())
                    << qPrintable(DialogBuilder::ControlText(control));
        }
        for (std::size_t a = 0; a < band.size(); ++a)
            for (std::size_t b = a + 1; b < band.size(); ++b) {
                // A group box frames other controls and so overlaps them by design.
                if (qobject_cast<QGroupBox*>(band[a]) || qobject_cast<QGroupBox*>(band[b]))
                    continue;
                EXPECT_FALSE(band[a]->geometry().intersects(band[b]->geometry()))
                    << qPrintable(DialogBuilder::ControlText(band[a])) << " / "
                    << qPrintable(DialogBuilder::ControlText(band[b]));
            }
        EXPECT_GT(view.StudyList()->y(), search->geometry().bottom());
        const QHeaderView* header = view.StudyList()->header();
        // Titles are measured in the header's own font, as the width of the text alone without
        // margins. Hidden columns are skipped.
        const QFontMetrics metrics(header->font());
        for (int column = 0; column < header->count(); ++column)
            if (!header->isSectionHidden(column))
                EXPECT_GE(
                    header->sectionSize(column),
                    metrics.horizontalAdvance(view.StudyList()->model()->headerData(column, Qt::Horizontal).toString()))
                    << column;
    }
}
