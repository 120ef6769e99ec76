/*
 * Opens the database file, hands each calling thread its own connection, runs units of writes as
 * transactions and searches study rows. InitDatabase or OpenForReading has to succeed first: they
 * set m_ready, and until then State gives null and the methods built on it do nothing or answer
 * empty. Connections live in m_states under m_stateGuard, which is not recursive, so State must
 * not be called with it held. Files copied or doomed during a transaction are listed in the
 * thread's state and settled when RunInTransaction commits or rolls back.
 */
#include "database/QVDatabase.h"

#include "database/DatabaseFilters.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"
#include "foundation/DicomDateTime.h"
#include "foundation/StringUtils.h"
#include "platform/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

using namespace qvdb;

CQVDatabase::CQVDatabase(QString path) : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    // completeBaseName cuts only the last suffix: "/data/my.old.qvdb" gives
    // "/data/my.old.qvstorage".
    m_storageFolder = QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                                      QStringLiteral(".qvstorage"));
    m_storageParts = m_storageFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

CQVDatabase::~CQVDatabase()
{
    std::lock_guard guard(m_stateGuard);
    m_states.clear();
}

// Finds the calling thread's state or opens a connection for it. The map holds pointers, so the
// answer stays valid while other threads add entries, but not past a clear of m_states in
// InitDatabase or OpenForReading.
CQVDatabase::ThreadState* CQVDatabase::State() const
{
    std::lock_guard guard(m_stateGuard);
    const auto id = std::this_thread::get_id();
    if (auto it = m_states.find(id); it != m_states.end())
        return it->second.get();
    // Before a successful opening no connection may be made here, as the file has not been judged
    // yet.
    if (!m_ready)
        return nullptr;
    CSQLiteDB::OpenOptions options;
    options.readOnly = m_readOnly;
    std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(m_path, options);
    if (!db)
        return nullptr;
    // Connections opened later take over the current wait and read-only setting, so all threads
    // work under the same terms.
    db->SetBusyTimeout(m_busyWait);
    auto state = std::make_unique<ThreadState>();
    state->db = std::move(db);
    ThreadState* raw = state.get();
    m_states.emplace(id, std::move(state));
    return raw;
}

CSQLiteDB* CQVDatabase::GetConnection() const
{
    ThreadState* state = State();
    return state ? state->db.get() : nullptr;
}

bool CQVDatabase::HasConnection() const
{
    std::lock_guard guard(m_stateGuard);
    return m_ready;
}

namespace {
// A file another process holds locked is waited for this long while it is opened (a start shows its window
// within it); a file still locked then is told as busy, and left as it is.
constexpr std::chrono::milliseconds kOpeningBusyWait{2000};

// The message is that of the connection's latest failure, so this has to run before another
// statement does on it.
CQVDatabase::FileCheck BusyCheck(CSQLiteDB& db, int rc)
{
    CQVDatabase::FileCheck check;
    check.kind = CQVDatabase::FileKind::Busy;
    const QString message = db.LastErrorMessage();
    check.reason = message.isEmpty() ? CSQLiteDB::ResultText(rc) : message;
    return check;
}
} // namespace

bool CQVDatabase::IsBusyCode(ErrorCode code)
{
    // SQLite's extended codes keep the primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) is
    // 0x205, and 0x205 & 0xff is 5, kBusy.
    return (code & 0xff) == ISQLiteDB::kBusy || (code & 0xff) == ISQLiteDB::kLocked;
}

bool CQVDatabase::InitDatabase()
{
    {
        // The lock ends with this block, because State takes the same mutex further down.
        // m_readOnly is reset for an object that was opened for reading before.
        std::lock_guard guard(m_stateGuard);
        m_ready = false;
        m_readOnly = false;
        m_states.clear();
    }
    m_openFailure = {};
    // Stops here so that an empty path cannot reach CreateDatabaseFile.
    if (m_path.isEmpty()) {
        m_openFailure = CheckDatabaseFile(m_path);
        return false;
    }

    // The file is judged before it is opened for writing: a file that is
    // not ours, or that SQLite finds damaged, is left exactly as it is.
    FileCheck check = CheckDatabaseFile(m_path);
    // A created file has to pass the same test below as one that was found.
    if (check.kind == FileKind::Missing)
        check = CreateDatabaseFile(m_path);
    if (check.kind != FileKind::Ours) {
        m_openFailure = check;
        return false;
    }

    std::unique_ptr<CSQLiteDB> opened = CSQLiteDB::Open(m_path);
    if (!opened) {
        m_openFailure.kind = FileKind::Unreadable;
        m_openFailure.reason = QStringLiteral("SQLite cannot open it");
        return false;
    }
    // Another program may hold the file locked (an open write transaction): the opening does not wait for it
    // longer than this, and calls it busy, not damaged.
    opened->SetBusyTimeout(kOpeningBusyWait);
    // Reading only; a journal of our own interrupted write is rolled back first.
    int checkRc = ISQLiteDB::kDone;
    // The text is also filled when a lock kept the check from running, so the code is looked at
    // before the file is called damaged.
    if (const QString damage = FindDamage(*opened, &checkRc); !damage.isEmpty()) {
        if (IsBusyCode(ErrorCode(checkRc))) {
            m_openFailure = BusyCheck(*opened, checkRc);
            return false;
        }
        m_openFailure.kind = FileKind::Damaged;
        m_openFailure.reason = damage;
        return false;
    }
    // A file that has every table and column needs no write: it opens while another process of this program
    // writes it (an import holds its write lock for a whole study).
    int schemaRc = ISQLiteDB::kDone;
    const bool incomplete = SchemaIncomplete(*opened, check.stamped, &schemaRc);
    if (IsBusyCode(ErrorCode(schemaRc))) {
        m_openFailure = BusyCheck(*opened, schemaRc);
        return false;
    }
    // Ownership moves into m_states below; this pointer holds until the map is cleared.
    CSQLiteDB* db = opened.get();
    {
        // Registered before the schema work, since TableExists, GetVersion and RunInTransaction
        // reach the connection through State. Otherwise State would answer null, m_ready being
        // still false.
        std::lock_guard guard(m_stateGuard);
        auto state = std::make_unique<ThreadState>();
        state->db = std::move(opened);
        m_states.emplace(std::this_thread::get_id(), std::move(state));
        m_ready = true;
    }

    // An older file gains what later versions added in one write
    // transaction: another process opening it meanwhile sees either the old
    // tables or all of them with their columns.
    int keywordsResult = ISQLiteDB::kOk;
    ErrorCode schemaResult = ISQLiteDB::kOk;
    if (!incomplete) {
        m_buildVersion = GetVersion();
    } else {
        // Results of the single statements are not looked at here: a failure is noted by the
        // connection, and RunInTransaction then rolls back everything and answers its code.
        schemaResult = RunInTransaction([&] {
            // DBProperties stands for all base tables: where it exists they are taken as present,
            // and only the later additions below are made.
            if (TableExists(QStringLiteral("DBProperties"))) {
                m_buildVersion = GetVersion();
            } else {
                using namespace schema;
                // Each table comes before its indexes, since CREATE INDEX fails without its table.
                for (const char* statement :
                     {kDBProperties, kStudies, kStudiesUniqueIdIndex, kSeries, kImages, kSeriesStudyIdIndex,
                      kSeriesUniqueIdIndex, kImagesSeriesIdIndex, kImagesUniqueIdIndex, kKeywords}) {
                    db->ExecuteLocked(QString::fromUtf8(statement), {});
                }
                keywordsResult = db->ExecuteLocked(QString::fromUtf8(schema::kStudiesKeywordsRel), {});
                m_buildVersion = GetVersion();
                // A version already stored is kept; only a file without one gets this program's.
                if (m_buildVersion.isEmpty()) {
                    m_buildVersion = ProgramVersion();
                    SetVersion(m_buildVersion);
                }
            }

            // From here on the steps serve new and older files alike; IF NOT EXISTS makes these
            // three do nothing where the table or index is there.
            db->ExecuteLocked(QString::fromUtf8(schema::kAnnotations), {});
            db->ExecuteLocked(QString::fromUtf8(schema::kAnnotationsFilePathIndex), {});
            db->ExecuteLocked(QString::fromUtf8(schema::kStatusTypes), {});

            bool hasStatusId = false;
            // Cell 1 of a table_info row is the column's name; cell 0 is its number.
            db->Execute(QStringLiteral("PRAGMA table_info(studies)"), [&](const SQLiteRow& row) {
                if (CellText(row, 1) == QLatin1String("statusId"))
                    hasStatusId = true;
                return ISQLiteDB::kOk;
            });
            if (!hasStatusId)
                db->Execute(QString::fromUtf8(schema::kAddStatusIdColumn), {});
            // An older file of ours, recognised by its tables, now says so itself.
            if (!check.stamped)
                db->Execute(QStringLiteral("PRAGMA application_id = %1").arg(qint64(schema::kApplicationId)), {});
        });
    }
    // A failed transaction outranks the result of the one statement, which may have succeeded and
    // been rolled back.
    if (schemaResult != ISQLiteDB::kOk)
        keywordsResult = schemaResult;
    // Seeding runs in a transaction of its own, after the schema has been committed, because it
    // needs the status table.
    if (keywordsResult == ISQLiteDB::kOk)
        SeedStatusTypes();

    if (keywordsResult != ISQLiteDB::kOk) {
        if (IsBusyCode(ErrorCode(keywordsResult)))
            m_openFailure = BusyCheck(*db, keywordsResult);
        else {
            m_openFailure.kind = FileKind::Unreadable;
            m_openFailure.reason = CSQLiteDB::ResultText(keywordsResult);
        }
        std::lock_guard guard(m_stateGuard);
        m_ready = false;
        // Destroys the connection db points to, so its error message had to be read above.
        m_states.clear();
        return false;
    }
    // The short wait was for opening only; the connection now serves this thread's normal work.
    db->SetBusyTimeout(m_busyWait);
    return true;
}

// Differs from InitDatabase in that it neither checks the whole file for damage nor adds missing
// tables, and leaves m_buildVersion as it was.
bool CQVDatabase::OpenForReading(std::chrono::milliseconds busyWait)
{
    {
        std::lock_guard guard(m_stateGuard);
        m_ready = false;
        m_states.clear();
    }
    m_openFailure = {};
    const FileCheck check = CheckDatabaseFile(m_path);
    if (check.kind != FileKind::Ours) {
        m_openFailure = check;
        if (check.kind == FileKind::Missing)
            m_openFailure.reason = QStringLiteral("no such file");
        return false;
    }
    CSQLiteDB::OpenOptions options;
    options.readOnly = true;
    std::unique_ptr<CSQLiteDB> opened = CSQLiteDB::Open(m_path, options);
    if (!opened) {
        m_openFailure.kind = FileKind::Unreadable;
        m_openFailure.reason = QStringLiteral("SQLite cannot open it");
        return false;
    }
    opened->SetBusyTimeout(busyWait);
    // One read of the schema: a file another process holds locked answers busy here.
    const int rc = opened->Query(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"), {});
    // A query that ran to its end answers kDone, not kOk.
    if (rc != ISQLiteDB::kDone) {
        if (IsBusyCode(ErrorCode(rc))) {
            m_openFailure = BusyCheck(*opened, rc);
        } else {
            m_openFailure.kind = (rc & 0xff) == 11 /* SQLITE_CORRUPT */ ? FileKind::Damaged : FileKind::Unreadable;
            const QString message = opened->LastErrorMessage();
            m_openFailure.reason = message.isEmpty() ? CSQLiteDB::ResultText(rc) : message;
        }
        return false;
    }
    // The settings change only after success and in the same locked step as m_ready, so a thread
    // that finds the database ready also opens its connection read-only with this wait.
    std::lock_guard guard(m_stateGuard);
    m_busyWait = busyWait;
    m_readOnly = true;
    auto state = std::make_unique<ThreadState>();
    state->db = std::move(opened);
    m_states.emplace(std::this_thread::get_id(), std::move(state));
    m_ready = true;
    return true;
}

void CQVDatabase::SetBusyWait(std::chrono::milliseconds wait)
{
    std::lock_guard guard(m_stateGuard);
    m_busyWait = wait;
    // Looks into the map directly: State would lock the held mutex again. Connections other
    // threads already have keep their old wait.
    if (auto it = m_states.find(std::this_thread::get_id()); it != m_states.end() && it->second->db)
        it->second->db->SetBusyTimeout(wait);
}

// Fills in the default statuses when the table is empty, so a file whose statuses were all deleted
// gets them back at the next InitDatabase.
void CQVDatabase::SeedStatusTypes()
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    // Read first: a file that has its statuses is not written (another process may hold its write lock).
    if (db->QueryInt64(QStringLiteral("SELECT COUNT(*) FROM status_types")) > 0)
        return;
    RunInTransaction([&] {
        // Counted again inside the transaction, because another process may have added them since
        // the first count.
        const int64_t count = db->QueryInt64(QStringLiteral("SELECT COUNT(*) FROM status_types"));
        if (count != 0)
            return;
        int order = 0;
        // order runs from 0 for "Unread" to 7 for "Signed".
        for (const auto& status : schema::kDefaultStatuses) {
            db->Query(QString::fromUtf8(schema::kInsertStatusType), {}, QString::fromUtf16(status.name),
                      static_cast<int>(status.color), order++);
        }
    });
}

bool CQVDatabase::TableExists(const QString& table) const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return false;
    bool found = false;
    db->Query(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = \"table\" AND name = ?"),
        [&](const SQLiteRow& row) {
            if (!row.empty())
                found = true;
            return ISQLiteDB::kOk;
        },
        table);
    return found;
}

bool CQVDatabase::CheckIfQuorvantisDatabaseFile(const QString& path)
{
    return CheckDatabaseFile(path).kind == FileKind::Ours;
}

// Without a connection or a stored version no row arrives and the text stays empty, which
// InitDatabase takes as "not written yet".
QString CQVDatabase::GetVersion() const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return {};
    QString version;
    db->Query(
        QStringLiteral("\nSELECT DBPropValue FROM DBProperties WHERE DBPropId == ?\n"),
        [&](const SQLiteRow& row) {
            version = CellText(row, 0);
            return ISQLiteDB::kOk;
        },
        QStringLiteral("Build Version"));
    return version;
}

void CQVDatabase::SetVersion(const QString& version)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    db->Query(QStringLiteral("\nINSERT OR REPLACE INTO DBProperties ( DBPropId, DBPropValue) VALUES ( ?, ?)\n"), {},
              QStringLiteral("Build Version"), version);
}

// An outermost call owns the transaction and settles the files; a nested one only reports into it.
// The body need not check its statements, since failures are collected by the connection.
CQVDatabase::ErrorCode CQVDatabase::RunInTransaction(const std::function<void()>& body)
{
    ThreadState* state = State();
    if (!state)
        return ISQLiteDB::kError;
    CSQLiteDB* db = state->db.get();

    if (db->IsInTransaction()) {
        // Joins the open transaction; its owner commits or rolls back.
        db->BeginTransaction();
        try {
            body();
        } catch (...) {
            // Noted so that the outer unit rolls back even if the exception is caught on its way
            // there.
            db->NoteFailure(ISQLiteDB::kAbort);
            db->EndTransaction();
            throw;
        }
        const ErrorCode failure = db->TransactionError();
        db->EndTransaction();
        return failure;
    }

    // The body has not run, so there is nothing to undo; a locked file shows up here as a busy
    // code.
    const ErrorCode begun = db->BeginTransaction();
    if (begun != ISQLiteDB::kOk)
        return begun;

    // The copies are removed before their journal lines are struck: should the process die in
    // between, the journal still names what is left. The queued deletions are dropped because
    // their rows exist again.
    auto abandon = [&] {
        db->Rollback();
        // Copies made for the rolled-back rows are not wanted.
        for (const QString& file : state->created)
            QFile::remove(file);
        state->created.clear();
        StrikeCopyLines(state->copyLines);
        state->pendingDeletes.clear();
    };

    try {
        body();
    } catch (...) {
        abandon();
        throw;
    }
    ErrorCode result = db->TransactionError();
    if (result == ISQLiteDB::kOk) {
        // The commit itself can fail, for instance when the file is locked or the disk is full;
        // control then falls through to abandon.
        result = db->EndTransaction();
        if (result == ISQLiteDB::kOk) {
            // The copies now belong to committed rows, so they are only forgotten, not deleted,
            // and their journal lines go.
            state->created.clear();
            StrikeCopyLines(state->copyLines);
            // Files of deleted rows go only now that their rows are gone for good.
            std::vector<QString> doomed;
            // Swapped out first, so the thread's queue is already empty while the files are
            // removed.
            doomed.swap(state->pendingDeletes);
            for (const QString& file : doomed)
                RemoveStorageFile(file);
            return ISQLiteDB::kOk;
        }
    }
    abandon();
    return result;
}

int64_t CQVDatabase::ParseDateTime(const QString& text)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::ParseDateTime(text);
}

QString CQVDatabase::ProgramVersion()
{
    QStringList parts = QString::fromLatin1(QV_VERSION_STRING).split(QLatin1Char('.'));
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    for (QString& p : parts)
        p = QString::number(p.toUInt());
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

// The birth date and study moment are formatted in UTC, as they were stored, while the added and
// opened stamps appear in local time. A time of 0 gives an empty text. The uid, size and status
// are not searched.
QStringList CQVDatabase::StudyRecord::SearchedTexts() const
{
    return {patientName,
            patientID,
            DisplayDate(patientBirthDate, false),
            description,
            studyExamID,
            modality,
            QString::number(images),
            DisplayDate(timeDate, false),
            DisplayStudyTime(timeDate),
            DisplayDate(timeDateAdded, true),
            DisplayTime(timeDateAdded, true),
            DisplayDate(timeDateOpened, true),
            DisplayTime(timeDateOpened, true),
            referringPhysician,
            performingPhysician,
            readingPhysician,
            institution,
            accessionNumber};
}

bool CQVDatabase::StudyRecord::Matches(const QString& text) const
{
    // Empty text matches no row, so a caller that wants the full list for an empty search has to
    // skip this call.
    if (text.isEmpty())
        return false;
    const QStringList texts = SearchedTexts();
    // The text has to lie within one field; position 0 counts as found, hence >= 0.
    return std::any_of(texts.begin(), texts.end(), [&](const QString& field) { return FindNoCase(field, text) >= 0; });
}
