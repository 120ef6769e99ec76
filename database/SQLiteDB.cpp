/*
 * Wraps one SQLite connection so that several threads can share it and several processes can take
 * turns on its file. Calls take m_guard and then go one of two ways: raw SQL runs through
 * sqlite3_exec and ExecRow, while parameterised SQL becomes a cached prepared statement that is
 * bound, stepped and reset. These methods call each other with the guard already held, so it must
 * be lockable again by the thread that owns it. Busy answers are absorbed by Retry, which can take
 * the named per-path lock around a try. While a transaction is open, the first real failure is
 * remembered in m_transactionError and nested begins are only counted.
 */
#include "database/SQLiteDB.h"

#include "foundation/InterProcessMutex.h"
#include "foundation/PathUtils.h"

#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <thread>

// A missing parameter and a blob both give an empty string, so a caller that must tell them from
// empty text has to look at the parameter itself.
QString ParamToString(const SQLiteParamPtr& value)
{
    if (!value || value->IsBlob())
        return {};
    return value->ToString();
}

// An index past the end of the row gives an empty string, so a reader may ask for a column the
// query did not return.
QString CellText(const SQLiteRow& row, size_t i)
{
    return i < row.size() ? ParamToString(row[i].second) : QString();
}

namespace {

QString FromUtf8Text(const unsigned char* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// The order of the two calls matters: sqlite3_column_text16 may convert the stored value, and only
// after that does sqlite3_column_bytes16 give the size of the UTF-16 form. The size is in bytes,
// so "abc" reports 6 and is read as 3 units.
QString ColumnText(sqlite3_stmt* stmt, int column)
{
    const void* text = sqlite3_column_text16(stmt, column);
    if (!text)
        return {};
    return QString::fromUtf16(static_cast<const char16_t*>(text), sqlite3_column_bytes16(stmt, column) / 2);
}

} // namespace

// The type is read before the text is asked for, because a conversion by SQLite can make a later
// type query meaningless. NULL and blobs come back as an empty string; integers and floats come
// back as their text.
QString StatementText(sqlite3_stmt* stmt, int column)
{
    const int type = sqlite3_column_type(stmt, column);
    return type == SQLITE_NULL || type == SQLITE_BLOB ? QString() : ColumnText(stmt, column);
}

// An integer cell is read directly. A cell of another type goes through its text, so a number
// stored as text, such as '42', is parsed, while NULL and blobs reach the parser as an empty
// string.
int64_t StatementInt64(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER)
        return sqlite3_column_int64(stmt, column);
    return qvdb::ToInt64(StatementText(stmt, column));
}

namespace {

// SQLite's NOCASE collation works on UTF-8 only, so in a UTF-16 file every
// comparison of a NOCASE column (index searches and inserts included) would
// convert both texts first. This is the same order computed on UTF-16 units:
// code points compared with only A-Z folded to lower case, a shorter text
// before a longer one it starts. Surrogates are read as SQLite reads them.
int Utf16NoCase(void*, int bytes1, const void* text1, int bytes2, const void* text2)
{
    const auto* a = static_cast<const unsigned char*>(text1);
    const auto* b = static_cast<const unsigned char*>(text2);
    const int n1 = bytes1 / 2;
    const int n2 = bytes2 / 2;
    // Units are put together byte by byte, low byte first, which matches the SQLITE_UTF16LE
    // registration and asks no alignment of SQLite's buffers.
    auto unit = [](const unsigned char* p, int i) -> char32_t {
        return char32_t(p[2 * i]) | (char32_t(p[2 * i + 1]) << 8);
    };
    auto next = [&](const unsigned char* p, int n, int& i) -> char32_t {
        char32_t c = unit(p, i++);
        // A high surrogate is joined with the unit after it: D83D DE00 becomes (0x3D << 10) +
        // 0x200 + 0x10000 = 0x1F600. Comparing bare units would put that character before U+FF01,
        // though its code point is larger. A high surrogate at the very end of the text has no
        // partner and is compared as it is.
        if (c >= 0xD800 && c < 0xDC00 && i < n) {
            const char32_t c2 = unit(p, i++);
            c = ((c & 0x3FF) << 10) + (c2 & 0x3FF) + 0x10000;
        }
        // Folding goes to lower case, which matters for the characters between Z and a: '[' (0x5B)
        // sorts before 'A', because 'A' is compared as 0x61.
        if (c >= U'A' && c <= U'Z')
            c += U'a' - U'A';
        return c;
    };
    int i = 0;
    int j = 0;
    while (i < n1 && j < n2) {
        const char32_t ca = next(a, n1, i);
        const char32_t cb = next(b, n2, j);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // The common part is equal here, so the text with units left over is the larger one: "ab"
    // sorts before "ABC". The order must stay stable over time, since indexes on NOCASE columns
    // are stored in it.
    if (i < n1)
        return 1;
    if (j < n2)
        return -1;
    return 0;
}

bool IsBusy(int rc)
{
    // Extended codes (SQLITE_BUSY_SNAPSHOT, ...) keep the primary code in the low byte.
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// SQLITE_ROW and SQLITE_DONE are nonzero but are normal answers of sqlite3_step, so a plain test
// against SQLITE_OK would count every finished query as a failure.
bool IsFailure(int rc)
{
    return rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE;
}

} // namespace

// The named lock shared by every connection to one database path, in any
// process of this user.
class CSQLiteDB::PathLock
{
public:
    explicit PathLock(const QString& name) : m_mutex(name) {}
    bool IsValid() { return m_mutex.GetHandle() != nullptr; }
    void Lock() { m_mutex.Wait(); }
    void Unlock() { m_mutex.Release(); }

private:
    InterProcessMutex m_mutex;
};

QString CSQLiteDB::MakeLockName(const QString& path)
{
    // The path made into a file name; the mutex turns any name into a safe,
    // bounded lock-file name of its own.
    QString name = MakeValidFileName(path);
    return name;
}

std::unique_ptr<CSQLiteDB> CSQLiteDB::Open(const QString& path)
{
    return Open(path, OpenOptions{});
}

// Gives either an open connection or a null pointer; the SQLite error code of a failed open is not
// passed on.
std::unique_ptr<CSQLiteDB> CSQLiteDB::Open(const QString& path, const OpenOptions& options)
{
    std::unique_ptr<CSQLiteDB> db(new CSQLiteDB(path, options)); // the constructor is private
    if (!db->IsOpen())
        return nullptr;
    return db;
}

CSQLiteDB::CSQLiteDB(const QString& path, const OpenOptions& options)
{
    int rc;
    // The immutable option wins over readOnly. It tells SQLite that the file cannot change, so
    // locking and change detection are skipped, and the option suits only files that nobody writes
    // while they are open. Building the address through QUrl escapes characters that have a
    // meaning there: a '#' in the file name becomes %23 instead of cutting the path short.
    if (options.immutable) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    } else if (options.readOnly) {
        rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    } else {
        // sqlite3_open16 gives a new file UTF-16 text in the machine's byte order
        // (little-endian here), which the file format expects.
        rc = sqlite3_open16(path.utf16(), &m_db);
    }
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed to
        // free its memory. Clearing m_db afterwards keeps the destructor from closing it a second
        // time.
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    m_open = true;
    // Results are reduced to primary codes, so callers can compare them with plain values such as
    // SQLITE_BUSY.
    sqlite3_extended_result_codes(m_db, 0);
    // This replaces the built-in NOCASE for this connection before any statement is prepared. It
    // has to order texts as the built-in one does, because other programs may read or write the
    // same indexes.
    sqlite3_create_collation_v2(m_db, "NOCASE", SQLITE_UTF16LE, nullptr, &Utf16NoCase, nullptr);
    if (options.interProcessLock) {
        m_lockName = MakeLockName(path);
        auto lock = std::make_unique<PathLock>(m_lockName);
        // When the named lock cannot be created, the connection still opens, with m_lock left
        // empty: UnderLock then runs its call directly, and ExecuteLocked answers kError.
        // HasInterProcessLock tells the two cases apart.
        if (lock->IsValid())
            m_lock = std::move(lock);
    }
    // SQLite's default synchronous mode is kept: a power loss must not corrupt the file.
}

CSQLiteDB::~CSQLiteDB()
{
    // The cached statements go first, so they are finalized while the connection is open. A caller
    // may still hold a statement from GetStatement; sqlite3_close_v2 puts off the real close until
    // that one is finalized too. Such a statement may be destroyed late but not run, since it
    // keeps a plain pointer to this object.
    m_cache.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool CSQLiteDB::HasInterProcessLock() const
{
    return m_lock != nullptr;
}

QString CSQLiteDB::LastErrorMessage() const
{
    // The message belongs to the connection and the next SQLite call can replace it, so it is
    // copied while the guard keeps other threads out.
    std::lock_guard guard(m_guard);
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

QString CSQLiteDB::ResultText(int code)
{
    return QString::fromUtf8(sqlite3_errstr(code));
}

size_t CSQLiteDB::CachedStatementCount() const
{
    std::lock_guard guard(m_guard);
    return m_cache.size();
}

// Keeps only the first failure of a transaction, since later ones are often just its consequences.
// Outside a transaction nothing is recorded, and BeginTransaction starts again from kOk.
void CSQLiteDB::NoteFailure(int code)
{
    if (m_transactionDepth > 0 && m_transactionError == kOk && IsFailure(code))
        m_transactionError = static_cast<ESQLiteErrorCode>(code);
}

// Runs one try while holding the named lock. m_lockDepth lets calls nest, for instance when a row
// callback of ExecuteLocked starts a query that turns out busy: the depth goes 1, 2, 1, 0, and
// only the steps from 0 to 1 and from 1 to 0 touch the lock itself.
template <typename Try> int CSQLiteDB::UnderLock(Try&& attempt)
{
    if (!m_lock)
        return attempt();
    if (m_lockDepth++ == 0)
        m_lock->Lock();
    const int rc = attempt();
    if (--m_lockDepth == 0)
        m_lock->Unlock();
    return rc;
}

// Repeats a try while SQLite answers busy or locked, until m_busyTimeout has passed; other results
// return at once. The first try always happens, even with a zero timeout, and takes the named lock
// only if firstUnderLock is set, so uncontended calls can avoid its cost. Repeats do take it. The
// try must be harmless to repeat, and the last busy code is returned when time runs out.
template <typename Try> int CSQLiteDB::Retry(Try&& attempt, bool firstUnderLock)
{
    using Clock = std::chrono::steady_clock;
    int rc = firstUnderLock ? UnderLock(attempt) : attempt();
    if (!IsBusy(rc))
        return rc;
    const auto deadline = Clock::now() + m_busyTimeout;
    auto pause = std::chrono::microseconds(500);
    while (IsBusy(rc) && Clock::now() < deadline) {
        // The lock is released between tries so that the process that holds
        // the file can finish its own call.
        if (m_lockDepth == 0)
            std::this_thread::sleep_for(pause);
        else
            std::this_thread::yield();
        // The waits double up to a cap: 0.5, 1, 2, 4, 8, 16, 32 and then 50 milliseconds for each
        // further try.
        pause = std::min(pause * 2, std::chrono::microseconds(50000));
        rc = UnderLock(attempt);
    }
    return rc;
}

// The row handler given to sqlite3_exec. It serves the innermost run, whose callback is at the
// back of m_callbacks; without a callback the rows are dropped. Values arrive as text, and an SQL
// NULL becomes an empty string parameter. A nonzero answer makes sqlite3_exec stop with
// SQLITE_ABORT, and the flag records that the callback caused it.
int CSQLiteDB::ExecRow(void* self, int columns, char** values, char** names)
{
    auto* db = static_cast<CSQLiteDB*>(self);
    if (db->m_callbacks.empty() || !db->m_callbacks.back())
        return 0;
    SQLiteRow row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        row.emplace_back(QString::fromUtf8(names[i] ? names[i] : ""),
                         std::make_shared<SQLiteParam_CString>(values[i] ? QString::fromUtf8(values[i]) : QString()));
    }
    const int answer = db->m_callbacks.back()(row);
    if (answer != 0)
        db->m_callbackStopped.back() = true;
    return answer;
}

int CSQLiteDB::ExecOnce(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    return Retry([&] { return sqlite3_exec(m_db, utf8.constData(), &CSQLiteDB::ExecRow, this, nullptr); }, false);
}

// Runs `exec`, a call of sqlite3_exec whose rows go to `callback`. A stop the
// callback asked for is no failure. The caller holds m_guard.
template <typename Exec> ISQLiteDB::ESQLiteErrorCode CSQLiteDB::WithRowCallback(SQLiteRowCallback callback, Exec&& exec)
{
    m_callbacks.push_back(std::move(callback));
    m_callbackStopped.push_back(false);
    const int rc = exec();
    const bool stopped = m_callbackStopped.back();
    m_callbacks.pop_back();
    m_callbackStopped.pop_back();
    // SQLITE_ABORT is forgiven only together with the callback's own stop; otherwise it is noted
    // as a failure. In both cases the caller still receives SQLITE_ABORT as the result.
    if (!(stopped && rc == SQLITE_ABORT))
        NoteFailure(rc);
    return static_cast<ESQLiteErrorCode>(rc);
}

// Makes a single try: a busy answer goes straight to the caller, unlike in ExecuteLocked. The text
// may hold several statements, which sqlite3_exec runs in order until one fails.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::Execute(const QString& sql, SQLiteRowCallback callback)
{
    std::lock_guard guard(m_guard);
    if (!m_open)
        return kError;
    const QByteArray utf8 = sql.toUtf8();
    return WithRowCallback(std::move(callback),
                           [&] { return sqlite3_exec(m_db, utf8.constData(), &CSQLiteDB::ExecRow, this, nullptr); });
}

ISQLiteDB::ESQLiteErrorCode CSQLiteDB::ExecuteLocked(const QString& sql, SQLiteRowCallback callback)
{
    std::lock_guard guard(m_guard);
    if (!m_open || !m_lock)
        return kError;
    const QByteArray utf8 = sql.toUtf8();
    // A busy answer can come after some statements of the text ran; the texts
    // run this way are single statements, so a repeat runs nothing twice.
    return WithRowCallback(std::move(callback), [&] {
        return Retry(
            [&] {
                // Each try starts with a clear flag, so a stop from an earlier try cannot hide a
                // real abort in this one. A repeat also starts the text from the beginning, so the
                // callback may see the same rows again.
                m_callbackStopped.back() = false;
                return sqlite3_exec(m_db, utf8.constData(), &CSQLiteDB::ExecRow, this, nullptr);
            },
            true);
    });
}

// The cache key is the exact SQL text, so values belong in parameters: writing them into the text
// would add a cached statement for each value. Callers asking for the same text share one
// statement, including its bindings.
std::shared_ptr<ISQLiteDB::ISQLitePreparedStatement> CSQLiteDB::GetStatement(const QString& sql)
{
    std::lock_guard guard(m_guard);
    if (auto it = m_cache.find(sql); it != m_cache.end())
        return it->second;
    auto statement = std::make_shared<CSQLitePreparedStatement>(this, sql);
    // A statement that failed to prepare is handed out (its Execute answers the
    // failure) but not kept: a later call may succeed, say once a table exists.
    if (statement->IsPrepared())
        m_cache.emplace(sql, statement);
    return statement;
}

ISQLiteDB::ESQLiteErrorCode CSQLiteDB::Query(const QString& sql, SQLiteRowCallback callback)
{
    return QueryParams(sql, std::move(callback), {});
}

ISQLiteDB::ESQLiteErrorCode CSQLiteDB::QueryParams(const QString& sql, SQLiteRowCallback callback,
                                                   const SQLiteParams& params)
{
    std::lock_guard guard(m_guard);
    return GetStatement(sql)->Execute(params, std::move(callback));
}

// A begin inside an open transaction only raises the depth; SQLite sees just the outermost one.
// IMMEDIATE takes the write lock at once, so waiting for another writer happens here, where a
// repeat costs nothing, and not at the first write in the middle of the work.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::BeginTransaction()
{
    std::lock_guard guard(m_guard);
    if (!m_open)
        return kError;
    if (m_transactionDepth > 0) {
        ++m_transactionDepth;
        return kOk;
    }
    const int rc =
        Retry([&] { return sqlite3_exec(m_db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr); }, true);
    if (rc == SQLITE_OK) {
        m_transactionDepth = 1;
        m_transactionError = kOk;
    }
    return static_cast<ESQLiteErrorCode>(rc);
}

// Only the call that matches the outermost begin commits: after two begins the first call lowers
// the depth from 2 to 1 and answers kOk with nothing yet written for good.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::EndTransaction()
{
    std::lock_guard guard(m_guard);
    if (!m_open || m_transactionDepth == 0)
        return kError;
    if (m_transactionDepth > 1) {
        --m_transactionDepth;
        return kOk;
    }
    const int rc = Retry([&] { return sqlite3_exec(m_db, "END TRANSACTION", nullptr, nullptr, nullptr); }, true);
    // If the commit fails and SQLite still has the transaction open, the depth stays at 1, so the
    // caller can try again or roll back. Some errors make SQLite roll back by itself; autocommit
    // is then on again and the depth must be cleared to match.
    if (rc == SQLITE_OK || sqlite3_get_autocommit(m_db)) {
        m_transactionDepth = 0;
        m_transactionError = kOk;
    }
    return static_cast<ESQLiteErrorCode>(rc);
}

// Undoes the whole transaction from any depth: at depth 3 one call brings it to 0, and the outer
// levels' later EndTransaction calls answer kError. With no transaction open in SQLite it just
// clears the counters and succeeds.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::Rollback()
{
    std::lock_guard guard(m_guard);
    if (!m_open)
        return kError;
    int rc = SQLITE_OK;
    if (!sqlite3_get_autocommit(m_db)) {
        rc = Retry([&] { return sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }, true);
    }
    if (sqlite3_get_autocommit(m_db)) {
        m_transactionDepth = 0;
        m_transactionError = kOk;
    }
    return static_cast<ESQLiteErrorCode>(rc);
}

// The argument is ignored: SQLite keeps one last row id per connection, whatever the table. The
// answer is 0 before the first insert and -1 without a connection, and another thread's insert can
// change it between calls.
int64_t CSQLiteDB::GetLastInsertId(const QString&)
{
    std::lock_guard guard(m_guard);
    return m_db ? sqlite3_last_insert_rowid(m_db) : -1;
}

namespace {

// Lets a user function set its result without seeing SQLite's types. It wraps a context that
// SQLite lends for one call, so a function must not keep it.
class CSQLiteContext final : public ISQLiteDB::ISQLiteContext
{
public:
    explicit CSQLiteContext(sqlite3_context* context) : m_context(context) {}
    void SetResult(const QString& text) override
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because the UTF-8
        // buffer is gone when this method returns.
        sqlite3_result_text(m_context, utf8.constData(), -1, SQLITE_TRANSIENT);
    }

private:
    sqlite3_context* m_context;
};

// Serves both scalar functions and the row step of aggregates. The function object travels as
// SQLite's user data, and an SQL NULL argument arrives as a null QString.
void InvokeBridge(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    auto* function = static_cast<ISQLiteDB::ISQLiteFunction*>(sqlite3_user_data(context));
    std::vector<QString> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.push_back(FromUtf8Text(sqlite3_value_text(argv[i])));
    CSQLiteContext wrapped(context);
    function->Invoke(&wrapped, args);
}

void FinalBridge(sqlite3_context* context)
{
    auto* function = static_cast<ISQLiteDB::ISQLiteFunction*>(sqlite3_user_data(context));
    CSQLiteContext wrapped(context);
    function->Finalize(&wrapped);
}

} // namespace

// The -1 accepts any number of arguments, so the function has to check the count itself. SQLite
// stores the bare pointer and nothing here deletes it: the object must live as long as statements
// on this connection may call it.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::CreateFunction(const QString& name, ISQLiteFunction* function)
{
    std::lock_guard guard(m_guard);
    if (!m_open || !function)
        return kError;
    return static_cast<ESQLiteErrorCode>(sqlite3_create_function(m_db, name.toUtf8().constData(), -1, SQLITE_UTF8,
                                                                 function, &InvokeBridge, nullptr, nullptr));
}

// Invoke runs for each row and Finalize at the end of each group. All groups use the same object,
// so whatever it gathers has to be reset in Finalize, or one group's total would run into the
// next.
ISQLiteDB::ESQLiteErrorCode CSQLiteDB::CreateAggregate(const QString& name, ISQLiteFunction* function)
{
    std::lock_guard guard(m_guard);
    if (!m_open || !function)
        return kError;
    return static_cast<ESQLiteErrorCode>(sqlite3_create_function(m_db, name.toUtf8().constData(), -1, SQLITE_UTF8,
                                                                 function, nullptr, &InvokeBridge, &FinalBridge));
}

int CSQLiteDB::GetLimit(int id)
{
    std::lock_guard guard(m_guard);
    if (!m_db || id < 0 || id > 11)
        return -1;
    // A new value of -1 tells SQLite to leave the limit alone and just report it.
    return sqlite3_limit(m_db, id, -1);
}

SQLiteParamPtr CSQLiteDB::MakeParam(const QString& v)
{
    return std::make_shared<SQLiteParam_CString>(v);
}

SQLiteParamPtr CSQLiteDB::MakeParam(int v)
{
    return std::make_shared<SQLiteParam_Int64>(v);
}

SQLiteParamPtr CSQLiteDB::MakeParam(long long v)
{
    return std::make_shared<SQLiteParam_Int64>(v);
}

// The number becomes text with eight decimals, so 0.5 is bound as "0.50000000" and anything finer
// than the eighth decimal is rounded away.
SQLiteParamPtr CSQLiteDB::MakeParam(double v)
{
    return std::make_shared<SQLiteParam_CString>(QString::number(v, 'f', 8));
}

CSQLitePreparedStatement::CSQLitePreparedStatement(CSQLiteDB* db, QString sql) : m_db(db), m_sql(std::move(sql))
{
    if (!m_db || !m_db->m_db)
        return;
    const QByteArray utf8 = m_sql.toUtf8();
    const int rc = m_db->Retry(
        [&] {
            if (m_stmt) {
                sqlite3_finalize(m_stmt);
                m_stmt = nullptr;
            }
            return sqlite3_prepare_v2(m_db->m_db, utf8.constData(), -1, &m_stmt, nullptr);
        },
        false);
    // Empty SQL, or SQL with only a comment, prepares with SQLITE_OK but yields no statement; it
    // is turned into SQLITE_ERROR so that Step has a failure to report. Only the first statement
    // of a longer text is compiled.
    if (rc != SQLITE_OK || !m_stmt) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_prepareResult = static_cast<ISQLiteDB::ESQLiteErrorCode>(rc == SQLITE_OK ? SQLITE_ERROR : rc);
        m_db->NoteFailure(m_prepareResult);
        return;
    }
    m_prepareResult = ISQLiteDB::kOk;
}

CSQLitePreparedStatement::~CSQLitePreparedStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

int CSQLitePreparedStatement::Bind(const SQLiteParams& params)
{
    // SQLite counts parameters from 1, so params[0] goes to position 1. Placeholders beyond the
    // given list stay NULL, because Step clears the bindings after each run; a parameter too many
    // gives an error from SQLite. Integers are bound as integers, and a null pointer is bound as
    // empty text.
    for (size_t i = 0; i < params.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const SQLiteParamPtr& p = params[i];
        int rc;
        if (p && p->IsBlob()) {
            rc = sqlite3_bind_blob(m_stmt, position, p->GetData(), p->GetSize(), SQLITE_TRANSIENT);
        } else if (const auto* number = dynamic_cast<const SQLiteParam_Int64*>(p.get())) {
            rc = sqlite3_bind_int64(m_stmt, position, number->Value());
        } else {
            // The file keeps its text in UTF-16, so text goes in as UTF-16 and
            // SQLite has nothing to convert. An empty text binds as an empty
            // string, never as NULL.
            const QString text = p ? p->ToString() : QString();
            static const char16_t kEmpty[] = u"";
            rc = sqlite3_bind_text16(m_stmt, position, text.isEmpty() ? static_cast<const void*>(kEmpty) : text.utf16(),
                                     static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(m_stmt);
            m_db->NoteFailure(rc);
            return rc;
        }
    }
    return SQLITE_OK;
}

ISQLiteDB::ESQLiteErrorCode CSQLitePreparedStatement::Execute(const SQLiteParams& params, SQLiteRowCallback callback)
{
    // Column names are the same for every row: made once, shared by the rows.
    std::vector<QString> names;
    return Step(params, [&](sqlite3_stmt* stmt) -> int {
        if (!callback)
            return ISQLiteDB::kOk;
        const int columns = sqlite3_column_count(stmt);
        if (names.size() != static_cast<size_t>(columns)) {
            names.clear();
            for (int c = 0; c < columns; ++c)
                names.push_back(QString::fromUtf8(sqlite3_column_name(stmt, c)));
        }
        SQLiteRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const QString& name = names[static_cast<size_t>(c)];
            if (sqlite3_column_type(stmt, c) == SQLITE_BLOB) {
                const int size = sqlite3_column_bytes(stmt, c);
                const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
                // The bytes are copied because SQLite's pointer is good only until the next step,
                // while a callback may keep the row.
                auto bytes = std::make_shared<std::vector<unsigned char>>(data, data + size);
                row.emplace_back(name, std::make_shared<SQLiteParam_Blob>(std::move(bytes), size));
            } else if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
                // Reads as the same decimal text, without SQLite making it first.
                row.emplace_back(name, std::make_shared<SQLiteParam_Int64>(sqlite3_column_int64(stmt, c)));
            } else {
                row.emplace_back(name, std::make_shared<SQLiteParam_CString>(ColumnText(stmt, c)));
            }
        }
        return callback(row);
    });
}

// Runs the statement and hands each row to the reader while it stands on that row; the reader must
// not keep the pointer's column data. A zero answer continues. A complete run returns SQLITE_DONE
// (101), not SQLITE_OK, and a stopped run returns the reader's own nonzero answer.
ISQLiteDB::ESQLiteErrorCode CSQLitePreparedStatement::Step(const SQLiteParams& params,
                                                           const std::function<int(sqlite3_stmt*)>& row)
{
    if (!m_stmt)
        return m_prepareResult == ISQLiteDB::kOk ? ISQLiteDB::kError : m_prepareResult;
    std::lock_guard guard(m_db->m_guard);
    // A row reader may run this same statement again (it is cached); the
    // inner run would reset the outer one, so nested use is refused.
    if (sqlite3_stmt_busy(m_stmt))
        return ISQLiteDB::kError;
    if (const int rc = Bind(params); rc != SQLITE_OK)
        return static_cast<ISQLiteDB::ESQLiteErrorCode>(rc);
    bool stopped = false;
    int rc = m_db->Retry([&] { return sqlite3_step(m_stmt); }, false);
    while (rc == SQLITE_ROW) {
        if (const int answer = row(m_stmt); answer != 0) {
            rc = answer;
            stopped = true;
            break;
        }
        rc = m_db->Retry([&] { return sqlite3_step(m_stmt); }, false);
    }
    // A reader's own stop code is not a database failure; SQLite's are.
    if (!stopped)
        m_db->NoteFailure(rc);
    sqlite3_clear_bindings(m_stmt);
    // The reset ends the run and lets go of its read lock on the file. Without it, a run stopped
    // early would leave the statement busy, and its next use would be refused by the check above.
    sqlite3_reset(m_stmt);
    return static_cast<ISQLiteDB::ESQLiteErrorCode>(rc);
}

ISQLiteDB::ESQLiteErrorCode CSQLiteDB::QueryRows(const QString& sql, const SQLiteParams& params,
                                                 const std::function<int(sqlite3_stmt*)>& row)
{
    std::lock_guard guard(m_guard);
    if (!m_open)
        return kError;
    // GetStatement only ever makes statements of this connection's own kind.
    return std::static_pointer_cast<CSQLitePreparedStatement>(GetStatement(sql))->Step(params, row);
}

// Two equal stamps taken on this connection mean no rows changed between them. Both parts are
// needed: total_changes64 counts only rows changed through this connection, and data_version moves
// only when another connection commits.
CSQLiteDB::ChangeStamp CSQLiteDB::GetChangeStamp()
{
    std::lock_guard guard(m_guard);
    ChangeStamp stamp;
    // Inside an open transaction rows can still be rolled back: no stamp.
    if (!m_open || !sqlite3_get_autocommit(m_db))
        return stamp;
    stamp.ownChanges = sqlite3_total_changes64(m_db);
    Query(QStringLiteral("PRAGMA data_version"), [&](const SQLiteRow& row) {
        stamp.otherCommits = qvdb::ToInt64(CellText(row, 0));
        return kOk;
    });
    return stamp;
}
