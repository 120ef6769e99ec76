// Which files are databases of this program, and how a new one is made.
//
// A file is ours when its SQLite header carries the program's identity, or,
// for a file made before the identity was written, when it holds the
// program's tables with their columns. Anything else is refused before it is
// opened for writing: another program's SQLite file must never gain our
// tables, and a damaged file must never be "repaired" into an empty one.
#include "database/DatabaseSchema.h"
#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceText.h"
#include "resources/ResourceIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace qvdb;

namespace {

constexpr int kHeaderSize = 100;
constexpr char kSqliteMagic[] = "SQLite format 3"; // followed by a NUL in the file

uint32_t BigEndian32(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

CQVDatabase::FileCheck Problem(CQVDatabase::FileKind kind, const QString& reason)
{
    CQVDatabase::FileCheck check;
    check.kind = kind;
    check.reason = reason;
    return check;
}

// A failed read of the file, told as SQLite tells it.
CQVDatabase::FileCheck SqliteProblem(int rc, const QString& message)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return Problem(CQVDatabase::FileKind::Busy, message.isEmpty() ? CSQLiteDB::ResultText(rc) : message);
    if (primary == SQLITE_NOTADB)
        return Problem(CQVDatabase::FileKind::Foreign, QStringLiteral("not an SQLite database"));
    if (primary == SQLITE_CORRUPT)
        return Problem(CQVDatabase::FileKind::Damaged, message.isEmpty() ? CSQLiteDB::ResultText(rc) : message);
    return Problem(CQVDatabase::FileKind::Unreadable, message.isEmpty() ? CSQLiteDB::ResultText(rc) : message);
}

QStringList ColumnsOf(CSQLiteDB& db, const QString& table, int* rc)
{
    QStringList columns;
    *rc = db.Query(
        QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"),
        [&](const SQLiteRow& row) {
            columns << CellText(row, 0);
            return ISQLiteDB::kOk;
        },
        table);
    return columns;
}

// Whether an unstamped SQLite file holds this program's tables and columns.
CQVDatabase::FileCheck CheckTables(const QString& path)
{
    // A journal left by an interrupted write would have to be rolled back
    // before a normal read, which a read-only connection cannot do: the file
    // is then read as it lies. The tables' definitions do not change after
    // the file's creation, so they are readable either way.
    const QFileInfo journal(path + QStringLiteral("-journal"));
    CSQLiteDB::OpenOptions options;
    options.readOnly = true;
    options.interProcessLock = false;
    options.immutable = journal.exists() && journal.size() > 0;
    std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(path, options);
    if (!db)
        return Problem(CQVDatabase::FileKind::Unreadable, QStringLiteral("SQLite cannot open it"));
    // A file another process holds locked is not waited for long: it is told as busy.
    db->SetBusyTimeout(std::chrono::milliseconds(2000));

    QStringList tables;
    const int rc =
        db->Query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), [&](const SQLiteRow& row) {
            tables << CellText(row, 0);
            return ISQLiteDB::kOk;
        });
    if (rc != ISQLiteDB::kDone)
        return SqliteProblem(rc, db->LastErrorMessage());

    const auto foreign = [] {
        return Problem(CQVDatabase::FileKind::Foreign, QStringLiteral("its tables are another program's"));
    };
    for (const schema::TableColumns& expected : schema::kExpectedTables) {
        const QString name = QString::fromLatin1(expected.table);
        if (!tables.contains(name)) {
            if (expected.required)
                return foreign();
            continue;
        }
        int columnsRc = ISQLiteDB::kDone;
        QStringList columns = ColumnsOf(*db, name, &columnsRc);
        if (columnsRc != ISQLiteDB::kDone)
            return SqliteProblem(columnsRc, db->LastErrorMessage());
        // The status column is the only one ever added to an existing table.
        if (name == QLatin1String("studies") && !columns.isEmpty() &&
            columns.back() == QLatin1String(schema::kStudiesAddedColumn))
            columns.removeLast();
        QStringList wanted;
        for (const char* column : expected.columns)
            wanted << QString::fromLatin1(column);
        if (columns != wanted)
            return foreign();
    }
    CQVDatabase::FileCheck ours;
    ours.kind = CQVDatabase::FileKind::Ours;
    return ours;
}

// Moves the finished file into place unless a file appeared at the path
// meanwhile; errno tells why it failed.
bool RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails the same
    // way on an existing name.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString CQVDatabase::FileCheck::Describe(const QString& path) const
{
    const QString file = QDir::toNativeSeparators(path);
    switch (kind) {
    case FileKind::Missing:
    case FileKind::Ours:
        return {};
    case FileKind::Foreign:
        return QStringLiteral("%1 is not a database of this program (%2); it was left unchanged.").arg(file, reason);
    case FileKind::Damaged:
        return QStringLiteral("%1 is damaged (%2); it was left unchanged.").arg(file, reason);
    case FileKind::Unreadable:
        return QStringLiteral("The database %1 cannot be read or created (%2).").arg(file, reason);
    case FileKind::Busy:
        return QStringLiteral("The database %1 is busy: another program holds it locked (%2). It was left unchanged; "
                              "open it again once that program has let it go.")
            .arg(file, reason);
    }
    return {};
}

QString CQVDatabase::FileCheck::Message(const QString& path) const
{
    const QString detail = Describe(path);
    const QString head = LoadResString(IDS_DATABASE_CANT_OPEN);
    return detail.isEmpty() ? head : head + QStringLiteral("\n\n") + detail;
}

CQVDatabase::FileCheck CQVDatabase::CheckDatabaseFile(const QString& path)
{
    if (path.isEmpty())
        return Problem(FileKind::Foreign, QStringLiteral("no file name"));
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isDir())
        return Problem(FileKind::Foreign, QStringLiteral("a folder"));
    // A pipe or a device is never opened: reading one could wait for ever.
    if (!IsFile(path))
        return Problem(FileKind::Foreign, QStringLiteral("not a plain file"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Problem(FileKind::Unreadable, file.errorString());
    const QByteArray header = file.read(kHeaderSize);
    file.close();
    if (header.isEmpty())
        return Problem(FileKind::Foreign, QStringLiteral("an empty file"));
    if (header.size() < kHeaderSize || std::memcmp(header.constData(), kSqliteMagic, sizeof kSqliteMagic) != 0)
        return Problem(FileKind::Foreign, QStringLiteral("not an SQLite database"));

    const uint32_t applicationId = BigEndian32(header, 68);
    if (applicationId == schema::kApplicationId) {
        FileCheck ours;
        ours.kind = FileKind::Ours;
        ours.stamped = true;
        return ours;
    }
    if (applicationId != 0)
        return Problem(FileKind::Foreign, QStringLiteral("it carries another program's identity"));
    // This program never writes in write-ahead-log mode; reading such a file
    // read-only could still create its shared-memory file beside it.
    if (header.at(18) == 2 || header.at(19) == 2)
        return Problem(FileKind::Foreign, QStringLiteral("a write-ahead-log database of another program"));
    return CheckTables(path);
}

QString CQVDatabase::FindDamage(CSQLiteDB& db, int* rc)
{
    QString first;
    const int result = db.Query(QStringLiteral("PRAGMA quick_check(1)"), [&](const SQLiteRow& row) {
        if (first.isEmpty())
            first = CellText(row, 0);
        return ISQLiteDB::kOk;
    });
    if (rc)
        *rc = result;
    if (result != ISQLiteDB::kDone) {
        const QString message = db.LastErrorMessage();
        return message.isEmpty() ? CSQLiteDB::ResultText(result) : message;
    }
    if (first.compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0)
        return CSQLiteDB::ResultText(SQLITE_CORRUPT) + QStringLiteral(": ") + first;
    return {};
}

bool CQVDatabase::SchemaIncomplete(CSQLiteDB& db, bool stamped, int* rc)
{
    *rc = ISQLiteDB::kDone;
    if (!stamped)
        return true;
    QStringList names;
    *rc = db.Query(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')"),
                   [&](const SQLiteRow& row) {
                       names << CellText(row, 0);
                       return ISQLiteDB::kOk;
                   });
    if (*rc != ISQLiteDB::kDone)
        return true;
    // What the opening adds to an older file: the tables and index of later versions and the status column.
    for (const char* name : {"DBProperties", "annotations", "annotations_file_path", "status_types"})
        if (!names.contains(QLatin1String(name)))
            return true;
    const QStringList columns = ColumnsOf(db, QStringLiteral("studies"), rc);
    if (*rc != ISQLiteDB::kDone)
        return true;
    return !columns.contains(QLatin1String(schema::kStudiesAddedColumn));
}

CQVDatabase::FileCheck CQVDatabase::CreateDatabaseFile(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return Problem(FileKind::Unreadable,
                       QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(folder)));
    // Hidden beside the final name, so that the rename stays on one file system.
    const QString temporary = folder + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".qvtmp");
    const auto discard = [&] {
        QFile::remove(temporary);
        QFile::remove(temporary + QStringLiteral("-journal"));
    };

    int failure = ISQLiteDB::kOk;
    QString message;
    {
        CSQLiteDB::OpenOptions options;
        options.interProcessLock = false; // nobody else knows this name yet
        std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(temporary, options);
        if (!db) {
            discard();
            return Problem(FileKind::Unreadable,
                           QStringLiteral("SQLite cannot create %1").arg(QDir::toNativeSeparators(temporary)));
        }
        const auto run = [&](const QString& sql) {
            const int rc = db->Execute(sql, {});
            if (rc != ISQLiteDB::kOk && failure == ISQLiteDB::kOk) {
                failure = rc;
                message = db->LastErrorMessage();
            }
        };
        const auto runStatement = [&](const QString& sql, auto... args) {
            const int rc = db->Query(sql, {}, args...);
            if (rc != ISQLiteDB::kDone && failure == ISQLiteDB::kOk) {
                failure = rc;
                message = db->LastErrorMessage();
            }
        };
        db->BeginTransaction();
        run(QStringLiteral("PRAGMA application_id = %1").arg(qint64(schema::kApplicationId)));
        using namespace schema;
        for (const char* statement :
             {kDBProperties, kStudies, kStudiesUniqueIdIndex, kSeries, kImages, kSeriesStudyIdIndex,
              kSeriesUniqueIdIndex, kImagesSeriesIdIndex, kImagesUniqueIdIndex, kKeywords, kStudiesKeywordsRel,
              kAnnotations, kAnnotationsFilePathIndex, kStatusTypes, kAddStatusIdColumn})
            run(QString::fromUtf8(statement));
        runStatement(QStringLiteral("\nINSERT OR REPLACE INTO DBProperties ( DBPropId, DBPropValue) VALUES ( ?, ?)\n"),
                     QStringLiteral("Build Version"), ProgramVersion());
        int order = 0;
        for (const auto& status : kDefaultStatuses)
            runStatement(QString::fromUtf8(kInsertStatusType), QString::fromUtf16(status.name),
                         static_cast<int>(status.color), order++);
        if (failure == ISQLiteDB::kOk) {
            const int rc = db->EndTransaction();
            if (rc != ISQLiteDB::kOk) {
                failure = rc;
                message = db->LastErrorMessage();
            }
        } else {
            db->Rollback();
        }
    }
    if (failure != ISQLiteDB::kOk) {
        discard();
        return Problem(FileKind::Unreadable, message.isEmpty() ? CSQLiteDB::ResultText(failure) : message);
    }
    if (!RenameNoReplace(temporary, path)) {
        const int error = errno;
        discard();
        if (error == EEXIST)
            return CheckDatabaseFile(path); // made by another process meanwhile
        return Problem(FileKind::Unreadable, QString::fromLocal8Bit(std::strerror(error)));
    }
    SyncFolder(folder);
    FileCheck ours;
    ours.kind = FileKind::Ours;
    ours.stamped = true;
    return ours;
}
