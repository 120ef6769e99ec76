#pragma once
// The connection interface of the local study database and the value types
// that travel through it. Text is QString on our side and UTF-8 toward SQLite.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// One value: a parameter to bind, or a cell of a result row.
class ISQLiteParam
{
public:
    virtual ~ISQLiteParam() = default;
    virtual int IsBlob() const { return 0; }
    virtual int GetSize() const { return -1; }
    virtual const unsigned char* GetData() const { return nullptr; }
    virtual QString ToString() const = 0;
};

class SQLiteParam_CString : public ISQLiteParam
{
public:
    explicit SQLiteParam_CString(QString text) : m_text(std::move(text)) {}
    QString ToString() const override { return m_text; }

private:
    QString m_text;
};

// A whole number. It reads as its decimal text like any text parameter; the
// connection binds it as an integer, which is what the integer columns would
// make of that text anyway.
class SQLiteParam_Int64 : public ISQLiteParam
{
public:
    explicit SQLiteParam_Int64(long long value) : m_value(value) {}
    QString ToString() const override { return QString::number(m_value); }
    long long Value() const { return m_value; }

private:
    long long m_value;
};

class SQLiteParam_Blob : public ISQLiteParam
{
public:
    SQLiteParam_Blob(std::shared_ptr<std::vector<unsigned char>> bytes, int size)
        : m_bytes(std::move(bytes)), m_size(size)
    {
    }
    int IsBlob() const override { return 1; }
    int GetSize() const override { return m_size; }
    const unsigned char* GetData() const override { return m_bytes && !m_bytes->empty() ? m_bytes->data() : nullptr; }
    QString ToString() const override { return QStringLiteral("BLOB"); }

private:
    std::shared_ptr<std::vector<unsigned char>> m_bytes;
    int m_size = 0;
};

using SQLiteParamPtr = std::shared_ptr<ISQLiteParam>;
using SQLiteParams = std::vector<SQLiteParamPtr>;
// One result row: (column name, value) in column order.
using SQLiteRow = std::vector<std::pair<QString, SQLiteParamPtr>>;

// Text of one row cell: empty for a missing value or a blob.
QString ParamToString(const SQLiteParamPtr& value);
// Text of cell i of a row, empty when the row is shorter.
QString CellText(const SQLiteRow& row, size_t i);

class ISQLiteDB
{
public:
    // SQLite's own result codes, as SQLite answers them.
    // SQLite's result codes pass through unchanged; the named ones are those
    // the callers look at. Row callbacks answer kOk to go on, anything else stops.
    enum ESQLiteErrorCode : int {
        kOk = 0,
        kError = 1,
        kAbort = 4,
        kBusy = 5,
        kLocked = 6,
        kConstraint = 19,
        kRange = 25,
        kRow = 100,
        kDone = 101,
    };

    class transaction_error : public std::runtime_error
    {
    public:
        explicit transaction_error(const std::string& what)
            : std::runtime_error(what.empty() ? std::string("transaction error") : what)
        {
        }
    };

    class ISQLitePreparedStatement
    {
    public:
        virtual ESQLiteErrorCode Execute(const SQLiteParams& params,
                                         std::function<ESQLiteErrorCode(const SQLiteRow&)> callback) = 0;

    protected:
        ~ISQLitePreparedStatement() = default;
    };

    class ISQLiteContext
    {
    public:
        virtual void SetResult(const QString& text) = 0;

    protected:
        ~ISQLiteContext() = default;
    };

    class ISQLiteFunction
    {
    public:
        virtual void Invoke(ISQLiteContext* context, const std::vector<QString>& args) = 0;
        virtual void Finalize(ISQLiteContext* context) = 0;

    protected:
        ~ISQLiteFunction() = default;
    };

    using Callback = std::function<ESQLiteErrorCode(const SQLiteRow&)>;

    virtual ~ISQLiteDB() = default;
    virtual bool IsOpen() const = 0;
    virtual ESQLiteErrorCode Execute(const QString& sql, Callback callback) = 0;
    virtual ESQLiteErrorCode ExecuteLocked(const QString& sql, Callback callback) = 0;
    virtual std::shared_ptr<ISQLitePreparedStatement> GetStatement(const QString& sql) = 0;
    virtual ESQLiteErrorCode Query(const QString& sql, Callback callback) = 0;
    virtual ESQLiteErrorCode BeginTransaction() = 0;
    virtual ESQLiteErrorCode EndTransaction() = 0;
    virtual ESQLiteErrorCode Rollback() = 0;
    virtual bool IsInTransaction() const = 0;
    virtual int64_t GetLastInsertId(const QString& table) = 0;
    virtual ESQLiteErrorCode CreateFunction(const QString& name, ISQLiteFunction* function) = 0;
    virtual ESQLiteErrorCode CreateAggregate(const QString& name, ISQLiteFunction* function) = 0;
    virtual int GetLimit(int id) = 0;
};

using SQLiteRowCallback = ISQLiteDB::Callback;
