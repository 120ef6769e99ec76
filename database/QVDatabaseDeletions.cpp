// Deletions of studies, series and images, and the last-opened stamps.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/SQLiteDB.h"

#include <QDateTime>

#include <map>
#include <set>
#include <vector>

using namespace qvdb;

// Removes rows at the level asked for and the levels below it, then brings the totals above them
// back in line; the stamping methods carry an opening time upwards to series and studies. Parent
// ids are read before a row is deleted, because the lookup needs that row. The work runs inside
// RunInTransaction, and a nested call joins the outer transaction, which lets DeleteStudies build
// on DeleteSeries. File removals are queued until the commit.
CQVDatabase::ErrorCode CQVDatabase::DeleteImages(const std::vector<int64_t>& imageIds, bool deleteFiles)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return ISQLiteDB::kError;
    return RunInTransaction([&] {
        std::set<int64_t> seriesIds;
        for (const int64_t id : imageIds) {
            seriesIds.insert(GetImageSeriesId(id));
            if (deleteFiles) {
                const QString path = ResolveStoredPath(GetImagePath(id));
                // A file outside the storage folder, as a linked import leaves it, stays on disk
                // and only loses its row.
                if (IsInStorageFolder(path))
                    DeleteAfterCommit(path);
            }
            db->Query(QStringLiteral("DELETE FROM images WHERE id = ?"), {}, static_cast<long long>(id));
        }
        // The series that lost images and their studies take their totals from one pass over each study.
        std::map<int64_t, std::vector<int64_t>> seriesOfStudy;
        for (const int64_t seriesId : seriesIds) {
            if (seriesId < 0)
                continue;
            // Series 4 and 5 of study 2 and series 9 of study 3 give {2: [4, 5], 3: [9]}, so two
            // totals passes instead of three.
            if (const int64_t studyId = GetSeriesStudyId(seriesId); studyId >= 0)
                seriesOfStudy[studyId].push_back(seriesId);
        }
        // A series that lost its last image keeps its row and gets 0 images and 0 bytes, since
        // UpdateStudyTotals starts every id passed to it at zero.
        for (const auto& [studyId, series] : seriesOfStudy)
            UpdateStudyTotals(studyId, series);
    });
}

CQVDatabase::ErrorCode CQVDatabase::DeleteSeries(const std::vector<int64_t>& seriesIds, bool deleteFiles)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return ISQLiteDB::kError;
    return RunInTransaction([&] {
        std::set<int64_t> studyIds;
        for (const int64_t id : seriesIds) {
            studyIds.insert(GetSeriesStudyId(id));
            if (deleteFiles) {
                // The paths come from the image rows, so they are gathered before those rows go.
                for (const ImageRecord& image : GetImages(id)) {
                    if (IsInStorageFolder(image.path))
                        DeleteAfterCommit(image.path);
                }
            }
            db->Query(QStringLiteral("DELETE FROM images WHERE seriesID = ?"), {}, static_cast<long long>(id));
            db->Query(QStringLiteral("DELETE FROM series WHERE id = ?"), {}, static_cast<long long>(id));
        }
        // The study row stays even without series. Its modality list is rebuilt too: CT/MR becomes
        // MR once the only CT series is gone.
        for (const int64_t studyId : studyIds) {
            if (studyId >= 0)
                UpdateStudyTotals(studyId);
        }
    });
}

CQVDatabase::ErrorCode CQVDatabase::DeleteStudies(const std::vector<int64_t>& studyIds, bool deleteFiles)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return ISQLiteDB::kError;
    return RunInTransaction([&] {
        for (const int64_t id : studyIds) {
            std::vector<int64_t> series;
            db->Query(
                QStringLiteral("SELECT * FROM series WHERE studyID == ?"),
                [&](const SQLiteRow& row) {
                    // Column 0 of SELECT * is taken as the series id, so this relies on the
                    // table's column order.
                    series.push_back(ToInt64(CellText(row, 0)));
                    return ISQLiteDB::kOk;
                },
                static_cast<long long>(id));
            // Joins this transaction: its files also wait for the commit below.
            DeleteSeries(series, deleteFiles);
            db->Query(QStringLiteral("DELETE FROM studies WHERE id = ?"), {}, static_cast<long long>(id));
        }
    });
}

void CQVDatabase::UpdateSeriesOpenData(const std::vector<int64_t>& seriesIds)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    RunInTransaction([&] {
        // Read once, so that the series and their studies carry the same second.
        const long long now = QDateTime::currentSecsSinceEpoch();
        std::set<int64_t> studyIds;
        for (const int64_t id : seriesIds) {
            studyIds.insert(GetSeriesStudyId(id));
            db->Query(QStringLiteral("UPDATE series SET timeDateOpened = ? WHERE id = ?"), {}, now,
                      static_cast<long long>(id));
        }
        for (const int64_t studyId : studyIds) {
            db->Query(QStringLiteral("UPDATE studies SET timeDateOpened = ? WHERE id = ?"), {}, now,
                      static_cast<long long>(studyId));
        }
    });
}

void CQVDatabase::UpdateStudyOpenData(const std::vector<int64_t>& studyIds)
{
    if (!GetConnection())
        return;
    RunInTransaction([&] {
        for (const int64_t id : studyIds) {
            std::vector<int64_t> series;
            for (const SeriesRecord& s : GetSeries(id))
                series.push_back(s.id);
            // The stamp reaches a study row only through its series; a study without any keeps its
            // old one.
            if (!series.empty())
                UpdateSeriesOpenData(series);
        }
    });
}

// Image rows get no stamp themselves. The two sets narrow the work: 200 images of one series cause
// one series update and one study update.
void CQVDatabase::UpdateImageOpenData(const std::vector<int64_t>& imageIds)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    RunInTransaction([&] {
        const long long now = QDateTime::currentSecsSinceEpoch();
        std::set<int64_t> seriesIds;
        for (const int64_t id : imageIds)
            seriesIds.insert(GetImageSeriesId(id));
        std::set<int64_t> studyIds;
        for (const int64_t seriesId : seriesIds) {
            studyIds.insert(GetSeriesStudyId(seriesId));
            db->Query(QStringLiteral("UPDATE series SET timeDateOpened = ? WHERE id = ?"), {}, now,
                      static_cast<long long>(seriesId));
        }
        for (const int64_t studyId : studyIds) {
            db->Query(QStringLiteral("UPDATE studies SET timeDateOpened = ? WHERE id = ?"), {}, now,
                      static_cast<long long>(studyId));
        }
    });
}
