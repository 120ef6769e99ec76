/*
 * Runs CSQLiteDB against real database files and checks what callers rely on: result codes, cell
 * conversion, statement reuse, transactions, waiting between connections and text order.
 * Statements take two routes: Execute runs SQL text that may hold several statements and ends with
 * kOk, while Query runs one statement with values bound to its placeholders and ends with kDone.
 * Both hand rows to a callback, whose return value decides whether the run goes on. Each test
 * opens its own files, and the locking tests open two connections on one path so that they compete
 * for the same file.
 */
#include "tests/database/DatabaseTestSupport.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace {

// Open returns a raw pointer that the caller owns, so it is wrapped at once and the connection
// closes when the test ends. A failed open gives null, which is why the tests assert the result
// before using it.
std::unique_ptr<CSQLiteDB> OpenNew(const QString& name = QStringLiteral("t.db"))
{
    return std::unique_ptr<CSQLiteDB>(CSQLiteDB::Open(FreshFolder() + QLatin1Char('/') + name));
}

} // namespace

TEST(SQLiteDB, OpeningAMissingFileCreatesItEmptyWithUtf16LittleEndianText)
{
    const QString path = FreshFolder() + QStringLiteral("/new.db");
    std::unique_ptr<CSQLiteDB> db(CSQLiteDB::Open(path));
    ASSERT_TRUE(db && db->IsOpen());
    EXPECT_TRUE(QFileInfo::exists(path));
    // SQLite writes its header only with the first change to a database, so size 0 shows that
    // opening stored nothing. This must be checked before any statement that writes.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(Scalar(db.get(), QStringLiteral("PRAGMA encoding")), QStringLiteral("UTF-16le"));
    EXPECT_TRUE(db->HasInterProcessLock());
    // The safe default is kept: FULL (2).
    EXPECT_EQ(Scalar(db.get(), QStringLiteral("PRAGMA synchronous")), QStringLiteral("2"));
}

TEST(SQLiteDB, AFolderThatDoesNotExistGivesNoConnection)
{
    // SQLite can create a missing file but not the folders above it, so the failure must come back
    // as null and not as an object that is not open.
    EXPECT_EQ(CSQLiteDB::Open(FreshFolder() + QStringLiteral("/no/such/folder/x.db")), nullptr);
}

TEST(SQLiteDB, LockNameIsThePathMadeIntoAFileName)
{
    EXPECT_EQ(CSQLiteDB::MakeLockName(QStringLiteral("/data/Studies.qvdb")), QStringLiteral("_data_Studies.qvdb"));
    // Letter case must survive in the lock name: on a case-sensitive file system these are two
    // files, and one shared name would make their users wait for each other.
    EXPECT_NE(CSQLiteDB::MakeLockName(QStringLiteral("/data/Studies.qvdb")),
              CSQLiteDB::MakeLockName(QStringLiteral("/data/studies.qvdb")));
}

TEST(SQLiteDB, CellsArriveAsTextAndBlobsAsBlobs)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    ASSERT_EQ(db->Execute(QStringLiteral("CREATE TABLE t(a, b INTEGER, c REAL, d BLOB)"), {}), ISQLiteDB::kOk);
    // One cell for each kind of value: null, integer, real and blob. The blob includes the byte
    // 0xff, which cannot occur in valid UTF-8 text.
    ASSERT_EQ(db->Execute(QStringLiteral("INSERT INTO t VALUES (NULL, 42, 1.5, x'0102ff')"), {}), ISQLiteDB::kOk);

    // The first three cells must read the same by either route. The blob is checked for Query
    // only.
    for (const bool prepared : {true, false}) {
        SQLiteRow got;
        auto keep = [&](const SQLiteRow& row) {
            got = row;
            return ISQLiteDB::kOk;
        };
        if (prepared)
            db->Query(QStringLiteral("SELECT * FROM t"), keep);
        else
            db->Execute(QStringLiteral("SELECT * FROM t"), keep);
        // Also catches a callback that never ran, since got would then be empty; it has to be an
        // ASSERT because the lines below index into the row.
        ASSERT_EQ(got.size(), 4u) << prepared;
        EXPECT_EQ(got[0].first, QStringLiteral("a"));
        // QString compares null and empty as equal, so this accepts either for a NULL cell.
        EXPECT_EQ(CellText(got, 0), QString());
        EXPECT_EQ(CellText(got, 1), QStringLiteral("42"));
        EXPECT_EQ(CellText(got, 2), QStringLiteral("1.5"));
        if (prepared) {
            ASSERT_TRUE(got[3].second->IsBlob());
            EXPECT_EQ(got[3].second->GetSize(), 3);
            // Holds only if the bytes are unsigned: as a signed char the third byte would be -1
            // and not 255.
            EXPECT_EQ(got[3].second->GetData()[2], 0xff);
            // A blob's own ToString gives a fixed marker, while CellText gives empty text for the
            // same cell.
            EXPECT_EQ(got[3].second->ToString(), QStringLiteral("BLOB"));
            EXPECT_EQ(CellText(got, 3), QString());
        }
    }
}

TEST(SQLiteDB, ResultCodesOfStatements)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    ASSERT_EQ(db->Execute(QStringLiteral("CREATE TABLE u(k TEXT UNIQUE)"), {}), ISQLiteDB::kOk);
    // The same text serves all three calls, so the statement must also be usable again after a
    // constraint failure.
    const QString insert = QStringLiteral("INSERT INTO u(k) VALUES (?)");
    EXPECT_EQ(db->Query(insert, {}, QStringLiteral("a")), ISQLiteDB::kDone);
    EXPECT_EQ(db->Query(insert, {}, QStringLiteral("a")), ISQLiteDB::kConstraint);
    // More parameters than placeholders: refused at the extra one, nothing stepped.
    EXPECT_EQ(db->Query(insert, {}, QStringLiteral("b"), QStringLiteral("c")), ISQLiteDB::kRange);
    // Only the first insert left a row: the duplicate "a" and the refused "b" added nothing.
    EXPECT_EQ(Scalar(db.get(), QStringLiteral("SELECT COUNT(*) FROM u")), QStringLiteral("1"));
    // A category outside the known range gives -1, on either side of it; category 0 is a real one
    // and gives a positive limit.
    EXPECT_EQ(db->GetLimit(12), -1);
    EXPECT_EQ(db->GetLimit(-1), -1);
    EXPECT_GT(db->GetLimit(0), 0);
}

TEST(SQLiteDB, ACallbackStopsTheRunAndTheStatementCanRunAgain)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    db->Execute(QStringLiteral("CREATE TABLE n(v); INSERT INTO n VALUES (1); INSERT INTO n VALUES (2);"), {});
    int seen = 0;
    auto stopAtFirst = [&](const SQLiteRow&) {
        ++seen;
        // Any callback result other than kOk ends the run; the cast supplies a value that can be
        // recognised when Query returns it.
        return static_cast<ISQLiteDB::ESQLiteErrorCode>(1);
    };
    EXPECT_EQ(db->Query(QStringLiteral("SELECT v FROM n"), stopAtFirst), 1);
    EXPECT_EQ(db->Query(QStringLiteral("SELECT v FROM n"), stopAtFirst), 1);
    // One row for each of the two runs; had the callback's result been ignored, both rows would be
    // seen twice and this would be 4.
    EXPECT_EQ(seen, 2);
    // Execute reports kAbort in place of the callback's own value, as sqlite3_exec does, so a
    // caller cannot read its own code from it.
    EXPECT_EQ(db->Execute(QStringLiteral("SELECT v FROM n"), stopAtFirst), ISQLiteDB::kAbort);
}

TEST(SQLiteDB, NestedExecuteKeepsEachRunsCallback)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    db->Execute(QStringLiteral("CREATE TABLE n(v); INSERT INTO n VALUES (1); INSERT INTO n VALUES (2);"), {});
    QStringList outer, inner;
    db->Execute(QStringLiteral("SELECT v FROM n"), [&](const SQLiteRow& row) {
        outer << CellText(row, 0);
        // Runs on the same connection while the outer run is between rows. If the connection kept
        // a single callback, this call would replace the outer one and row 2 would go to the wrong
        // list.
        db->Execute(QStringLiteral("SELECT 'x'"), [&](const SQLiteRow& r) {
            inner << CellText(r, 0);
            return ISQLiteDB::kOk;
        });
        return ISQLiteDB::kOk;
    });
    EXPECT_EQ(outer, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(inner.size(), 2);
}

TEST(SQLiteDB, StatementsAreCachedByExactTextButFailedPreparationsAreNot)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM later");
    EXPECT_EQ(db->Query(sql, {}), ISQLiteDB::kError);
    // Keeping the failed preparation would make the same text fail again even after the table has
    // been created.
    EXPECT_EQ(db->CachedStatementCount(), 0u);
    db->Execute(QStringLiteral("CREATE TABLE later(v)"), {});
    // Once the table exists the same text prepares and runs.
    EXPECT_EQ(db->Query(sql, {}), ISQLiteDB::kDone);
    // Equal pointers show that the second request was served from the cache; the next line differs
    // only in the case of "select" and gets a statement of its own.
    EXPECT_EQ(db->GetStatement(sql), db->GetStatement(sql));
    EXPECT_NE(db->GetStatement(sql), db->GetStatement(QStringLiteral("select COUNT(*) FROM later")));
}

TEST(SQLiteDB, LastInsertIdIsTheConnectionsLastRowWhateverTheTableName)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    db->Execute(QStringLiteral("CREATE TABLE a(id INTEGER PRIMARY KEY, v); INSERT INTO a(id) VALUES (41)"), {});
    // No id is given, so SQLite takes the largest one plus one: 41 + 1 = 42.
    db->Query(QStringLiteral("INSERT INTO a(v) VALUES (?)"), {}, 1);
    EXPECT_EQ(db->GetLastInsertId(QStringLiteral("other")), 42);
}

TEST(SQLiteDB, NestedTransactionsJoinAndAFailureIsRemembered)
{
    auto db = OpenNew();
    ASSERT_TRUE(db);
    db->Execute(QStringLiteral("CREATE TABLE t(v UNIQUE)"), {});
    ASSERT_EQ(db->BeginTransaction(), ISQLiteDB::kOk);
    // SQLite refuses a BEGIN inside a transaction, so the second call can only raise the depth,
    // here from 1 to 2.
    ASSERT_EQ(db->BeginTransaction(), ISQLiteDB::kOk);
    EXPECT_EQ(db->TransactionDepth(), 2);
    db->Query(QStringLiteral("INSERT INTO t VALUES (?)"), {}, 1);
    EXPECT_EQ(db->EndTransaction(), ISQLiteDB::kOk);
    // The inner end did not commit: the outer transaction is still open.
    EXPECT_TRUE(db->IsInTransaction());
    EXPECT_EQ(db->TransactionError(), ISQLiteDB::kOk);
    // Repeats the value 1 and breaks the UNIQUE rule. The error stays readable through
    // TransactionError, so the code that ends the transaction can learn of a failure it did not
    // see itself.
    db->Query(QStringLiteral("INSERT INTO t VALUES (?)"), {}, 1);
    EXPECT_EQ(db->TransactionError(), ISQLiteDB::kConstraint);
    EXPECT_EQ(db->Rollback(), ISQLiteDB::kOk);
    EXPECT_FALSE(db->IsInTransaction());
    // The first, successful insert is undone as well; the table remains because it was created
    // before the transaction began.
    EXPECT_EQ(Scalar(db.get(), QStringLiteral("SELECT COUNT(*) FROM t")), QStringLiteral("0"));
}

TEST(SQLiteDB, AWriterWaitsForAnotherConnectionsTransactionAndThenSucceeds)
{
    const QString path = FreshFolder() + QStringLiteral("/shared.db");
    std::unique_ptr<CSQLiteDB> holder(CSQLiteDB::Open(path));
    std::unique_ptr<CSQLiteDB> writer(CSQLiteDB::Open(path));
    ASSERT_TRUE(holder && writer);
    holder->Execute(QStringLiteral("CREATE TABLE t(v)"), {});
    ASSERT_EQ(holder->BeginTransaction(), ISQLiteDB::kOk);
    holder->Query(QStringLiteral("INSERT INTO t VALUES (?)"), {}, 1);

    // Taken before the releaser starts: its 300 ms all lie within the measured wait, however late the writer
    // gets going on a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Commits from the second thread; the main thread leaves holder alone until the join.
        holder->EndTransaction();
    });
    // An EXPECT and not an ASSERT: returning early would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_EQ(writer->ExecuteLocked(QStringLiteral("INSERT INTO t VALUES (2)"), {}), ISQLiteDB::kOk);
    // The bound lies 50 ms below the 300 ms sleep to leave some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    releaser.join();
    EXPECT_EQ(Scalar(writer.get(), QStringLiteral("SELECT COUNT(*) FROM t")), QStringLiteral("2"));
}

TEST(SQLiteDB, ABusyFileIsWaitedForOnlyUntilTheBusyTimeout)
{
    const QString path = FreshFolder() + QStringLiteral("/stuck.db");
    std::unique_ptr<CSQLiteDB> holder(CSQLiteDB::Open(path));
    std::unique_ptr<CSQLiteDB> writer(CSQLiteDB::Open(path));
    ASSERT_TRUE(holder && writer);
    holder->Execute(QStringLiteral("CREATE TABLE t(v)"), {});
    ASSERT_EQ(holder->BeginTransaction(), ISQLiteDB::kOk);
    writer->SetBusyTimeout(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    // The writer has run no statement yet, so beginning a transaction already claims the right to
    // write, and the wait happens here and not at the first insert.
    EXPECT_EQ(writer->BeginTransaction(), ISQLiteDB::kBusy);
    EXPECT_FALSE(writer->IsInTransaction());
    // Far above the 200 ms timeout, so a slow machine passes while an endless wait or a much
    // longer default does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    holder->Rollback();
}

TEST(SQLiteDB, CaseInsensitiveOrderIsSQLitesOwnSoOtherReadersFindTheIndexesValid)
{
    // Texts chosen where folding direction, non-ASCII letters, surrogate pairs
    // and prefixes decide the order.
    QStringList texts{
        QStringLiteral("abc"),        QStringLiteral("ABC"),    QStringLiteral("abd"),     QStringLiteral("ab"),
        QStringLiteral("_x"),         QStringLiteral("Ax"),     QStringLiteral("["),       QStringLiteral("`"),
        QStringLiteral("é"),          QStringLiteral("É"),      QStringLiteral("e"),       QString(),
        QStringLiteral("\U0001F600"), QStringLiteral("\uFFFD"), QStringLiteral("\uE000x"), QStringLiteral("Müller"),
        QStringLiteral("MÜLLER"),     QStringLiteral("z"),      QStringLiteral("Z1")};
    for (int i = 0; i < 300; ++i) {
        QString t;
        for (int k = 0; k < 1 + i % 5; ++k) {
            static const char16_t pool[] = u"aAzZ_[`@0éÉ\uE000\uFFFD";
            // The -1 leaves out the terminating zero, so 13 characters are in use. For i = 3 the
            // index is 21 % 13 = 8, which gives "0" in a text of length 4. The text for i returns
            // at i + 65, so the index also holds equal keys.
            t += QChar(pool[(i * 7 + k * 13) % (sizeof pool / sizeof pool[0] - 1)]);
        }
        texts << t;
    }
    const QString path = FreshFolder() + QStringLiteral("/order.db");
    {
        // Lives in its own block so that the connection is closed before the file is opened by
        // plain SQLite.
        std::unique_ptr<CSQLiteDB> db(CSQLiteDB::Open(path));
        ASSERT_TRUE(db);
        // The index exists before the rows, so each insert places its entry by the order this
        // connection uses for NOCASE.
        db->Execute(QStringLiteral("CREATE TABLE t(v TEXT COLLATE NOCASE); CREATE INDEX t_v ON t(v)"), {});
        for (const QString& t : texts)
            ASSERT_EQ(db->Query(QStringLiteral("INSERT INTO t VALUES (?)"), {}, t), ISQLiteDB::kDone);
    }
    // A plain SQLite connection (built-in collation only) reads the same file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Collects the first column of every row; SQLite converts the stored text to UTF-8 on reading.
    auto column = [&](const char* sql) {
        QStringList out;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // sqlite3_close refuses to close a connection that still has open statements.
        sqlite3_finalize(stmt);
        return out;
    };
    // Verifies the index entries against this connection's own NOCASE, so entries placed in a
    // different order would be reported here.
    EXPECT_EQ(column("PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
    // The index order equals the built-in collation's order of the rows.
    EXPECT_EQ(column("SELECT v FROM t INDEXED BY t_v ORDER BY v"),
              column("SELECT v FROM t NOT INDEXED ORDER BY v COLLATE NOCASE, rowid"));
    // Only ASCII is folded, so "Müller" with its small ü is no match and one row remains. INDEXED
    // BY forces the search through the index, where a wrong order could hide the row.
    const QStringList found = column("SELECT COUNT(*) FROM t INDEXED BY t_v WHERE v = 'MÜLLER'");
    EXPECT_EQ(found, QStringList{QStringLiteral("1")});
    sqlite3_close(raw);
}
