// Read side of the database: study filter, records, id lookups and paths.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvdb;

namespace {

using Row = SQLiteRow;

// One study record from the row a statement stands on.
CQVDatabase::StudyRecord ReadStudy(sqlite3_stmt* stmt)
{
    CQVDatabase::StudyRecord r;
    r.id = StatementInt64(stmt, 0);
    r.patientName = StatementText(stmt, 1);
    r.patientID = StatementText(stmt, 2);
    r.patientBirthDate = StatementInt64(stmt, 3);
    r.description = StatementText(stmt, 4);
    r.studyExamID = StatementText(stmt, 5);
    r.modality = StatementText(stmt, 6);
    r.uid = StatementText(stmt, 7);
    r.images = StatementInt64(stmt, 8);
    r.size = StatementInt64(stmt, 9);
    r.timeDate = StatementInt64(stmt, 10);
    r.timeDateAdded = StatementInt64(stmt, 11);
    r.timeDateOpened = StatementInt64(stmt, 12);
    r.referringPhysician = StatementText(stmt, 13);
    r.performingPhysician = StatementText(stmt, 14);
    r.readingPhysician = StatementText(stmt, 15);
    r.institution = StatementText(stmt, 16);
    r.accessionNumber = StatementText(stmt, 17);
    r.statusId = sqlite3_column_count(stmt) > 18 ? static_cast<int>(StatementInt64(stmt, 18)) : 0;
    return r;
}

CQVDatabase::SeriesRecord ReadSeries(const Row& row)
{
    CQVDatabase::SeriesRecord r;
    r.id = ToInt64(CellText(row, 0));
    r.studyID = ToInt64(CellText(row, 1));
    r.uid = CellText(row, 2);
    r.seriesNumber = static_cast<int>(ToInt64(CellText(row, 3)));
    r.images = ToInt64(CellText(row, 4));
    r.size = ToInt64(CellText(row, 5));
    r.timeDate = ToInt64(CellText(row, 6));
    r.timeDateAdded = ToInt64(CellText(row, 7));
    r.timeDateOpened = ToInt64(CellText(row, 8));
    r.description = CellText(row, 9);
    r.modality = CellText(row, 10);
    return r;
}

CQVDatabase::ImageRecord ReadImage(const Row& row)
{
    CQVDatabase::ImageRecord r;
    r.id = ToInt64(CellText(row, 0));
    r.seriesID = ToInt64(CellText(row, 1));
    r.timeDate = ToInt64(CellText(row, 2));
    r.frames = static_cast<int>(ToInt64(CellText(row, 3)));
    r.instanceNumber = static_cast<int>(ToInt64(CellText(row, 4)));
    r.uid = CellText(row, 5);
    r.sliceLocation = ToDouble(CellText(row, 6));
    r.size = ToInt64(CellText(row, 7));
    r.path = CellText(row, 8);
    return r;
}

// LIKE pattern that finds the text itself anywhere: '%', '_' and the escape
// character are escaped, so the value cannot act as a wildcard.
QString ContainsPattern(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped.append(QLatin1Char('%'));
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'!')
            escaped.append(QLatin1Char('!'));
        escaped.append(c);
    }
    escaped.append(QLatin1Char('%'));
    return escaped;
}

constexpr char kStudiesImages[] =
    "\nSELECT images.id, images.seriesID, images.timeDate, images.frames, images.instanceNumber, images.uid, "
    "images.sliceLocation, images.size, images.path FROM studies\n   INNER JOIN\n   series\n   ON studies.id = "
    "series.studyID\n   INNER JOIN\n   images\n   ON series.id = images.seriesID WHERE studies.id = ?\n";

constexpr char kSeriesImages[] =
    "SELECT images.id, images.seriesID, images.timeDate, images.frames, images.instanceNumber, images.uid, "
    "images.sliceLocation, images.size, images.path FROM series INNER JOIN images ON series.id = "
    "images.seriesID WHERE series.id = ?";

constexpr char kStudyFromImagePath[] =
    "\nSELECT studies.id FROM studies\n   INNER JOIN\n   series\n   ON studies.id = series.studyID\n   INNER "
    "JOIN\n   images\n   ON series.id = images.seriesID WHERE images.path = ?\n";

} // namespace

std::vector<CQVDatabase::StudyRecord> CQVDatabase::GetStudies(QString modalities, int64_t start, int64_t end) const
{
    return GetStudies(std::move(modalities),
                      start > 0 && end > 0 ? StudyTimeRange{true, start, end} : StudyTimeRange{});
}

std::vector<CQVDatabase::StudyRecord> CQVDatabase::GetStudies(QString modalities, const StudyTimeRange& range) const
{
    ThreadState* state = State();
    CSQLiteDB* db = state ? state->db.get() : nullptr;
    if (!db)
        return {};
    // The lists ask again for the same studies every time the view refreshes
    // (a keystroke in the search box, a timer tick, the status line): while
    // no row of the file changed, the last answer of this thread is the answer.
    // Inside a transaction rows can still be rolled back, so nothing is kept.
    ThreadState::StudyQuery& last = state->lastStudies;
    const CSQLiteDB::ChangeStamp stamp = db->GetChangeStamp();
    const bool keep = stamp.IsValid();
    if (keep && last.valid && last.stamp == stamp && last.modalities == modalities && last.range == range)
        return last.rows;
    last.valid = false;

    // Modalities are bound as parameters, never pasted into the SQL text.
    QString filter;
    SQLiteParams params;
    const QStringList pieces = modalities.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) {
        filter += QStringLiteral(" WHERE (");
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                filter += QStringLiteral(" OR");
            filter += QStringLiteral(" modality LIKE ? ESCAPE '!'");
            params.push_back(CSQLiteDB::MakeParam(ContainsPattern(pieces[i])));
        }
        filter += QStringLiteral(")");
    }
    // A bounded range is a range whatever its sign: the days on and before
    // 1 January 1970 have bounds of 0 and below. A study without a date is
    // stored as 0 and lies on no day.
    if (range.bounded) {
        filter += filter.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND");
        filter += QStringLiteral(" timeDate >= ? AND timeDate <= ?");
        params.push_back(CSQLiteDB::MakeParam(static_cast<long long>(range.start)));
        params.push_back(CSQLiteDB::MakeParam(static_cast<long long>(range.end)));
        if (range.start <= 0 && range.end >= 0)
            filter += QStringLiteral(" AND timeDate <> 0");
    }
    std::vector<StudyRecord> out;
    // Refreshes ask for about as many studies as last time.
    out.reserve(last.rows.capacity());
    // The cells are read straight off the statement: no row copy on the way.
    const ErrorCode result =
        db->QueryRows(QStringLiteral("SELECT * FROM studies") + filter, params, [&](sqlite3_stmt* stmt) {
            out.push_back(ReadStudy(stmt));
            return ISQLiteDB::kOk;
        });
    if (keep && result == ISQLiteDB::kDone) {
        last.modalities = std::move(modalities);
        last.range = range;
        last.stamp = stamp;
        last.rows = out;
        last.valid = true;
    }
    return out;
}

CQVDatabase::StudyRecord CQVDatabase::GetStudy(int64_t studyId) const
{
    StudyRecord record;
    if (CSQLiteDB* db = GetConnection()) {
        db->QueryRows(QStringLiteral("SELECT * FROM studies WHERE id == ?"),
                      {CSQLiteDB::MakeParam(static_cast<long long>(studyId))}, [&](sqlite3_stmt* stmt) {
                          record = ReadStudy(stmt);
                          return ISQLiteDB::kOk;
                      });
    }
    return record;
}

std::vector<CQVDatabase::SeriesRecord> CQVDatabase::GetSeries(int64_t studyId) const
{
    std::vector<SeriesRecord> out;
    if (CSQLiteDB* db = GetConnection()) {
        db->Query(
            QStringLiteral("SELECT * FROM series WHERE studyID == ?"),
            [&](const SQLiteRow& row) {
                out.push_back(ReadSeries(row));
                return ISQLiteDB::kOk;
            },
            static_cast<long long>(studyId));
    }
    return out;
}

CQVDatabase::SeriesRecord CQVDatabase::GetSeriesbyId(int64_t seriesId) const
{
    SeriesRecord record;
    if (CSQLiteDB* db = GetConnection()) {
        db->Query(
            QStringLiteral("SELECT * FROM series WHERE id == ?"),
            [&](const SQLiteRow& row) {
                record = ReadSeries(row);
                return ISQLiteDB::kOk;
            },
            static_cast<long long>(seriesId));
    }
    return record;
}

namespace {

// The image rows `sql` gives for each id in turn, their stored paths resolved.
std::vector<CQVDatabase::ImageRecord> QueryImages(const CQVDatabase& database, const char* sql,
                                                  const std::vector<int64_t>& ids)
{
    std::vector<CQVDatabase::ImageRecord> out;
    CSQLiteDB* db = database.GetConnection();
    if (!db)
        return out;
    const QString text = QString::fromUtf8(sql);
    for (const int64_t id : ids) {
        db->Query(
            text,
            [&](const SQLiteRow& row) {
                out.push_back(ReadImage(row));
                out.back().path = database.ResolveStoredPath(out.back().path);
                return ISQLiteDB::kOk;
            },
            static_cast<long long>(id));
    }
    return out;
}

} // namespace

std::vector<CQVDatabase::ImageRecord> CQVDatabase::GetImages(int64_t seriesId) const
{
    return QueryImages(*this, "SELECT * FROM images WHERE seriesID == ?", {seriesId});
}

std::vector<CQVDatabase::ImageRecord> CQVDatabase::GetStudiesImages(const std::vector<int64_t>& studyIds) const
{
    return QueryImages(*this, kStudiesImages, studyIds);
}

std::vector<CQVDatabase::ImageRecord> CQVDatabase::GetSeriesImages(const std::vector<int64_t>& seriesIds) const
{
    return QueryImages(*this, kSeriesImages, seriesIds);
}

std::vector<QString> CQVDatabase::GetStudiesFilePaths(const std::vector<int64_t>& studyIds) const
{
    std::vector<QString> out;
    for (const ImageRecord& r : GetStudiesImages(studyIds))
        out.push_back(r.path);
    return out;
}

std::vector<QString> CQVDatabase::GetSeriesFilePaths(const std::vector<int64_t>& seriesIds) const
{
    std::vector<QString> out;
    for (const ImageRecord& r : GetSeriesImages(seriesIds))
        out.push_back(r.path);
    return out;
}

std::vector<QString> CQVDatabase::GetImagesPaths(const std::vector<int64_t>& imageIds) const
{
    std::vector<QString> out;
    CSQLiteDB* db = GetConnection();
    if (!db)
        return out;
    for (const int64_t id : imageIds) {
        db->Query(
            QStringLiteral("SELECT path FROM images WHERE id = ?"),
            [&](const SQLiteRow& row) {
                out.push_back(ResolveStoredPath(CellText(row, 0)));
                return ISQLiteDB::kOk;
            },
            static_cast<long long>(id));
    }
    return out;
}

QString CQVDatabase::GetImagePath(int64_t imageId) const
{
    QString path;
    if (CSQLiteDB* db = GetConnection()) {
        db->Query(
            QStringLiteral("SELECT path FROM images WHERE id = ?"),
            [&](const SQLiteRow& row) {
                path = CellText(row, 0);
                return ISQLiteDB::kOk;
            },
            static_cast<long long>(imageId));
    }
    return path;
}

int64_t CQVDatabase::GetStudyFromImagePath(const QString& path) const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    const QString sql = QString::fromUtf8(kStudyFromImagePath);
    int64_t id = -1;
    if (IsInStorageFolder(path))
        id = db->QueryInt64(sql, MakeStoredPath(path));
    if (id == -1)
        id = db->QueryInt64(sql, path);
    return id;
}

std::vector<int64_t> CQVDatabase::GetStorageImageIds(const QString& path) const
{
    std::vector<int64_t> ids;
    CSQLiteDB* db = GetConnection();
    if (!db || !IsInStorageFolder(path))
        return ids;
    db->Query(
        QStringLiteral("SELECT id FROM images WHERE path == ?"),
        [&ids](const SQLiteRow& row) {
            ids.push_back(CellText(row, 0).toLongLong());
            return ISQLiteDB::kOk;
        },
        MakeStoredPath(path));
    return ids;
}

namespace {

// Whether the regular files open at `a` and `b`, both `size` bytes long, hold the same bytes.
bool SameBytes(int a, int b, off_t size)
{
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    std::vector<char> left(kChunk), right(kChunk);
    off_t done = 0;
    while (done < size) {
        const std::size_t want = std::size_t(std::min<off_t>(size - done, off_t(kChunk)));
        const ssize_t gotLeft = ::pread(a, left.data(), want, done);
        const ssize_t gotRight = ::pread(b, right.data(), want, done);
        if (gotLeft < 0 && errno == EINTR)
            continue;
        if (gotRight < 0 && errno == EINTR)
            continue;
        if (gotLeft <= 0 || gotLeft != gotRight || std::memcmp(left.data(), right.data(), std::size_t(gotLeft)) != 0)
            return false;
        done += gotLeft;
    }
    return true;
}

// Opens a regular file for reading without following a link at its name; -1 otherwise.
int OpenRegularFile(const QByteArray& native, struct stat& status)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder a path's last name lies in, by identity, and that name.
bool EntryOf(const QString& path, struct stat& folder, QString& name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    name = path.mid(slash + 1);
    return ::stat(QFile::encodeName(path.left(slash + 1)).constData(), &folder) == 0;
}

} // namespace

bool CQVDatabase::HoldsReceivedFile(const QString& path, const QString& sopInstanceUid, ErrorCode* failure) const
{
    if (failure)
        *failure = ISQLiteDB::kOk;
    CSQLiteDB* db = GetConnection();
    if (!db && failure)
        *failure = ISQLiteDB::kError;
    if (!db || path.isEmpty() || sopInstanceUid.isEmpty())
        return false;
    std::vector<QString> named;
    const ErrorCode rc = db->Query(
        QStringLiteral("SELECT path FROM images WHERE uid == ?"),
        [&named](const SQLiteRow& row) {
            named.push_back(CellText(row, 0));
            return ISQLiteDB::kOk;
        },
        sopInstanceUid);
    if (rc != ISQLiteDB::kDone) {
        if (failure)
            *failure = rc;
        return false;
    }
    // The files are looked at once the statement is done: no file system call holds the connection.
    struct stat received {
    };
    const int receivedFd = OpenRegularFile(QFile::encodeName(path), received);
    if (receivedFd < 0)
        return false;
    struct stat receivedFolder {
    };
    QString receivedName;
    const bool receivedEntry = EntryOf(path, receivedFolder, receivedName);
    bool held = false;
    for (const QString& stored : named) {
        const QString file = ResolveStoredPath(stored);
        // Only the storage folder's own files: a link row elsewhere (a medium) holds nothing the received file
        // could be spared for.
        if (file.isEmpty() || !IsInStorageFolder(file))
            continue;
        struct stat status {
        };
        const int fd = OpenRegularFile(QFile::encodeName(file), status);
        if (fd < 0)
            continue; // gone, or a link planted in the folder
        if (status.st_dev == received.st_dev && status.st_ino == received.st_ino) {
            // Another name of this very file, unless it is the received file's own name (a receive folder inside
            // the storage folder, imported with links): then the row names what would be deleted.
            struct stat folder {
            };
            QString name;
            const bool sameEntry = !receivedEntry || !EntryOf(file, folder, name) ||
                                   (folder.st_dev == receivedFolder.st_dev && folder.st_ino == receivedFolder.st_ino &&
                                    name == receivedName);
            held = !sameEntry;
        } else {
            // A copy made from it: the same bytes (the size first). Another version of the instance differs.
            held = status.st_size == received.st_size && SameBytes(fd, receivedFd, received.st_size);
        }
        ::close(fd);
        if (held)
            break;
    }
    ::close(receivedFd);
    return held;
}

namespace {

// Whether the file a row names, `named` (resolved), is the received file itself: `received` as lstat gave it, lying
// in the folder `receivedFolder` (stat, following links). A link is followed to the file it leads to. The same
// inode under another name in another folder is a second name that outlives the received one; in the same folder
// it counts as the file itself (a file system that ignores letter case spells one name several ways).
bool IsTheFileItself(const QString& named, const struct stat& received, const struct stat& receivedFolder)
{
    struct stat status {
    };
    if (named.isEmpty() || ::stat(QFile::encodeName(named).constData(), &status) != 0)
        return false;
    if (status.st_dev != received.st_dev || status.st_ino != received.st_ino)
        return false;
    if (received.st_nlink <= 1)
        return true; // no other name
    const QString real = QFileInfo(named).canonicalFilePath();
    const qsizetype slash = real.lastIndexOf(QLatin1Char('/'));
    struct stat folder {
    };
    return slash >= 0 && ::stat(QFile::encodeName(real.left(slash + 1)).constData(), &folder) == 0 &&
           folder.st_dev == receivedFolder.st_dev && folder.st_ino == receivedFolder.st_ino;
}

} // namespace

std::optional<bool> CQVDatabase::NamesFile(const QString& path, const QStringList& sopInstanceUids,
                                           ErrorCode* failure) const
{
    if (failure)
        *failure = ISQLiteDB::kOk;
    if (m_path.isEmpty() || path.isEmpty())
        return false;
    CSQLiteDB* db = GetConnection();
    if (!db) {
        if (failure)
            *failure = ISQLiteDB::kError;
        return std::nullopt; // a database that did not open: its rows are not known
    }
    std::vector<QString> named;
    QStringList asked;
    for (const QString& uid : sopInstanceUids) {
        if (uid.isEmpty() || asked.contains(uid))
            continue;
        asked.push_back(uid);
        const ISQLiteDB::ESQLiteErrorCode rc = db->Query(
            QStringLiteral("SELECT path FROM images WHERE uid == ?"),
            [&named](const SQLiteRow& row) {
                named.push_back(CellText(row, 0));
                return ISQLiteDB::kOk;
            },
            uid);
        if (rc != ISQLiteDB::kDone) {
            if (failure)
                *failure = rc;
            return std::nullopt;
        }
    }
    if (named.empty())
        return false;
    // The files are looked at once the statements are done: no file system call holds the connection.
    struct stat received {
    };
    if (::lstat(QFile::encodeName(path).constData(), &received) != 0)
        return false; // gone: nothing a row could lose
    struct stat receivedFolder {
    };
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || ::stat(QFile::encodeName(path.left(slash + 1)).constData(), &receivedFolder) != 0)
        return std::nullopt;
    for (const QString& stored : named)
        if (IsTheFileItself(ResolveStoredPath(stored), received, receivedFolder))
            return true;
    return false;
}

int64_t CQVDatabase::GetSeriesStudyId(int64_t seriesId) const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    return db->QueryInt64(QStringLiteral("SELECT studyID FROM series WHERE id == ?"), static_cast<long long>(seriesId));
}

int64_t CQVDatabase::GetImageSeriesId(int64_t imageId) const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    return db->QueryInt64(QStringLiteral("SELECT seriesID FROM images WHERE id == ?"), static_cast<long long>(imageId));
}
