// A study import asked to stop (an exit, a Cancel) stops between its files:
// the study is rolled back whole with the copies it made, and what the
// database held before stays as it was.
#include "tests/database/DatabaseTestSupport.h"

#include <QDirIterator>

#include <stop_token>
#include <string>

namespace {

// Joined, for readable failure messages.
std::string Joined(const QStringList& list)
{
    return list.join(u' ').toStdString();
}

// Every image row: its instance, its stored path and the bytes its file holds.
QStringList ImageRows(CQVDatabase& db)
{
    QStringList rows;
    db.GetConnection()->Query(QStringLiteral("SELECT uid, path FROM images ORDER BY uid"), [&](const SQLiteRow& row) {
        const QString path = CellText(row, 1);
        rows << CellText(row, 0) + QLatin1Char(' ') + path + QLatin1Char(' ') +
                    QString::number(ReadFile(db.ResolveStoredPath(path)).size());
        return ISQLiteDB::kOk;
    });
    return rows;
}

} // namespace

TEST(ImportStop, AStudyStoppedBetweenItsFilesIsRolledBackWithItsCopiesAndKeepsWhatWasThere)
{
    struct Case {
        const char* what;
        bool copy;
        bool importedBefore; // the same study was imported (and copied) before
        int stopAfter;       // files filed when the stop is requested; -1 before the first
    };
    const Case cases[] = {
        {"a new study copied, stopped after its fifth file", true, false, 5},
        {"a new study copied, stopped before its first file", true, false, -1},
        {"a new study linked, stopped after its fifth file", false, false, 5},
        {"a study copied again, stopped after its fifth file", true, true, 5},
        {"a study copied again, stopped after its last file but one", true, true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        const QString storage = db.GetStorageFolder();
        // Three series of four files.
        const CQVDatabase::ImportStudy study = MakeStudy(o.folder, QStringLiteral("1.2.7"), {"CT", "MR", "PR"}, 4);
        if (c.importedBefore) {
            ASSERT_EQ(db.AddStudy(study, true), ISQLiteDB::kOk);
        }
        const QStringList rowsBefore = ImageRows(db);
        const QStringList copiesBefore = StoredCopies(storage);
        const int64_t studiesBefore = Count(db, "studies");
        const int64_t seriesBefore = Count(db, "series");

        std::stop_source stop;
        if (c.stopAfter < 0)
            stop.request_stop();
        int filed = 0;
        QStringList copiesAtStop;
        db.ImportFileGate().Set([&](int pass, const CTestGate::StopRequested& stopRequested) {
            filed = pass + 1;
            if (filed != c.stopAfter)
                return;
            copiesAtStop = StoredCopies(storage);
            stop.request_stop();
            EXPECT_TRUE(stopRequested());
        });
        EXPECT_EQ(db.AddStudy(study, c.copy, stop.get_token()), ISQLiteDB::kAbort);
        db.ImportFileGate().Set({});

        // No file after the stop was taken.
        EXPECT_EQ(filed, std::max(c.stopAfter, 0));
        if (c.copy && c.stopAfter > 0) {
            EXPECT_EQ(copiesAtStop.size(), copiesBefore.size() + c.stopAfter) << "the copies were being made";
        }
        // Nothing of the stopped study is left, and nothing that was there went.
        EXPECT_EQ(Joined(StoredCopies(storage)), Joined(copiesBefore));
        EXPECT_EQ(Joined(ImageRows(db)), Joined(rowsBefore));
        EXPECT_EQ(Count(db, "studies"), studiesBefore);
        EXPECT_EQ(Count(db, "series"), seriesBefore);
        EXPECT_EQ(Scalar(db.GetConnection(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        // The sweep of killed imports finds nothing of this one to remove.
        EXPECT_EQ(db.RemoveUncommittedCopies(), 0);

        // The study imports whole afterwards.
        ASSERT_EQ(db.AddStudy(study, c.copy), ISQLiteDB::kOk);
        EXPECT_EQ(ImageRows(db).size(), 12);
        if (c.copy) {
            EXPECT_EQ(StoredCopies(storage).size(), 12);
        }
    }
}
