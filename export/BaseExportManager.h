#pragma once
// The one walk of every export: an image, a series, a study, a patient or all
// patients of the loaded tree, written into a folder tree below the chosen
// destination. The base builds the patient, study and series folder names
// from the common export settings, numbers the series, queues one task per
// object on its worker's pool, runs the pool (under the progress dialog when
// the run is interactive) and keeps the written files and the failures.
// A concrete exporter supplies at least ExportImage and GetFileKind.
//
// The walk, the folder creation and the numbering run on the calling thread
// before any task starts; tasks touch the manager only through
// AddExportedFile and RecordObjectResult.
#include "model/ContainerLookup.h"
#include "settings/CommonExport.h"
#include "settings/SettingsValues.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CCollectionObject;
class CDicomContainer;
class CDicomPatient;
class CDicomSeries;
class CDicomStudy;
class CWorker;

// The `target` of every export section: 0 image, 1 series, 2 study, 3 patient, 4 all patients.
using ExportScope = settings::TargetScope;

// What a finished run tells its caller.
struct ExportResult {
    bool written = false; // at least one file was written
    int failed = 0;       // objects that could not be written
    int attempted = 0;    // objects whose work started (not those skipped by Cancel)
    QStringList files;    // full paths, in the order they were finished
    QString message;      // the failure or partial-failure text; empty after a clean run
    QStringList failures; // "<path>: <reason>" of each object not written whose task named its file

    // Every object that was tried is written.
    bool Succeeded() const { return written && failed == 0; }
};

class CBaseExportManager
{
public:
    explicit CBaseExportManager(const QString& destinationFolder);
    virtual ~CBaseExportManager();
    CBaseExportManager(const CBaseExportManager&) = delete;
    CBaseExportManager& operator=(const CBaseExportManager&) = delete;

    // Exports the scope of `nodes` (a container and the node the command was
    // given for, or a picture opened on its own as its own root). True when
    // at least one file was written.
    virtual bool Export(std::int32_t scope, const ContainerAndObject& nodes, bool interactive);
    // "Export failed." or "Export failed.\nError: <last error text>".
    virtual QString GetErrorText() const;
    // The system's text of the last failure; empty when none was stored.
    QString GetLastErrorText() const;

    // One leaf into `folder`; answers how many image numbers it used (0 when
    // the object is not of a kind this exporter handles).
    virtual unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                                 unsigned imageNumber) = 0;
    virtual bool ExportSeries(CDicomSeries* series, unsigned seriesIndex, const QString& folder);
    virtual bool ExportStudy(CDicomStudy* study, const QString& folder);
    virtual bool ExportPatient(CDicomPatient* patient, const QString& folder);
    virtual bool ExportAllPatients(CDicomContainer* container, const QString& folder);

    // String id of the progress title.
    virtual unsigned GetTitleId() const;
    virtual bool CreateSubFolders() const;
    virtual QString GetFileNamePrefix() const;
    virtual bool UseOriginalFileNames() const;
    // "img", "mov", "dicom", "txt"; empty for copies.
    virtual QString GetFileKind() const = 0;
    // Folder names with a trailing '/', or empty text when the level gets no folder.
    virtual QString GetPatientFolderName(const CDicomPatient* patient) const;
    virtual QString GetStudyFolderName(const CDicomStudy* study) const;
    virtual QString GetSeriesFolderName(const CDicomSeries* series, unsigned seriesIndex) const;

    // "<prefix with '-' as '_'>-<kind>", or the kind alone for an empty prefix.
    QString MakeFileNameBase(const QString& prefix) const;
    // Lists a finished file (any thread).
    void AddExportedFile(const QString& path);
    // Counts one object whose work started; a failure keeps its error text
    // (the system's text, or empty) as the last one (any thread), and with
    // `path` is listed with it among the run's failures.
    void RecordObjectResult(bool written, const QString& errorText = QString(), const QString& path = QString());
    // "<path>: <reason>" of every failure recorded with its path, in the order they came.
    QStringList GetFailures() const;

    const QString& GetDestinationFolder() const { return m_destinationFolder; }
    QStringList GetExportedFiles() const;
    bool IsSingleTarget() const { return m_singleTarget; }
    int GetFailedCount() const { return m_failedObjects.load(); }
    int GetAttemptedCount() const { return m_attemptedObjects.load(); }
    const settings::CommonExport& GetCommonSettings() const { return m_commonSettings; }

    // The process-wide number of the next series written without a series folder.
    static std::int32_t GetSeriesCounter();

protected:
    using Task = std::function<void(const std::atomic<bool>& stop)>;
    // Makes the worker of a run: the progress dialog when interactive.
    void BeginTasks(bool interactive);
    // Queues one object's work on the export's pool; the task does not run
    // once the pool is stopped (Cancel).
    void QueueTask(Task task);
    // Runs the queued tasks under the title of GetTitleId and waits for
    // them, also for one still running after a Cancel.
    void RunTasks();
    // The worker of the run (null before BeginTasks or the first QueueTask).
    CWorker* GetWorker() const { return m_worker.get(); }
    // Walks the tree from the scope's level (the chosen image, its series,
    // study or patient, or every patient) and queues each object's export;
    // a picture opened on its own is one image whatever the scope. Answers
    // that level's result; a series exported alone gets the position
    // `loneSeriesPosition`.
    bool ExportScopeOf(std::int32_t scope, const ContainerAndObject& nodes, unsigned loneSeriesPosition = 0);
    void SetErrorText(const QString& text);
    // The working folder of a level below `folder`: its own (numbered when
    // the name is taken) when sub folders are on and it has a name; empty
    // when the folder cannot be made.
    QString LevelFolder(const QString& folder, const QString& levelName) const;

    QString m_destinationFolder;
    bool m_singleTarget = false;
    settings::CommonExport m_commonSettings;

private:
    std::unique_ptr<CWorker> m_worker;
    mutable std::mutex m_filesMutex;
    QStringList m_writtenFiles;
    mutable std::mutex m_errorMutex;
    QString m_errorText;
    QStringList m_failures;
    std::atomic<int> m_failedObjects{0};
    std::atomic<int> m_attemptedObjects{0};
};

// The runners' common end: with `interactive`, a failure or partial failure
// is shown in the error box, and after a success the file manager shows the
// single written file in its folder, or the destination folder (when the
// common setting asks for it). Answers the outcome either way.
ExportResult FinishExportRun(const CBaseExportManager& manager, bool written, bool interactive);
