/*
 * Checks the database file itself: the schema and defaults a new file gets, what opening adds to
 * an older one, and which files are refused without a byte being changed. It also covers
 * transactions, the connection of each thread, date conversion and the text search. Many tests
 * look beneath CQVDatabase through raw CSQLiteDB connections, either to read sqlite_master or to
 * prepare files the class did not make. Such connections are closed before the file is examined,
 * so that leftovers beside it can only come from the code under test.
 */
#include "tests/database/DatabaseTestSupport.h"

#include "database/DatabaseSchema.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// One line of type, name and SQL for each schema object, in name order, so that two states of a
// file can be compared as plain lists.
QStringList Schema(CSQLiteDB* db)
{
    QStringList out;
    db->Query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"), [&](const SQLiteRow& row) {
        out << CellText(row, 0) + QLatin1Char('|') + CellText(row, 1) + QLatin1Char('|') + CellText(row, 2);
        return ISQLiteDB::kOk;
    });
    return out;
}

// Answers the CREATE text exactly as SQLite keeps it, line breaks included, or an empty string
// when nothing has that name.
QString StoredSql(CSQLiteDB* db, const QString& name)
{
    QString sql;
    db->Query(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
        [&](const SQLiteRow& row) {
            sql = CellText(row, 0);
            return ISQLiteDB::kOk;
        },
        name);
    return sql;
}

} // namespace

TEST(QVDatabase, ANewFileHoldsTheMarkerTheTablesAndTheDefaultStatuses)
{
    OpenDatabase o(QStringLiteral("sub/dir/New.qvdb"));
    CSQLiteDB* db = o.db->GetConnection();
    ASSERT_TRUE(db);
    // SQLite fixes the text encoding when the file's first content is written. It has to be chosen
    // before any table is made and cannot be changed afterwards.
    EXPECT_EQ(Scalar(db, QStringLiteral("PRAGMA encoding")), QStringLiteral("UTF-16le"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(o.db->GetVersion()).hasMatch());
    EXPECT_EQ(o.db->GetVersion(), CQVDatabase::ProgramVersion());

    QStringList tables, indexes;
    // The filter drops SQLite's own objects, such as sqlite_sequence, which comes with
    // AUTOINCREMENT, and the automatic index behind the UNIQUE of DBProperties. The order is by
    // byte value, so DBProperties comes before the lower-case names.
    db->Query(QStringLiteral("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY name"),
              [&](const SQLiteRow& row) {
                  (CellText(row, 0) == QLatin1String("table") ? tables : indexes) << CellText(row, 1);
                  return ISQLiteDB::kOk;
              });
    EXPECT_EQ(tables, (QStringList{"DBProperties", "annotations", "images", "keywords", "series", "status_types",
                                   "studies", "studies_keywords_rel"}));
    EXPECT_EQ(indexes, (QStringList{"annotations_file_path", "images_seriesId", "images_uniqueId", "series_studyId",
                                    "series_uniqueId", "studies_uniqueId"}));

    // The stored CREATE texts are part of the file format.
    EXPECT_EQ(StoredSql(db, QStringLiteral("DBProperties")),
              QStringLiteral("CREATE TABLE DBProperties (DBPropId TEXT, DBPropValue TEXT, UNIQUE (DBPropId))"));
    EXPECT_EQ(
        StoredSql(db, QStringLiteral("status_types")),
        QStringLiteral("CREATE TABLE status_types(\nid INTEGER PRIMARY KEY AUTOINCREMENT,\nname TEXT COLLATE "
                       "NOCASE,\ncolor INTEGER NOT NULL DEFAULT 13421772,\nsortOrder INTEGER NOT NULL DEFAULT 0)"));
    EXPECT_EQ(StoredSql(db, QStringLiteral("images")),
              QStringLiteral("CREATE TABLE images(id INTEGER PRIMARY KEY AUTOINCREMENT,\nseriesID INTEGER,\ntimeDate "
                             "INTEGER,\nframes INTEGER,\ninstanceNumber INTEGER,\nuid TEXT COLLATE NOCASE,\n"
                             "sliceLocation REAL,\nsize INTEGER,\npath TEXT)"));
    EXPECT_EQ(StoredSql(db, QStringLiteral("studies_uniqueId")),
              QStringLiteral("CREATE INDEX studies_uniqueId ON "
                             "studies(uid,patientName,patientID,patientBirthDate,studyExamID)"));
    // statusId has to be the last column: older files gain it through an added column, which
    // SQLite puts at the end, and both kinds of file should have the same column order.
    EXPECT_TRUE(StoredSql(db, QStringLiteral("studies"))
                    .endsWith(QStringLiteral("accessionNumber TEXT COLLATE NOCASE, statusId INTEGER DEFAULT 0)")));

    int columns = 0;
    QString last;
    db->Query(QStringLiteral("PRAGMA table_info(studies)"), [&](const SQLiteRow& row) {
        ++columns;
        last = CellText(row, 1);
        return ISQLiteDB::kOk;
    });
    EXPECT_EQ(columns, 19);
    EXPECT_EQ(last, QStringLiteral("statusId"));

    const auto statuses = o.db->GetStatusTypes();
    const QStringList names{"Unread",  "In Progress",    "Reviewed", "Urgent / STAT",
                            "On Hold", "Second Opinion", "Dictated", "Signed"};
    const uint32_t colors[] = {0x9999FF, 0x99FFFF, 0x99FF99, 0x5050FF, 0xFFCC99, 0x99CCFF, 0xFF99CC, 0xCCFF99};
    ASSERT_EQ(statuses.size(), 8u);
    // The ids start at 1 and the sort order at 0, so the first status has id 1 and sortOrder 0. Id
    // 0 belongs to none of them, and it is the default of a study's statusId.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(statuses[i].name, names[i]);
        EXPECT_EQ(statuses[i].color, colors[i]);
        EXPECT_EQ(statuses[i].sortOrder, i);
        EXPECT_EQ(statuses[i].id, i + 1);
    }
}

TEST(QVDatabase, OpeningAgainAddsNothing)
{
    OpenDatabase o;
    const QStringList before = Schema(o.db->GetConnection());
    const auto statusesBefore = o.db->GetStatusTypes().size();
    const QString version = o.db->GetVersion();
    // Opens the file twice more while the first object still has it open. Defaults added without a
    // check would show up here as 16 statuses or as a second row in DBProperties.
    for (int i = 0; i < 2; ++i) {
        CQVDatabase again(o.db->GetPath());
        ASSERT_TRUE(again.InitDatabase());
        EXPECT_EQ(Schema(again.GetConnection()), before);
        EXPECT_EQ(again.GetStatusTypes().size(), statusesBefore);
        EXPECT_EQ(Count(again, "DBProperties"), 1);
        EXPECT_EQ(again.GetVersion(), version);
    }
}

// A file as the first versions of the program made it: no identity in its
// header, no statuses, no annotations, studies without the status column.
QString MakeOldestFile(const QString& path)
{
    // The connection closes when the function returns, so callers find a finished file. The checks
    // below are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<CSQLiteDB> raw(CSQLiteDB::Open(path));
    using namespace qvdb::schema;
    for (const char* statement :
         {kDBProperties, kStudies, kStudiesUniqueIdIndex, kSeries, kImages, kSeriesStudyIdIndex, kSeriesUniqueIdIndex,
          kImagesSeriesIdIndex, kImagesUniqueIdIndex, kKeywords, kStudiesKeywordsRel})
        EXPECT_EQ(raw->Execute(QString::fromUtf8(statement), {}), ISQLiteDB::kOk);
    raw->Execute(QStringLiteral("INSERT INTO DBProperties VALUES ('Build Version', '1.2.3.4')"), {});
    return path;
}

TEST(QVDatabase, AnOlderFileGainsTheNewerTablesTheColumnAndTheDefaults)
{
    const QString path = MakeOldestFile(FreshFolder() + QStringLiteral("/old.qvdb"));
    CQVDatabase db(path);
    ASSERT_TRUE(db.InitDatabase());
    // Opening brings the schema up to date but keeps the version recorded when the file was made;
    // it does not put the running program's version in its place.
    EXPECT_EQ(db.GetVersion(), QStringLiteral("1.2.3.4"));
    EXPECT_TRUE(db.TableExists(QStringLiteral("annotations")));
    EXPECT_TRUE(db.TableExists(QStringLiteral("status_types")));
    EXPECT_EQ(db.GetStatusTypes().size(), 8u);
    EXPECT_TRUE(StoredSql(db.GetConnection(), QStringLiteral("studies")).contains(QStringLiteral("statusId")));
    // From now on the file says by itself that it is ours.
    EXPECT_EQ(Scalar(db.GetConnection(), QStringLiteral("PRAGMA application_id")),
              QString::number(qvdb::schema::kApplicationId));
}

TEST(QVDatabase, CheckIfDatabaseFileAnswersOnlyForOurFilesAndChangesNothing)
{
    const QString folder = FreshFolder();
    OpenDatabase ours;
    WriteFile(folder + QStringLiteral("/text.qvdb"), "just some text, not a database at all\n");
    WriteFile(folder + QStringLiteral("/empty.qvdb"), QByteArray());
    {
        // The inner scope closes this connection before the bytes are read below, so the
        // comparison at the end starts from a file at rest.
        std::unique_ptr<CSQLiteDB> other(CSQLiteDB::Open(folder + QStringLiteral("/other.qvdb")));
        other->Execute(QStringLiteral("CREATE TABLE x(v)"), {});
    }
    QDir().mkpath(folder + QStringLiteral("/folder.qvdb"));
    const QByteArray otherBytes = ReadFile(folder + QStringLiteral("/other.qvdb"));

    const struct {
        QString path;
        bool expected;
    } cases[] = {
        {folder + QStringLiteral("/text.qvdb"), false},
        {folder + QStringLiteral("/empty.qvdb"), false},
        {folder + QStringLiteral("/other.qvdb"), false},
        {folder + QStringLiteral("/folder.qvdb"), false},
        {folder + QStringLiteral("/missing.qvdb"), false},
        {QString(), false},
        {ours.db->GetPath(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQVDatabase::CheckIfQuorvantisDatabaseFile(c.path), c.expected) << c.path.toStdString();
    // Opening a missing path with SQLite's default flags can create the file, so a mere check must
    // not leave one behind.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/missing.qvdb")));
    EXPECT_EQ(ReadFile(folder + QStringLiteral("/other.qvdb")), otherBytes);
    // SQLite takes an empty file for a valid empty database and would write into it; the check has
    // to refuse it and leave it at 0 bytes.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/empty.qvdb")).size(), 0);
}

TEST(QVDatabase, InitFailsForAnEmptyPathAndForAFolder)
{
    // The braces matter: with parentheses this line would declare a function instead of an object.
    CQVDatabase empty{QString()};
    EXPECT_FALSE(empty.InitDatabase());
    EXPECT_FALSE(empty.HasConnection());
    CQVDatabase folder(FreshFolder());
    EXPECT_FALSE(folder.InitDatabase());
    EXPECT_EQ(folder.GetConnection(), nullptr);
    EXPECT_FALSE(folder.TableExists(QStringLiteral("DBProperties")));
}

TEST(QVDatabase, TransactionsCommitWholeOrRollBackWhole)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    CSQLiteDB* c = db.GetConnection();
    c->Execute(QStringLiteral("CREATE TABLE t(v UNIQUE)"), {});
    // The result of the statement is dropped on purpose in these calls: RunInTransaction has to
    // notice the failure by itself, without help from the work it runs.
    auto insert = [&](int v) { c->Query(QStringLiteral("INSERT INTO t VALUES (?)"), {}, v); };

    EXPECT_EQ(db.RunInTransaction([&] { insert(1); }), ISQLiteDB::kOk);
    // One failing statement undoes the others and its code is answered.
    EXPECT_EQ(db.RunInTransaction([&] {
        insert(2);
        insert(1);
        insert(3);
    }),
              ISQLiteDB::kConstraint);
    EXPECT_EQ(Count(db, "t"), 1);
    // A failure of a nested unit rolls back the outer one too.
    EXPECT_EQ(db.RunInTransaction([&] {
        insert(4);
        EXPECT_EQ(db.RunInTransaction([&] { insert(4); }), ISQLiteDB::kConstraint);
        insert(5);
    }),
              ISQLiteDB::kConstraint);
    EXPECT_EQ(Count(db, "t"), 1);
    // A nested unit that succeeds commits with its outer one, not before.
    EXPECT_EQ(db.RunInTransaction([&] {
        EXPECT_EQ(db.RunInTransaction([&] { insert(6); }), ISQLiteDB::kOk);
        // The inner unit has answered success, but the transaction is still open; 6 becomes
        // permanent only together with 7.
        EXPECT_TRUE(c->IsInTransaction());
        insert(7);
    }),
              ISQLiteDB::kOk);
    // 1, 6 and 7.
    EXPECT_EQ(Count(db, "t"), 3);
    // An exception rolls back and passes on; no transaction is left open.
    EXPECT_THROW(db.RunInTransaction([&] {
        insert(8);
        throw std::runtime_error("x");
    }),
                 std::runtime_error);
    EXPECT_FALSE(c->IsInTransaction());
    EXPECT_EQ(Count(db, "t"), 3);

    // Without a connection the work is not run at all, so callers cannot count on its side effects
    // when the answer is an error.
    CQVDatabase closed{QString()};
    bool ran = false;
    EXPECT_EQ(closed.RunInTransaction([&] { ran = true; }), ISQLiteDB::kError);
    EXPECT_FALSE(ran);
}

TEST(QVDatabase, EachThreadHasItsOwnConnection)
{
    OpenDatabase o;
    CSQLiteDB* mine = o.db->GetConnection();
    CSQLiteDB* theirs = nullptr;
    // The thread is joined before the comparison. Only the addresses are compared, since the other
    // thread's connection is not to be used once that thread has ended.
    std::thread([&] { theirs = o.db->GetConnection(); }).join();
    ASSERT_TRUE(theirs);
    EXPECT_NE(mine, theirs);
    // The call from the other thread must not replace the connection this thread already holds.
    EXPECT_EQ(o.db->GetConnection(), mine);
}

TEST(QVDatabase, DateAndTimeTextsConvertToSecondsAsUniversalTime)
{
    // Missing time parts count as zero, so 2024010209 is 09:00:00, and a fraction of a second is
    // dropped. Days may run over, as 30 February 2024 becomes 1 March, but a month 13, an hour 25
    // or letters give 0. That is also the answer for an empty text, so 0 cannot be told from 1
    // January 1970.
    const struct {
        const char* text;
        // Needs 64 bits, and not only for dates after 2038: 1 January 1500 lies 171664 days before
        // 1970 in the Gregorian calendar carried backwards, which is far below the 32-bit range.
        long long seconds;
    } cases[] = {
        {"19800101", 315532800LL},
        {"19600101", -315619200LL},
        {"", 0},
        {"20240102093000.5", 1704187800LL},
        {"20240102 0930", 1704187800LL},
        {"2024010209", 1704186000LL},
        {"20240230", 1709251200LL}, // day 30 of February runs on into March, as a calendar conversion does
        {"20241301", 0},
        {"2024AB01", 0},
        {"20240102256000", 0},
        {"20380119031408", 2147483648LL}, // past the 32-bit limit
        {"15000101", -14831769600LL},
        {"18000101", -5364662400LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQVDatabase::ParseDateTime(QString::fromLatin1(c.text)), c.seconds) << c.text;
}

TEST(QVDatabase, StudySearchLooksAtTheShownTextsOnly)
{
    // The record is filled by hand, as matching needs no database. The uid is set only to show
    // that a search does not look at it.
    CQVDatabase::StudyRecord r;
    r.modality = QStringLiteral("CT/MR");
    r.uid = QStringLiteral("1.2.840.99");
    r.patientBirthDate = CQVDatabase::ParseDateTime(QStringLiteral("19800101"));
    r.timeDate = CQVDatabase::ParseDateTime(QStringLiteral("20240615093000"));
    r.images = 17;
    // Matching finds parts of the shown texts and ignores case: "ct" is found in CT/MR, "June" in
    // the study date and "17" in the image count. An empty text matches nothing here, so a caller
    // that wants all studies must not ask this method.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"ct", true},      {"2024", true}, {"1-January-1980", true}, {"9:30:00", true}, {"June", true}, {"17", true},
        {"840.99", false}, {"", false},    {"xyz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.Matches(QString::fromLatin1(c.text)), c.expected) << c.text;
}

namespace {

QByteArray Md5(const QString& path)
{
    return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Md5).toHex();
}

QStringList FolderListing(const QString& folder)
{
    // Hidden and system entries are included so that a journal or temporary file of any name would
    // be noticed; sorting by name makes two listings comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Makes a file without going through CQVDatabase. The connection closes on return, which also
// removes the journal files SQLite keeps while it is open.
void RawSql(const QString& path, const QString& sql)
{
    std::unique_ptr<CSQLiteDB> raw(CSQLiteDB::Open(path));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->Execute(sql, {}), ISQLiteDB::kOk) << sql.toStdString();
}

} // namespace

// Every kind of file a database path may name. A file that is not ours, or a
// damaged one, is refused by the check and by the opening, and keeps every
// byte; no journal or other file is left beside it.
TEST(QVDatabase, OnlyOurOwnUndamagedFilesOpenAndNothingElseIsWritten)
{
    const QString folder = FreshFolder();
    const auto at = [&](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };

    RawSql(at("notes.sqlite"), QStringLiteral("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                                              "INSERT INTO notes(text) VALUES ('keep me')"));
    // Another program that happens to keep a table of the same name.
    RawSql(at("lookalike.qvdb"),
           QStringLiteral("CREATE TABLE DBProperties (DBPropId TEXT, DBPropValue TEXT, UNIQUE (DBPropId));"
                          "CREATE TABLE studies(id INTEGER PRIMARY KEY, title TEXT);"
                          "CREATE TABLE series(id INTEGER PRIMARY KEY);CREATE TABLE images(id INTEGER PRIMARY KEY)"));
    // Carries an application_id, but not ours, so having one is not enough.
    RawSql(at("stamped-by-other.qvdb"), QStringLiteral("PRAGMA application_id = 1234; CREATE TABLE t(x)"));
    // WAL mode is recorded in the file and outlasts the connection. Opening such a file in the
    // usual way, even just to read, can create -wal and -shm files beside it, which the folder
    // listing at the end would show.
    RawSql(at("wal.sqlite"), QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    WriteFile(at("text.qvdb"), "just some text, not a database at all\n");
    WriteFile(at("empty.qvdb"), QByteArray());
    MakeOldestFile(at("oldest.qvdb"));
    {
        CQVDatabase today(at("today.qvdb"));
        ASSERT_TRUE(today.InitDatabase());
        CQVDatabase damaged(at("truncated.qvdb"));
        ASSERT_TRUE(damaged.InitDatabase());
        // Enough rows to fill many pages, so that half the file lacks some.
        damaged.RunInTransaction([&] {
            for (int i = 0; i < 400; ++i)
                damaged.GetConnection()->Query(QStringLiteral("INSERT INTO keywords(name) VALUES (?)"), {},
                                               QString(200, QLatin1Char('a' + i % 26)));
        });
    }
    {
        QFile truncated(at("truncated.qvdb"));
        ASSERT_GT(truncated.size(), 40000);
        ASSERT_TRUE(truncated.resize(truncated.size() / 2));
    }
    // Taken after the databases above are closed and the file is cut, so that it lists only the
    // files under test.
    const QStringList before = FolderListing(folder);

    using Kind = CQVDatabase::FileKind;
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"notes.sqlite", Kind::Foreign},   {"lookalike.qvdb", Kind::Foreign}, {"stamped-by-other.qvdb", Kind::Foreign},
        {"wal.sqlite", Kind::Foreign},     {"text.qvdb", Kind::Foreign},      {"empty.qvdb", Kind::Foreign},
        {"truncated.qvdb", Kind::Damaged}, {"today.qvdb", Kind::Ours},        {"oldest.qvdb", Kind::Ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = at(c.name);
        const QByteArray md5 = Md5(path);
        const CQVDatabase::FileCheck check = CQVDatabase::CheckDatabaseFile(path);
        // The quick check takes the truncated file for ours, and only the opening finds the
        // damage. The kinds are compared as int so that a failure prints readable numbers.
        EXPECT_EQ(int(check.kind), int(c.kind == Kind::Damaged ? Kind::Ours : c.kind)) << check.reason.toStdString();
        EXPECT_EQ(CQVDatabase::CheckIfQuorvantisDatabaseFile(path), c.kind != Kind::Foreign);
        CQVDatabase db(path);
        EXPECT_EQ(db.InitDatabase(), c.kind == Kind::Ours);
        // Bytes are compared for refused files only: opening the oldest file is meant to change
        // it, as it gains tables and a column.
        if (c.kind != Kind::Ours) {
            EXPECT_EQ(int(db.LastOpenFailure().kind), int(c.kind));
            EXPECT_FALSE(db.HasConnection());
            EXPECT_EQ(Md5(path), md5);
            EXPECT_TRUE(db.LastOpenFailure().Describe(path).contains(path));
            EXPECT_TRUE(db.LastOpenFailure().Message(path).endsWith(db.LastOpenFailure().Describe(path)));
        }
    }
    EXPECT_EQ(FolderListing(folder), before);
    // A second attempt is refused as well; the failed opening has not turned the damaged file into
    // one that passes.
    EXPECT_EQ(CQVDatabase(at("truncated.qvdb")).InitDatabase(), false);
}

TEST(QVDatabase, ANewFileIsMadeAsideAndCarriesTheProgramsIdentity)
{
    const QString folder = FreshFolder();
    const QString path = folder + QStringLiteral("/fresh.qvdb");
    CQVDatabase db(path);
    ASSERT_TRUE(db.InitDatabase());
    EXPECT_EQ(Scalar(db.GetConnection(), QStringLiteral("PRAGMA application_id")),
              QString::number(qvdb::schema::kApplicationId));
    // The database is still open here, so neither the file it was prepared in nor a journal may
    // remain beside it, even while it is in use.
    EXPECT_EQ(FolderListing(folder), QStringList{QStringLiteral("fresh.qvdb")});
    EXPECT_EQ(int(CQVDatabase::CheckDatabaseFile(path).kind), int(CQVDatabase::FileKind::Ours));
}

// A pipe chosen as a database is refused at once: opening it would wait for a writer.
TEST(QVDatabase, APipeIsRefusedWithoutBeingOpened)
{
    const QString path = FreshFolder() + QStringLiteral("/pipe.qvdb");
    // The pipe never gets a writer, so code that opened it for reading would hang the test here
    // instead of failing it. The kind of file has to be found out from the file system first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(int(CQVDatabase::CheckDatabaseFile(path).kind), int(CQVDatabase::FileKind::Foreign));
    CQVDatabase db(path);
    EXPECT_FALSE(db.InitDatabase());
}
