#pragma once
// SQLite connection of the local study database.
//
// Sharing one file between processes: every database path has a named
// inter-process lock. ExecuteLocked, BeginTransaction and EndTransaction make
// their first try under it; any try that answers SQLITE_BUSY or SQLITE_LOCKED
// is repeated under the lock with a short, growing pause until the busy
// timeout runs out, and only then is the busy code answered.
//
// A connection is used by one thread at a time; a recursive lock guards it
// against misuse, but callers that work from several threads should give each
// thread its own connection (CQVDatabase does) so that transactions and the
// last inserted row id stay with the thread that made them.

#include "database/DatabaseText.h"
#include "database/ISQLiteDB.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class CSQLiteDB;

// A cell of the row a statement stands on, read the way CellText reads a
// copied row: NULL and blobs give empty text.
QString StatementText(sqlite3_stmt* stmt, int column);
// The same cell as qvdb::ToInt64 reads its text.
int64_t StatementInt64(sqlite3_stmt* stmt, int column);

class CSQLitePreparedStatement final : public ISQLiteDB::ISQLitePreparedStatement
{
public:
    CSQLitePreparedStatement(CSQLiteDB* db, QString sql);
    ~CSQLitePreparedStatement();
    CSQLitePreparedStatement(const CSQLitePreparedStatement&) = delete;
    CSQLitePreparedStatement& operator=(const CSQLitePreparedStatement&) = delete;

    ISQLiteDB::ESQLiteErrorCode Execute(const SQLiteParams& params, SQLiteRowCallback callback) override;
    // Runs the statement and hands each result row to `row` as SQLite's own
    // statement, read with sqlite3_column_*: nothing is copied on the way.
    // `row` answers kOk to go on; anything else stops and is answered.
    ISQLiteDB::ESQLiteErrorCode Step(const SQLiteParams& params, const std::function<int(sqlite3_stmt*)>& row);
    bool IsPrepared() const { return m_stmt != nullptr; }
    // Code of the failed preparation, kOk when prepared.
    ISQLiteDB::ESQLiteErrorCode PrepareResult() const { return m_prepareResult; }
    const QString& Sql() const { return m_sql; }

private:
    int Bind(const SQLiteParams& params);

    CSQLiteDB* m_db;
    QString m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    ISQLiteDB::ESQLiteErrorCode m_prepareResult = ISQLiteDB::kError;
};

class CSQLiteDB final : public ISQLiteDB
{
public:
    struct OpenOptions {
        bool readOnly = false;        // never creates or writes the file
        bool interProcessLock = true; // take part in the path's named lock
        // Read-only and without SQLite's locks and journal handling: the file is
        // read as it lies, also when a journal left beside it would have to be
        // rolled back first (which a read-only connection cannot do).
        bool immutable = false;
    };

    // A new open connection, or null when SQLite cannot open the file.
    static std::unique_ptr<CSQLiteDB> Open(const QString& path);
    static std::unique_ptr<CSQLiteDB> Open(const QString& path, const OpenOptions& options);
    ~CSQLiteDB() override;
    CSQLiteDB(const CSQLiteDB&) = delete;
    CSQLiteDB& operator=(const CSQLiteDB&) = delete;

    bool IsOpen() const override { return m_open; }
    ESQLiteErrorCode Execute(const QString& sql, SQLiteRowCallback callback) override;
    ESQLiteErrorCode ExecuteLocked(const QString& sql, SQLiteRowCallback callback) override;
    std::shared_ptr<ISQLitePreparedStatement> GetStatement(const QString& sql) override;
    ESQLiteErrorCode Query(const QString& sql, SQLiteRowCallback callback) override;
    ESQLiteErrorCode QueryParams(const QString& sql, SQLiteRowCallback callback, const SQLiteParams& params);
    // The cached statement of `sql` run through CSQLitePreparedStatement::Step.
    ESQLiteErrorCode QueryRows(const QString& sql, const SQLiteParams& params,
                               const std::function<int(sqlite3_stmt*)>& row);

    // What a reader compares to learn that the file's rows may have changed:
    // commits of other connections (SQLite's data version) and the rows this
    // connection has written. Equal valid stamps: no row changed in between.
    // Inside a transaction of this connection the stamp is not valid.
    struct ChangeStamp {
        int64_t otherCommits = -1;
        int64_t ownChanges = -1;
        bool IsValid() const { return otherCommits >= 0 && ownChanges >= 0; }
        bool operator==(const ChangeStamp&) const = default;
    };
    ChangeStamp GetChangeStamp();

    // Binds each argument as one text parameter: text as it is, integers in
    // decimal, floating-point values with eight decimals.
    template <typename A, typename... Args>
    ESQLiteErrorCode Query(const QString& sql, SQLiteRowCallback callback, const A& first, const Args&... args)
    {
        SQLiteParams params;
        params.reserve(1 + sizeof...(Args));
        params.push_back(MakeParam(first));
        (params.push_back(MakeParam(args)), ...);
        return QueryParams(sql, std::move(callback), params);
    }

    // The integer in the first column of the last row `sql` gives (an id, a
    // count); -1 when it gives no row.
    template <typename... Args> int64_t QueryInt64(const QString& sql, const Args&... args)
    {
        int64_t value = -1;
        Query(
            sql,
            [&](const SQLiteRow& row) {
                value = qvdb::ToInt64(CellText(row, 0));
                return kOk;
            },
            args...);
        return value;
    }

    // Transactions nest: an inner begin joins the transaction already open on
    // this connection, an inner end only leaves it, and the outermost end
    // commits. A failed statement inside the transaction is remembered
    // (TransactionError) so the owner can roll the whole unit back.
    ESQLiteErrorCode BeginTransaction() override;
    ESQLiteErrorCode EndTransaction() override;
    // Rolls back the whole transaction, whatever the nesting depth.
    ESQLiteErrorCode Rollback() override;
    bool IsInTransaction() const override { return m_transactionDepth > 0; }
    int TransactionDepth() const { return m_transactionDepth; }
    // First SQLite failure since the outermost begin, kOk when none.
    ESQLiteErrorCode TransactionError() const { return m_transactionError; }
    void NoteFailure(int code);

    int64_t GetLastInsertId(const QString& table) override;
    ESQLiteErrorCode CreateFunction(const QString& name, ISQLiteFunction* function) override;
    ESQLiteErrorCode CreateAggregate(const QString& name, ISQLiteFunction* function) override;
    int GetLimit(int id) override;

    // Longest time a busy file is waited for before the busy code is answered.
    void SetBusyTimeout(std::chrono::milliseconds timeout) { m_busyTimeout = timeout; }
    std::chrono::milliseconds BusyTimeout() const { return m_busyTimeout; }
    bool HasInterProcessLock() const;
    const QString& LockName() const { return m_lockName; }
    // SQLite's message of the last failure on this connection.
    QString LastErrorMessage() const;
    // SQLite's text for a result code ("database or disk is full").
    static QString ResultText(int code);
    size_t CachedStatementCount() const;

    // The lock name every process derives from a database path.
    static QString MakeLockName(const QString& path);

    static SQLiteParamPtr MakeParam(const QString& v);
    static SQLiteParamPtr MakeParam(const char16_t* v) { return MakeParam(QString::fromUtf16(v)); }
    static SQLiteParamPtr MakeParam(int v);
    static SQLiteParamPtr MakeParam(unsigned int v) { return MakeParam(static_cast<int64_t>(v)); }
    static SQLiteParamPtr MakeParam(long v) { return MakeParam(static_cast<int64_t>(v)); }
    static SQLiteParamPtr MakeParam(long long v);
    static SQLiteParamPtr MakeParam(double v);
    static SQLiteParamPtr MakeParam(float v) { return MakeParam(static_cast<double>(v)); }
    static SQLiteParamPtr MakeParam(bool v) { return MakeParam(v ? 1 : 0); }
    static SQLiteParamPtr MakeParam(const SQLiteParamPtr& v) { return v; }

private:
    friend class CSQLitePreparedStatement;
    class PathLock;

    CSQLiteDB(const QString& path, const OpenOptions& options);

    // One SQLite call repeated while busy; firstUnderLock makes the first try
    // under the inter-process lock as well.
    template <typename Try> int Retry(Try&& attempt, bool firstUnderLock);
    template <typename Try> int UnderLock(Try&& attempt);
    int ExecOnce(const QString& sql);
    template <typename Exec> ESQLiteErrorCode WithRowCallback(SQLiteRowCallback callback, Exec&& exec);
    static int ExecRow(void* self, int columns, char** values, char** names);

    sqlite3* m_db = nullptr;
    bool m_open = false;
    std::unique_ptr<PathLock> m_lock;
    int m_lockDepth = 0;
    QString m_lockName;
    std::vector<SQLiteRowCallback> m_callbacks;
    std::vector<bool> m_callbackStopped;
    int m_transactionDepth = 0;
    ESQLiteErrorCode m_transactionError = kOk;
    std::unordered_map<QString, std::shared_ptr<CSQLitePreparedStatement>> m_cache;
    std::chrono::milliseconds m_busyTimeout{60000};
    // Recursive because it is re-entered on one thread: a cached statement run
    // by Execute takes it again, and row callbacks run with it held and may
    // query the database.
    mutable std::recursive_mutex m_guard;
};
