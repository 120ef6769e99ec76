// Import of one study: rows found again by their keys or inserted, files
// linked or copied into the storage folder, totals and modality list computed.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"
#include "dicom/network/ReceivedJournal.h"
#include "foundation/DicomDateTime.h"
#include "foundation/FileUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <map>
#include <set>

using namespace qvdb;

namespace {

long long Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

constexpr char kInsertStudy[] =
    "\nINSERT INTO studies ( patientName, \npatientID, \npatientBirthDate, \ndescription,\nstudyExamID,\nmodality,\n"
    "uid,\nimages,\nsize,\ntimeDate,\ntimeDateAdded,\ntimeDateOpened,\nreferringPhysician,\nperformingPhysician,\n"
    "readingPhysician,\ninstitution,\naccessionNumber) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n";

constexpr char kInsertSeries[] =
    "\nINSERT INTO series (\nstudyID,\nuid,\nseriesNumber,\nimages,\nsize,\ntimeDate,\ntimeDateAdded,\n"
    "timeDateOpened,\ndescription,\nmodality) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n";

constexpr char kInsertImage[] =
    "\nINSERT INTO images (\nseriesID,\ntimeDate,\nframes,\ninstanceNumber,\nuid,\nsliceLocation,\nsize,\npath) "
    "VALUES ( ?, ?, ?, ?, ?, ?, ?, ?)\n";

} // namespace

CQVDatabase::ErrorCode CQVDatabase::RunImport(const std::function<void()>& body)
{
    if (!HasConnection())
        return ISQLiteDB::kError;
    std::lock_guard guard(m_importMutex);
    // Before this import takes new numbers: copies that a killed import left
    // would otherwise stay in the storage folder without a row for good.
    RemoveUncommittedCopies();
    ThreadState* state = State();
    if (!state)
        return ISQLiteDB::kError;
    state->importSizes.clear();
    state->linkedFiles.clear();
    const int failedBefore = state->copyFailures.files;
    const ErrorCode rc = RunInTransaction([&] {
        body();
        // Before the commit: received files a row names where they lie are kept at every exit, whichever database
        // is current then. A kill after the commit leaves no row without its mark; a mark without rows (the unit
        // rolled back) keeps a file until an exit finds no row naming it.
        if (!state->linkedFiles.isEmpty() && !MarkReceivedFilesKept(state->linkedFiles, m_path))
            state->db->NoteFailure(ISQLiteDB::kError);
    });
    state->importSizes.clear();
    state->linkedFiles.clear();
    // The objects whose copy failed have no row: the unit committed without
    // them, and its caller must not take it for a complete import.
    if (rc == ISQLiteDB::kOk && state->copyFailures.files != failedBefore)
        return ISQLiteDB::kError;
    return rc;
}

CQVDatabase::ErrorCode CQVDatabase::AddStudy(const ImportStudy& study, bool copyToStorage, const std::stop_token& stop)
{
    return RunImport([&] { WriteStudyRows(study, copyToStorage, nullptr, stop); });
}

// What the replaced rows carried that the files do not: ids, stamps, status.
struct CQVDatabase::RowOrigins {
    struct Row {
        long long added = 0;
        long long opened = 0;
        int status = 0;
    };
    std::map<int64_t, Row> studies;
    std::map<int64_t, Row> series;
    // File path (resolved) → the study and series rows it was filed under.
    QHash<QString, std::pair<int64_t, int64_t>> files;
    std::set<int64_t> studyIdsTaken;
    std::set<int64_t> seriesIdsTaken;
    // Study rows above this id were made by this replacement.
    int64_t lastStudyId = 0;

    // The old row the first known file of a list was filed under.
    template <class Objects> int64_t Source(const Objects& objects, bool study) const
    {
        for (const ImportObject& object : objects) {
            if (auto it = files.find(object.path); it != files.end())
                return study ? it.value().first : it.value().second;
        }
        return -1;
    }
};

namespace {
// A row made for files of an old row takes the old row's id, when no other
// new row took it yet, and its stamps.
int64_t AdoptOrigin(CSQLiteDB* db, const char* table, int64_t id, int64_t source, std::set<int64_t>& taken,
                    long long added, long long opened)
{
    if (source < 0)
        return id;
    const QString name = QString::fromLatin1(table);
    if (taken.insert(source).second) {
        db->Query(QStringLiteral("UPDATE %1 SET id = ? WHERE id = ?").arg(name), {}, static_cast<long long>(source),
                  static_cast<long long>(id));
        id = source;
    }
    db->Query(QStringLiteral("UPDATE %1 SET timeDateAdded = ?, timeDateOpened = ? WHERE id = ?").arg(name), {}, added,
              opened, static_cast<long long>(id));
    return id;
}
} // namespace

void CQVDatabase::WriteStudyRows(const ImportStudy& study, bool copyToStorage, RowOrigins* origins,
                                 const std::stop_token& stop)
{
    CSQLiteDB* db = GetConnection();
    int64_t studyId = InsertStudyRecord(study);
    // No row could be found or made: nothing is written under a made-up id,
    // and the failed insert rolls the study back.
    if (studyId < 0 || !db)
        return;
    if (origins && studyId > origins->lastStudyId) {
        std::vector<ImportObject> all;
        for (const ImportSeries& series : study.series)
            all.insert(all.end(), series.objects.begin(), series.objects.end());
        const int64_t source = origins->Source(all, true);
        if (source >= 0) {
            const RowOrigins::Row& old = origins->studies[source];
            studyId = AdoptOrigin(db, "studies", studyId, source, origins->studyIdsTaken, old.added, old.opened);
            db->Query(QStringLiteral("UPDATE studies SET statusId = ? WHERE id = ?"), {}, old.status,
                      static_cast<long long>(studyId));
        }
    }
    // Totals of the series written here are summed with the study's, once the study's images are all in.
    std::vector<int64_t> written;
    for (const ImportSeries& series : study.series) {
        bool created = false;
        int64_t seriesId = InsertSeriesRecord(studyId, series, &created);
        if (seriesId < 0)
            continue;
        if (origins && created) {
            const int64_t source = origins->Source(series.objects, false);
            if (source >= 0) {
                const RowOrigins::Row& old = origins->series[source];
                seriesId = AdoptOrigin(db, "series", seriesId, source, origins->seriesIdsTaken, old.added, old.opened);
            }
        }
        // A series row made just now holds only what this loop writes, so an
        // image needs looking up only when its SOP Instance UID came before
        // (the same instance received twice, under two file names): one
        // instance, one row. The column compares ASCII letters without case.
        std::set<QString> uids;
        for (const ImportObject& object : series.objects) {
            // A study of thousands of files takes as many seconds to copy: an
            // exit or a Cancel does not wait for the rest. The failure rolls
            // the study back and removes the copies made for it, so nothing of
            // it is left half imported and every earlier row and copy stays.
            if (stop.stop_requested()) {
                db->NoteFailure(ISQLiteDB::kAbort);
                return;
            }
            QString key = object.sopInstanceUid;
            for (QChar& c : key)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + ('a' - 'A'));
            const bool first = key.isEmpty() || uids.insert(std::move(key)).second;
            InsertImageRecord(seriesId, series, object, copyToStorage, created && first);
            m_importFileGate.Pass([&stop] { return stop.stop_requested(); });
        }
        written.push_back(seriesId);
    }
    UpdateStudyTotals(studyId, written);
}

CQVDatabase::ErrorCode CQVDatabase::ReplaceStudies(const std::vector<int64_t>& studyIds,
                                                   const std::vector<ImportStudy>& studies)
{
    return RunImport([&] {
        CSQLiteDB* db = GetConnection();
        if (!db)
            return;
        RowOrigins origins;
        for (const int64_t id : studyIds) {
            const StudyRecord study = GetStudy(id);
            if (study.id < 0)
                continue;
            origins.studies[id] = {study.timeDateAdded, study.timeDateOpened, study.statusId};
            for (const SeriesRecord& series : GetSeries(id)) {
                origins.series[series.id] = {series.timeDateAdded, series.timeDateOpened, 0};
                for (const ImageRecord& image : GetImages(series.id))
                    origins.files.insert(image.path, {id, series.id});
            }
        }
        origins.lastStudyId = db->QueryInt64(QStringLiteral("SELECT MAX(id) FROM studies"));
        // Joins this transaction; the files stay where they are.
        DeleteStudies(studyIds, false);
        for (const ImportStudy& study : studies)
            WriteStudyRows(study, false, &origins);
    });
}

int64_t CQVDatabase::CurrentFileSize(const QString& path) const
{
    if (ThreadState* state = State()) {
        if (auto it = state->importSizes.find(path); it != state->importSizes.end())
            return it->second;
    }
    return GetFileSize64(path);
}

int64_t CQVDatabase::InsertStudyRecord(const ImportStudy& study)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    // The study's moment is read as every list of the program reads the two
    // values; the birth date stays the key it has always been.
    const long long studyTime = DicomDateTimeMoment(study.date, study.time);
    const long long birth = ParseDateTime(study.patientBirthDate);
    const int64_t id =
        db->QueryInt64(QStringLiteral("SELECT * FROM studies WHERE uid == ? AND patientName == ? AND patientID == ? "
                                      "AND patientBirthDate == ? AND studyExamID == ?"),
                       study.uid, study.patientName, study.patientID, birth, study.studyID);
    if (id >= 0)
        return id;
    const auto rc =
        db->Query(QString::fromUtf8(kInsertStudy), {}, study.patientName, study.patientID, birth, study.description,
                  study.studyID, QString(), study.uid, 0, 0, studyTime, Now(), 0, study.referringPhysician,
                  study.performingPhysician, study.readingPhysician, study.institution, study.accessionNumber);
    if (rc != ISQLiteDB::kDone)
        return -1;
    return db->GetLastInsertId(QStringLiteral("studies"));
}

int64_t CQVDatabase::InsertSeriesRecord(int64_t studyId, const ImportSeries& series, bool* created)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    const long long seriesTime = DicomDateTimeMoment(series.date, series.time);
    const int64_t id =
        db->QueryInt64(QStringLiteral("SELECT * FROM series WHERE uid == ? AND seriesNumber == ? AND modality == ? "
                                      "AND studyID = ?"),
                       series.uid, series.seriesNumber, series.modality, static_cast<long long>(studyId));
    if (id >= 0)
        return id;
    const auto rc = db->Query(QString::fromUtf8(kInsertSeries), {}, static_cast<long long>(studyId), series.uid,
                              series.seriesNumber, 0, 0, seriesTime, Now(), 0, series.description, series.modality);
    if (rc != ISQLiteDB::kDone)
        return -1;
    if (created)
        *created = true;
    return db->GetLastInsertId(QStringLiteral("series"));
}

void CQVDatabase::InsertImageRecord(int64_t seriesId, const ImportSeries& series, const ImportObject& object,
                                    bool copyToStorage, bool seriesIsNew)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    const long long time = DicomDateTimeMoment(series.date, series.time);
    QString fullPath = object.path;
    QString storedPath = fullPath;

    int64_t existingId = -1;
    QString existingPath;
    // A series row made by this import has no images to find yet.
    if (!seriesIsNew)
        db->Query(
            QStringLiteral("SELECT id, path FROM images WHERE uid == ? AND seriesID == ?"),
            [&](const SQLiteRow& row) {
                existingId = ToInt64(CellText(row, 0));
                existingPath = ResolveStoredPath(CellText(row, 1));
                return ISQLiteDB::kOk;
            },
            object.sopInstanceUid, static_cast<long long>(seriesId));

    if (copyToStorage) {
        storedPath = CopyToStorage(fullPath, ReceivedFilesImport::Active());
        fullPath = storedPath.isEmpty() ? QString() : ResolveStoredPath(storedPath);
    } else {
        storedPath = MakeStoredPath(fullPath);
        if (ThreadState* state = State(); state && !fullPath.isEmpty())
            state->linkedFiles.push_back(fullPath);
    }
    if (fullPath.isEmpty())
        return;

    // A missing file counts 0 bytes rather than -1.
    const long long size = std::max<int64_t>(GetFileSize64(fullPath), 0);
    if (ThreadState* state = State())
        state->importSizes[fullPath] = size;
    if (existingId < 0) {
        db->Query(QString::fromUtf8(kInsertImage), {}, static_cast<long long>(seriesId), time, object.frames,
                  object.instanceNumber, object.sopInstanceUid, object.sliceLocation, size, storedPath);
        return;
    }
    // The replaced copy goes once the study has committed, and never when the
    // row keeps pointing at that very file (a linked import of a stored copy).
    if (IsInStorageFolder(existingPath) && QFileInfo(existingPath) != QFileInfo(fullPath))
        DeleteAfterCommit(existingPath);
    db->Query(QStringLiteral("UPDATE images SET timeDate = ?, frames = ?, sliceLocation = ?, size = ?, path = ? "
                             "WHERE id = ?"),
              {}, time, object.frames, object.sliceLocation, size, storedPath, static_cast<long long>(existingId));
}

namespace {
// One image row's share of the totals: its frames (at least one) and its file's size (a file that is gone adds
// nothing).
struct Totals {
    int64_t images = 0;
    int64_t size = 0;
    void Add(int64_t frames, int64_t fileSize)
    {
        images += frames < 2 ? 1 : frames;
        size += std::max<int64_t>(fileSize, 0);
    }
};
} // namespace

void CQVDatabase::UpdateStudyTotals(int64_t studyId, const std::vector<int64_t>& seriesIds)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    // Every file of the study is sized once: a study filed in many small imports (a receive) would otherwise
    // size each file of its series twice per import.
    Totals study;
    std::map<int64_t, Totals> series;
    for (const int64_t id : seriesIds)
        series[id];
    db->Query(
        QStringLiteral("SELECT images.seriesID, images.frames, images.path FROM series INNER JOIN images ON "
                       "series.id = images.seriesID WHERE series.studyID = ?"),
        [&](const SQLiteRow& row) {
            const int64_t frames = ToInt64(CellText(row, 1));
            const int64_t size = CurrentFileSize(ResolveStoredPath(CellText(row, 2)));
            study.Add(frames, size);
            if (auto it = series.find(ToInt64(CellText(row, 0))); it != series.end())
                it->second.Add(frames, size);
            return ISQLiteDB::kOk;
        },
        static_cast<long long>(studyId));
    for (const auto& [id, totals] : series)
        db->Query(QStringLiteral("UPDATE series SET images = ?, size = ? WHERE id = ?"), {},
                  static_cast<long long>(totals.images), static_cast<long long>(totals.size),
                  static_cast<long long>(id));
    // Distinct modalities of the series, ordered by character code, case kept.
    std::set<std::u16string> modalities;
    for (const SeriesRecord& s : GetSeries(studyId)) {
        if (!s.modality.isEmpty())
            modalities.insert(s.modality.toStdU16String());
    }
    QString list;
    for (const std::u16string& m : modalities) {
        if (!list.isEmpty())
            list += QLatin1Char('/');
        list += QString::fromStdU16String(m);
    }
    db->Query(QStringLiteral("UPDATE studies SET images = ?, size = ?, modality = ? WHERE id = ?"), {},
              static_cast<long long>(study.images), static_cast<long long>(study.size), list,
              static_cast<long long>(studyId));
}
