// Read side of the database: study filter, records, id lookups and paths.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <sys/stat.h>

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
    if (keep && last.valid && last.stamp == stamp && last.modalities == modalities && last.start == start &&
        last.end == end)
        return last.rows;
    last.valid = false;

    // Modalities are bound as parameters, never pasted into the SQL text.
    QString filter;
    SQLiteParams params;
    const QStringList pieces = modalities.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const bool range = start > 0 && end > 0;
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
    if (range) {
        filter += filter.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND");
        filter += QStringLiteral(" timeDate >= ? AND timeDate <= ?");
        params.push_back(CSQLiteDB::MakeParam(static_cast<long long>(start)));
        params.push_back(CSQLiteDB::MakeParam(static_cast<long long>(end)));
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
        last.start = start;
        last.end = end;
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

bool CQVDatabase::HoldsReceivedFile(const QString& path, const QString& sopInstanceUid) const
{
    CSQLiteDB* db = GetConnection();
    if (!db || path.isEmpty() || sopInstanceUid.isEmpty())
        return false;
    std::vector<QString> named;
    db->Query(
        QStringLiteral("SELECT path FROM images WHERE uid == ?"),
        [&named](const SQLiteRow& row) {
            named.push_back(CellText(row, 0));
            return ISQLiteDB::kOk;
        },
        sopInstanceUid);
    // The files are looked at once the statement is done: no file system call holds the connection.
    struct stat received {
    };
    const bool receivedExists = ::stat(QFile::encodeName(path).constData(), &received) == 0;
    for (const QString& stored : named) {
        const QString file = ResolveStoredPath(stored);
        const QByteArray native = QFile::encodeName(file);
        struct stat status {
        };
        if (file.isEmpty() || ::lstat(native.constData(), &status) != 0)
            continue;
        // A copy of the storage folder's own: a regular file there, never a link that leads out of it.
        if (IsInStorageFolder(file) && S_ISREG(status.st_mode))
            return true;
        // The row names the received file itself, however the path is spelt.
        if (receivedExists && ::stat(native.constData(), &status) == 0 && status.st_dev == received.st_dev &&
            status.st_ino == received.st_ino)
            return true;
    }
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
