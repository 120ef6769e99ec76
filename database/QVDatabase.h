#pragma once
// The local study database: one SQLite file (".qvdb") with a storage folder
// of copied DICOM files beside it ("<title>.qvstorage").
//
// Threads: every thread that calls in gets its own connection to the file,
// opened on first use, so a background import and the user interface never
// share a statement, a transaction or a last inserted row id. Write units run
// through RunInTransaction, which rolls the whole unit back on any failure.

#include "annotations/AnnotationsByFrame.h"
#include "database/ISQLiteDB.h"
#include "database/StudyTimeRange.h"
#include "foundation/TestGate.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

class CSQLiteDB;
class CDicomContainer;
class CDicomPatient;
class CDicomStudy;
class CImageObject;

class CQVDatabase
{
public:
    using ErrorCode = ISQLiteDB::ESQLiteErrorCode;

    class database_error : public std::runtime_error
    {
    public:
        database_error() : std::runtime_error("database error") {}
    };

    // Times are seconds since 1970-01-01 UTC, 64-bit; 0 stands for none.
    struct StudyRecord {
        int64_t id = -1;
        QString patientName;
        QString patientID;
        int64_t patientBirthDate = 0;
        QString description;
        QString studyExamID;
        QString modality;
        QString uid;
        int64_t images = 0;
        int64_t size = 0;
        int64_t timeDate = 0;
        int64_t timeDateAdded = 0;
        int64_t timeDateOpened = 0;
        QString referringPhysician;
        QString performingPhysician;
        QString readingPhysician;
        QString institution;
        QString accessionNumber;
        int statusId = 0;

        // The study list's search: whether any shown text of the row contains
        // the text, ignoring the case of ASCII letters.
        bool Matches(const QString& text) const;
        // The texts the search looks through, as the row shows them.
        QStringList SearchedTexts() const;
    };

    struct SeriesRecord {
        int64_t id = -1;
        int64_t studyID = -1;
        QString uid;
        int seriesNumber = 0;
        int64_t images = 0;
        int64_t size = 0;
        int64_t timeDate = 0;
        int64_t timeDateAdded = 0;
        int64_t timeDateOpened = 0;
        QString description;
        QString modality;
    };

    struct ImageRecord {
        int64_t id = -1;
        int64_t seriesID = -1;
        int64_t timeDate = 0;
        int frames = 0;
        int instanceNumber = 0;
        QString uid;
        double sliceLocation = 0.0;
        int64_t size = 0;
        QString path;
    };

    struct StatusType {
        int id = 0;
        QString name;
        uint32_t color = 0xC8C8C8; // COLORREF 0x00BBGGRR
        int sortOrder = 0;
    };

    // One row of the annotations table: one annotation of one frame.
    struct AnnotationRecord {
        uint32_t frameNumber = 0;
        int type = 0;
        float box[4] = {0, 0, 0, 0}; // first corner x, y, second corner x, y
        uint32_t color = 0;          // COLORREF
        float thickness = 1.0f;
        int opacity = 255;
        QString name;
        QString comment;
        float infoBox[4] = {0, 0, 0, 0};
        float infoBoxPoint[2] = {0, 0};
        bool infoBoxPointSet = false;
        QString data;
    };

    // What the import reads of one study of the object model. Texts are the
    // decoded DICOM values; dates and times are their DA and TM texts.
    struct ImportObject {
        QString path;
        QString sopInstanceUid;
        int instanceNumber = 0;
        int frames = 0; // 0 for objects that are not images
        double sliceLocation = 0.0;
    };
    struct ImportSeries {
        QString uid;
        int seriesNumber = -1; // -1 when absent
        QString modality;
        QString description;
        QString date;
        QString time;
        std::vector<ImportObject> objects;
    };
    struct ImportStudy {
        QString patientName;
        QString patientID;
        QString patientBirthDate;
        QString uid;
        QString studyID;
        QString date;
        QString time;
        QString description;
        QString referringPhysician;
        QString performingPhysician;
        QString readingPhysician;
        QString institution;
        QString accessionNumber;
        std::vector<ImportSeries> series;
    };

    // What a file is to this program, found without writing to it.
    enum class FileKind {
        Missing,    // nothing at the path: a database may be created there
        Ours,       // a database of this program
        Foreign,    // a folder, a pipe, an empty file, another program's file, not SQLite at all
        Damaged,    // SQLite finds the file damaged
        Unreadable, // the file cannot be read or created (permissions, input/output error)
        Busy,       // another process holds the file locked: it may be free later, and was left as it is
    };
    struct FileCheck {
        FileKind kind = FileKind::Missing;
        // Why a file is not usable, in SQLite's or the system's words.
        QString reason;
        // Ours: the file carries the program's identity in its header; an
        // older file was recognised by its tables and columns instead.
        bool stamped = false;
        // "<file> is damaged (database disk image is malformed); it was left
        // unchanged." and the like; empty for Ours and Missing.
        QString Describe(const QString& path) const;
        // "Database file can't be opened." followed by the description.
        QString Message(const QString& path) const;
    };
    // Reads the file only: SQLite opens it read-only, and a journal left
    // beside it is neither rolled back nor created.
    static FileCheck CheckDatabaseFile(const QString& path);

    explicit CQVDatabase(QString path);
    ~CQVDatabase();
    CQVDatabase(const CQVDatabase&) = delete;
    CQVDatabase& operator=(const CQVDatabase&) = delete;

    // Schema and opening. Opens (creating the file and its folders when
    // missing), creates or completes the schema and seeds the default
    // statuses. It drops every thread's connection, so no other thread may be
    // using the object while it runs.
    // A file that is not a database of this program, or a damaged one, is
    // refused and left untouched (LastOpenFailure says why); a new file is
    // made aside and renamed into place complete, with the program's identity.
    bool InitDatabase();
    // Why the last InitDatabase or OpenForReading answered false.
    const FileCheck& LastOpenFailure() const { return m_openFailure; }
    // For questions about the rows of a database this process does not work with (one a link import named), or
    // one another process may hold: opens the existing file read-only (never creating it or its tables, never
    // rolling a journal back), the calling thread's connection waiting at most `busyWait` for a file another
    // process holds locked. False with LastOpenFailure saying why: Missing when nothing is there, Busy while
    // another process holds it locked.
    bool OpenForReading(std::chrono::milliseconds busyWait);
    // How long the calling thread's connection, and every connection opened from now on, waits for a file another
    // process holds locked before it answers busy.
    void SetBusyWait(std::chrono::milliseconds wait);
    // Whether a result code says another process held the file locked.
    static bool IsBusyCode(ErrorCode code);
    bool HasConnection() const;
    const QString& GetPath() const { return m_path; }
    // The calling thread's connection, opened on first use; null without a database.
    CSQLiteDB* GetConnection() const;
    bool TableExists(const QString& table) const;
    static bool CheckIfQuorvantisDatabaseFile(const QString& path);
    QString GetVersion() const;
    void SetVersion(const QString& version);
    const QString& GetBuildVersion() const { return m_buildVersion; }
    // Runs the body as one transaction of the calling thread's connection.
    // Inside an open transaction it joins it. Any failed statement or an
    // exception rolls the whole outermost unit back; the first failure code is
    // answered (kOk on commit). Exceptions pass on after the rollback.
    ErrorCode RunInTransaction(const std::function<void()>& body);

    // Import. One study of the object model, in one transaction, under the
    // import mutex; files are copied into the storage folder or linked. An
    // object whose file could not be copied gets no row; the others are
    // committed, but the answer is then not kOk. A stop request is looked at
    // before each file: the study is then rolled back whole, its copies made
    // so far are removed, and kAbort is answered (what the database held
    // before stays as it was).
    ErrorCode AddStudySeriesAndImages(const CDicomPatient* patient, const CDicomStudy* study, bool copyToStorage,
                                      const std::stop_token& stop = {});
    // Every study of the container, each in its own transaction; answers how
    // many could not be imported (the others stay imported).
    int AddContainer(const CDicomContainer& container, bool copyToStorage);
    // The same from values already read.
    ErrorCode AddStudy(const ImportStudy& study, bool copyToStorage, const std::stop_token& stop = {});
    // After their files were rewritten: the rows of these studies are replaced
    // by the studies read again from the files, in one transaction under the
    // import mutex. A study or series row made for files of an old one takes
    // its id (once) and its added and opened stamps, a study also its status;
    // files that now join another existing row are filed there. Files stay.
    ErrorCode ReplaceStudies(const std::vector<int64_t>& studyIds, const std::vector<ImportStudy>& studies);
    // What the import reads of a study of the object model.
    static ImportStudy ReadImportStudy(const CDicomPatient& patient, const CDicomStudy& study);
    // The study's totals and modality list, and those of the given series of
    // the study, from one pass over the study's images.
    void UpdateStudyTotals(int64_t studyId, const std::vector<int64_t>& seriesIds = {});
    // Serialises study imports and annotation saves on this database.
    std::mutex& ImportMutex() { return m_importMutex; }
    // Tests only. A study import passes this gate after each file it has
    // filed (copied or linked, its row written); the question answers whether
    // the import was asked to stop.
    CTestGate& ImportFileGate() { return m_importFileGate; }

    // Storage folder.
    QString GetStorageFolder() const;
    bool IsInStorageFolder(const QString& path) const;
    // The file copied into the storage folder under the next free number; with `linkIfPossible` the storage
    // folder gets a second name for the file (a hard link) instead, and a copy only where no link can be made
    // (another file system, one without links). The stored path, or empty text when it failed.
    QString CopyToStorage(const QString& sourcePath, bool linkIfPossible = false);
    // While one lives on a thread, the files that thread's imports take into the storage folder are the program's
    // own received copies: nothing rewrites them in place (every change is written aside and renamed) and they are
    // only ever deleted, so the storage folder links them rather than holding their bytes a second time. A
    // user's file imported with "copy" is never linked: another program may edit it in place later.
    class ReceivedFilesImport
    {
    public:
        ReceivedFilesImport();
        ~ReceivedFilesImport();
        ReceivedFilesImport(const ReceivedFilesImport&) = delete;
        ReceivedFilesImport& operator=(const ReceivedFilesImport&) = delete;
        static bool Active();
    };
    // The files this thread could not copy into the storage folder since the
    // last call (a full disk, a folder that cannot be made), with the
    // system's reason for the last of them. The tally is then cleared.
    struct CopyFailures {
        int files = 0;
        QString reason;
        // "N files could not be copied into the database folder F: reason."
        QString Text(const QString& storageFolder) const;
    };
    CopyFailures TakeCopyFailures();
    void CopyFilesIntoStorage(const std::vector<int64_t>& imageIds);
    // Every copy into the storage folder is noted, before it is made, in a
    // journal of the copying process inside the storage folder until its
    // transaction has ended. This removes the copies that the journals of
    // ended processes name (an import killed before it committed) unless a
    // row names the file; each import runs it first. Answers how many files
    // were removed. Opens a connection of its own: any thread.
    int RemoveUncommittedCopies();
    // Passed by RemoveUncommittedCopies once it has opened the storage folder
    // and found the copies it may remove, before it looks at the rows' files.
    CTestGate& StorageSweepGate() { return m_storageSweepGate; }
    // A stored images.path made into a file path.
    QString ResolveStoredPath(const QString& stored) const;
    // The images.path text for a file: relative (with '\') inside the storage
    // folder, absolute otherwise.
    QString MakeStoredPath(const QString& path) const;

    // Queries.
    // The studies whose modality list holds any of the '\'-separated
    // modalities (none given: any) and, with a bounded range, whose stored
    // moment lies in it; a study without a date (stored as 0) lies in none.
    std::vector<StudyRecord> GetStudies(QString modalities, const StudyTimeRange& range) const;
    // The same with the range bounded only when `start` and `end` are both
    // above 0: (0, 0) lists every study.
    std::vector<StudyRecord> GetStudies(QString modalities, int64_t start, int64_t end) const;
    StudyRecord GetStudy(int64_t studyId) const;
    std::vector<SeriesRecord> GetSeries(int64_t studyId) const;
    SeriesRecord GetSeriesbyId(int64_t seriesId) const;
    std::vector<ImageRecord> GetImages(int64_t seriesId) const;
    std::vector<ImageRecord> GetStudiesImages(const std::vector<int64_t>& studyIds) const;
    std::vector<ImageRecord> GetSeriesImages(const std::vector<int64_t>& seriesIds) const;
    std::vector<QString> GetStudiesFilePaths(const std::vector<int64_t>& studyIds) const;
    std::vector<QString> GetSeriesFilePaths(const std::vector<int64_t>& seriesIds) const;
    std::vector<QString> GetImagesPaths(const std::vector<int64_t>& imageIds) const;
    QString GetImagePath(int64_t imageId) const;
    int64_t GetStudyFromImagePath(const QString& path) const;
    // The image rows that stand for a file inside the storage folder.
    std::vector<int64_t> GetStorageImageIds(const QString& path) const;
    // Whether the storage folder holds the data of the received file `path`, whose instance is `sopInstanceUid`,
    // so that the file may go: a row of that instance names a regular file inside the storage folder that is
    // either another name of this very file (the import's hard link) or a copy with the same bytes. A row naming
    // the received file itself (however spelt) does not count: it would name nothing once the file went. Nor does
    // a row linking the instance's file elsewhere (a medium may go any time), or a copy of another version of
    // the instance (a corrected resend whose own copy failed). Reads the candidate copies, so not on the UI
    // thread while the window is up.
    // `failure` (when given) gets the code of a read of the rows that failed (kOk when none did: false then means
    // the database does not hold the file's data).
    bool HoldsReceivedFile(const QString& path, const QString& sopInstanceUid, ErrorCode* failure = nullptr) const;
    // Whether a row of one of `sopInstanceUids` names the file `path` itself, so that deleting `path` would leave
    // the row naming nothing: compared by identity, not by spelling (a path through a linked folder, a symbolic
    // link on a medium leading to it, the received file lying in the storage folder). A row naming another name of
    // the same file in another folder (the import's hard link) or a copy of it does not. One indexed look-up per
    // UID, then a few file system calls per row found. Empty when the rows could not be read (`failure`, when given,
    // gets SQLite's code; kError without a connection); false with no database path.
    std::optional<bool> NamesFile(const QString& path, const QStringList& sopInstanceUids,
                                  ErrorCode* failure = nullptr) const;

    // Annotations and statuses.
    void SaveAnnotationRecords(const QString& filePath, const QString& sopInstanceUid,
                               const std::vector<AnnotationRecord>& annotations);
    struct AnnotationSave {
        QString filePath;
        QString sopInstanceUid;
        std::vector<AnnotationRecord> annotations;
    };
    // Several images' annotations in one transaction (entries without a path are skipped).
    void SaveAnnotationRecordsBatch(const std::vector<AnnotationSave>& saves);
    std::vector<AnnotationRecord> LoadAnnotationRecords(const QString& filePath) const;
    // The annotations of every frame the image holds, stored under the path
    // (replacing what was stored there).
    void SaveAnnotations(const QString& filePath, const CImageObject& image);
    // Several images in one transaction; pairs without a path or an image are skipped.
    void SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images);
    // Annotation objects of the path, without owner; rows that cannot make
    // an object (an unknown type, damaged data) are left out whole.
    AnnotationsByFrame LoadAnnotations(const QString& filePath) const;
    void DeleteAllAnnotations();
    std::vector<StatusType> GetStatusTypes() const;
    int64_t AddStatusType(const QString& name, uint32_t color, int sortOrder);
    bool UpdateStatusType(int id, const QString& name, uint32_t color, int sortOrder);
    bool DeleteStatusType(int id);
    bool UpdateStudyStatus(const std::vector<int64_t>& studyIds, int statusId);

    // Deletions and open stamps. The files of deleted rows that lie in the
    // storage folder are removed only after the deletion has committed.
    ErrorCode DeleteStudies(const std::vector<int64_t>& studyIds, bool deleteFiles);
    ErrorCode DeleteSeries(const std::vector<int64_t>& seriesIds, bool deleteFiles);
    ErrorCode DeleteImages(const std::vector<int64_t>& imageIds, bool deleteFiles);
    void UpdateStudyOpenData(const std::vector<int64_t>& studyIds);
    void UpdateSeriesOpenData(const std::vector<int64_t>& seriesIds);
    void UpdateImageOpenData(const std::vector<int64_t>& imageIds);

    // DICOM date and time text ("YYYYMMDD" followed by "HHMMSS.FFFFFF") as
    // seconds since 1970 read as universal time; 0 when it does not convert.
    static int64_t ParseDateTime(const QString& text);
    // The program's four-part version, "a.b.c.d".
    static QString ProgramVersion();

private:
    struct ThreadState;

    ThreadState* State() const;
    // Runs an import unit: under the import mutex, in one transaction, with
    // the file sizes of the unit's own reads.
    ErrorCode RunImport(const std::function<void()>& body);
    struct RowOrigins;
    // The rows of one study (found again or inserted), its series and images,
    // and their totals, inside the caller's transaction. With `origins`, new
    // rows adopt what the rows their files came from carried.
    void WriteStudyRows(const ImportStudy& study, bool copyToStorage, RowOrigins* origins,
                        const std::stop_token& stop = {});
    int64_t InsertStudyRecord(const ImportStudy& study);
    // `created` tells whether the row is new (and so has no images yet).
    int64_t InsertSeriesRecord(int64_t studyId, const ImportSeries& series, bool* created = nullptr);
    void InsertImageRecord(int64_t seriesId, const ImportSeries& series, const ImportObject& object, bool copyToStorage,
                           bool seriesIsNew = false);
    // File size from the sizes read during the running import, else from the disk.
    int64_t CurrentFileSize(const QString& path) const;
    int64_t GetSeriesStudyId(int64_t seriesId) const;
    int64_t GetImageSeriesId(int64_t imageId) const;
    // The copies' lines in this process's journal, once their transaction has ended.
    void StrikeCopyLines(std::vector<QByteArray>& lines);
    // Queues a storage file for removal once the running transaction commits.
    void DeleteAfterCommit(const QString& resolvedPath);
    // Removes a file only when it truly lies inside the storage folder.
    bool RemoveStorageFile(const QString& resolvedPath) const;
    void SeedStatusTypes();
    // Writes a complete new database file at the path, refusing to replace
    // a file that appeared there meanwhile.
    static FileCheck CreateDatabaseFile(const QString& path);
    // SQLite's quick check of the whole file; empty when it finds nothing. `rc` gets the code of the check's
    // query (busy when another process held the file locked throughout).
    static QString FindDamage(CSQLiteDB& db, int* rc = nullptr);
    // Whether the file still lacks something InitDatabase adds to an older file (read only); `rc` gets the code
    // of a read that failed.
    static bool SchemaIncomplete(CSQLiteDB& db, bool stamped, int* rc);

    QString m_path;
    // Derived from the path once: the storage folder and its path components.
    QString m_storageFolder;
    QStringList m_storageParts;
    QString m_buildVersion;
    FileCheck m_openFailure;
    std::mutex m_importMutex;
    CTestGate m_importFileGate;
    std::mutex m_storageMutex;
    // The storage folder and number of the last copy this database made (guarded by m_storageMutex).
    QString m_lastCopyStorage;
    int64_t m_lastCopyNumber = -1;
    CTestGate m_storageSweepGate;
    bool m_ready = false;
    // Connections are opened read-only (OpenForReading).
    bool m_readOnly = false;
    std::chrono::milliseconds m_busyWait{60000};
    mutable std::mutex m_stateGuard;
    mutable std::unordered_map<std::thread::id, std::unique_ptr<ThreadState>> m_states;
};
