#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QLineEdit>
#include <QScrollBar>

#include <set>
#include <stdexcept>
#include <thread>

namespace {

QStringList Names(const std::vector<CQVDatabase::StudyRecord>& studies)
{
    QStringList names;
    for (const CQVDatabase::StudyRecord& study : studies)
        names.append(study.patientName);
    names.sort();
    return names;
}

// Studies that differ in every column the list shows or searches.
struct StudyListFixture {
    OpenDatabase open;
    CQVDatabase& db = *open.db;
    std::shared_ptr<CQVDatabase> shared{std::shared_ptr<CQVDatabase>(), open.db.get()};

    explicit StudyListFixture(int extra = 0)
    {
        struct Seed {
            const char* name;
            const char* date;
            const char* time;
            const char* description;
            int files;
        } seeds[] = {
            {"Müller^Jürgen", "20240307", "090507", "Knee", 1},
            {"Jones^Bob", "19991231", "235959", "Chest PA", 3},
            {"Smith^Anna", "20240102", "120000", "Head 2mm", 2},
            {"O'Brien^Kate", "20230815", "000001", "", 5},
        };
        int n = 0;
        for (const Seed& seed : seeds) {
            CQVDatabase::ImportStudy study = MakeStudy(open.folder, QStringLiteral("2.%1").arg(n), {"CT"}, seed.files);
            study.patientName = QString::fromUtf8(seed.name);
            study.patientID = QStringLiteral("ID%1").arg(n);
            study.date = QString::fromLatin1(seed.date);
            study.time = QString::fromLatin1(seed.time);
            study.description = QString::fromUtf8(seed.description);
            EXPECT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
            ++n;
        }
        db.RunInTransaction([&] {
            for (int i = 0; i < extra; ++i) {
                CQVDatabase::ImportStudy study = MakeStudy(open.folder, QStringLiteral("3.%1").arg(i), {"MR"}, 1);
                study.patientName = QStringLiteral("Extra%1^Patient").arg(i, 3, 10, QLatin1Char('0'));
                db.AddStudy(study, true);
            }
        });
        // The search also reads the date and time a study was added; a fixed
        // moment (15 June 2020, 14:30 UTC) keeps the clock out of the matches,
        // which "23:59" or "March" would otherwise meet at that time of day or year.
        db.GetConnection()->Execute(QStringLiteral("UPDATE studies SET timeDateAdded = 1592231400"), {});
        GetDatabaseUiHost().currentDatabase = [this] { return shared; };
    }
    ~StudyListFixture() { GetDatabaseUiHost() = DatabaseUiHost(); }
};

// The database view over the fixture's studies, refreshed once.
struct ShownView {
    CDatabaseView view;
    ShownView()
    {
        view.resize(1200, 800);
        view.RefreshStudies();
    }
    QLineEdit* Search() { return view.findChild<QLineEdit*>(); }
};

std::set<int64_t> ShownIds(CBaseDatabaseList& list)
{
    std::set<int64_t> ids;
    for (int row = 0; row < list.RowModel()->rowCount(); ++row)
        ids.insert(list.RowModel()->IdAt(row));
    return ids;
}

} // namespace

// The list narrows its held rows itself; what it shows must stay what the
// record's own match answers, whatever the text looks for.
TEST(StudyList, SearchShowsExactlyTheMatchingStudies)
{
    StudyListFixture f;
    ShownView shown;
    CResponseStudyListDatabase& list = *shown.view.StudyList();
    QLineEdit* search = shown.Search();
    const std::vector<CQVDatabase::StudyRecord> studies = f.db.GetStudies(QString(), 0, 0);
    const struct {
        const char* text;
        size_t expected;
    } cases[] = {
        {"MÜLLER", 1}, {"müller", 1},   {"jones", 1}, {"March", 1}, {"9:05:07", 1}, {"23:59", 1},
        {"'b", 1},     {"head 2MM", 1}, {"^", 4},     {"zzz", 0},   {"knee", 1},    {"ID", 4},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        search->setText(text);
        std::set<int64_t> matching;
        for (const CQVDatabase::StudyRecord& study : studies)
            if (study.Matches(text))
                matching.insert(study.id);
        EXPECT_EQ(ShownIds(list), matching) << c.text;
        EXPECT_EQ(matching.size(), c.expected) << c.text;
    }
    search->clear();
    EXPECT_EQ(list.RowModel()->rowCount(), 4);
}

TEST(StudyList, SearchKeepsTheSelectedStudyWhileItStillMatches)
{
    StudyListFixture f;
    ShownView shown;
    CResponseStudyListDatabase& list = *shown.view.StudyList();
    QLineEdit* search = shown.Search();
    const int64_t smith = f.db.GetStudies(QString(), 0, 0)[2].id;
    list.SelectOnly(list.RowModel()->RowOf(smith));

    search->setText(QStringLiteral("s"));
    ASSERT_EQ(list.SelectedIds(), std::vector<int64_t>{smith});
    EXPECT_EQ(list.currentIndex().row(), list.RowModel()->RowOf(smith));
    search->setText(QStringLiteral("smi"));
    EXPECT_EQ(list.SelectedIds(), std::vector<int64_t>{smith});
    search->clear();
    EXPECT_EQ(list.SelectedIds(), std::vector<int64_t>{smith});
    EXPECT_EQ(list.RowModel()->rowCount(), 4);
}

// A refresh that finds nothing changed leaves the model alone; a change of
// one study rewrites that row only, and the list stays where it was scrolled.
TEST(StudyList, RefillTouchesOnlyChangedRows)
{
    StudyListFixture f(150);
    CDatabaseView view;
    view.resize(1200, 800);
    view.show();
    view.RefreshStudies();
    CResponseStudyListDatabase& list = *view.StudyList();
    CDatabaseRowModel& model = *list.RowModel();
    ASSERT_EQ(model.rowCount(), 154);
    QApplication::processEvents();
    list.verticalScrollBar()->setValue(40);
    const int scrolled = list.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // What the model tells its views: rows changed (with the first row), anything else.
    std::vector<int> changedRows;
    int other = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first) { changedRows.push_back(first.row()); });
    const auto count = [&] { ++other; };
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, count);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, count);
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, count);
    QObject::connect(&model, &QAbstractItemModel::modelReset, count);
    const auto quiet = [&] { return changedRows.size() + size_t(other); };
    view.RefreshStudies();
    EXPECT_EQ(quiet(), 0u) << "nothing written";

    // Another connection commits without changing a study: the file is read again.
    CQVDatabase elsewhere(f.db.GetPath());
    ASSERT_TRUE(elsewhere.InitDatabase());
    ASSERT_EQ(elsewhere.GetConnection()->Execute(QStringLiteral("INSERT INTO keywords(name) VALUES('k')"), {}),
              ISQLiteDB::kOk);
    view.RefreshStudies();
    EXPECT_EQ(quiet(), 0u) << "written elsewhere, no study changed";

    const int64_t id = f.db.GetStudies(QString(), 0, 0)[1].id;
    ASSERT_EQ(elsewhere.GetConnection()->Execute(
                  QStringLiteral("UPDATE studies SET description = 'Chest LAT' WHERE id = %1").arg(id), {}),
              ISQLiteDB::kOk);
    view.RefreshStudies();
    ASSERT_EQ(changedRows, std::vector<int>{model.RowOf(id)});
    EXPECT_EQ(model.RowAt(model.RowOf(id)).cells[3], QStringLiteral("Chest LAT"));
    EXPECT_EQ(other, 0);
    EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
}

// Rows are sorted by keys read once from their cells; the order must be the
// one the cell comparison of each column kind gives.
TEST(StudyList, SortingFollowsEachColumnsComparison)
{
    StudyListFixture f;
    CQVDatabase& db = f.db;
    // Sizes and opened times that differ, one study never opened.
    const std::vector<CQVDatabase::StudyRecord> studies = db.GetStudies(QString(), 0, 0);
    db.UpdateStudyOpenData({studies[0].id, studies[2].id});
    ShownView shown;
    CResponseStudyListDatabase& list = *shown.view.StudyList();
    CDatabaseRowModel& model = *list.RowModel();
    const struct {
        int column;
        CellOrder order;
    } columns[] = {{0, CellOrder::Text}, {2, CellOrder::Date},  {7, CellOrder::Integer}, {8, CellOrder::Date},
                   {9, CellOrder::Time}, {11, CellOrder::Size}, {16, CellOrder::Date},   {17, CellOrder::Date}};
    for (const auto& c : columns)
        for (const Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            list.SortBy(c.column, direction);
            for (int row = 0; row + 1 < model.rowCount(); ++row) {
                const int answer = CDatabaseRowModel::CompareCells(model.RowAt(row).cells[c.column],
                                                                   model.RowAt(row + 1).cells[c.column], c.order);
                EXPECT_TRUE(direction == Qt::AscendingOrder ? answer <= 0 : answer >= 0)
                    << "column " << c.column << " row " << row;
            }
        }
}

// The study query answers again from its last read while the file is
// unchanged; every kind of write must still be seen by the next query.
TEST(StudyQuery, SeesEveryKindOfWrite)
{
    StudyListFixture f;
    CQVDatabase& db = f.db;
    const int64_t id = db.GetStudies(QString(), 0, 0)[1].id;
    const auto rename = [&](CQVDatabase& through, const QString& name) {
        through.GetConnection()->Execute(
            QStringLiteral("UPDATE studies SET patientName = '%1' WHERE id = %2").arg(name).arg(id), {});
    };
    const struct {
        const char* what;
        std::function<void()> write;
        const char* shown;
    } cases[] = {
        {"this thread's connection", [&] { rename(db, QStringLiteral("Same^Thread")); }, "Same^Thread"},
        {"another thread", [&] { std::thread([&] { rename(db, QStringLiteral("Other^Thread")); }).join(); },
         "Other^Thread"},
        {"another database object on the file",
         [&] {
             CQVDatabase second(db.GetPath());
             ASSERT_TRUE(second.InitDatabase());
             rename(second, QStringLiteral("Other^Object"));
         },
         "Other^Object"},
        {"a transaction rolled back after a query inside it",
         [&] {
             try {
                 db.RunInTransaction([&] {
                     rename(db, QStringLiteral("Rolled^Back"));
                     EXPECT_TRUE(Names(db.GetStudies(QString(), 0, 0)).contains(QStringLiteral("Rolled^Back")));
                     throw std::runtime_error("abandon");
                 });
             } catch (const std::runtime_error&) {
             }
         },
         "Other^Object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.GetStudies(QString(), 0, 0).size(), 4u);
        c.write();
        const QStringList names = Names(db.GetStudies(QString(), 0, 0));
        EXPECT_TRUE(names.contains(QString::fromUtf8(c.shown))) << c.what << ": " << names.join(u',').toStdString();
        EXPECT_FALSE(names.contains(QStringLiteral("Rolled^Back"))) << c.what;
    }
    // A different filter is its own question.
    EXPECT_EQ(db.GetStudies(QStringLiteral("MR"), 0, 0).size(), 0u);
    EXPECT_EQ(db.GetStudies(QStringLiteral("CT"), 0, 0).size(), 4u);
}

// Slices 0.5 mm apart beyond 100 mm all show "1.2e+02" in "Frame location";
// the column still sorts them by where they lie, both ways, also after a
// refill that moves one of them.
TEST(ImageList, FrameLocationSortsByTheStoredNumber)
{
    CResponseImageListDatabase list;
    list.InitColumns();
    const auto image = [](int64_t id, double location) {
        CQVDatabase::ImageRecord record;
        record.id = id;
        record.frames = 1;
        record.sliceLocation = location;
        return record;
    };
    list.FillList({image(1, 121.0), image(2, 120.0), image(3, 120.5)});
    CDatabaseRowModel& model = *list.RowModel();
    const auto order = [&] {
        std::vector<int64_t> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.push_back(model.IdAt(row));
        return ids;
    };
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.CellAt(row, 3), QStringLiteral("1.2e+02"));
    list.SortBy(3, Qt::AscendingOrder);
    EXPECT_EQ(order(), (std::vector<int64_t>{2, 3, 1}));
    list.SortBy(3, Qt::DescendingOrder);
    EXPECT_EQ(order(), (std::vector<int64_t>{1, 3, 2}));
    list.FillList({image(1, 119.5), image(2, 120.0), image(3, 120.5)});
    EXPECT_EQ(order(), (std::vector<int64_t>{3, 2, 1}));
}
