/*
 * Walks down from the chosen level of the patient tree, queues the work of the images it meets and
 * collects what the tasks report. Export makes the destination and the worker, lets the walk hand
 * a working folder from level to level, and runs the pool last. Lists shared with the tasks sit
 * behind two mutexes, and the counters are atomic. The written files and failures are final once
 * RunTasks has returned. After that FinishExportRun can turn them into a result and, when asked,
 * into dialogs.
 */
#include "export/BaseExportManager.h"

#include "export/ExportEnvironment.h"
#include "export/ExportTexts.h"

#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "settings/SettingsManager.h"

#include <cerrno>
#include <limits>

namespace {

// Numbers series written without a series folder, across every export of the
// process. Only the thread running an export's walk touches it.
std::atomic<std::int32_t> g_seriesCounter{1};

// Joins the parts of a folder name with "-", leaving out empty parts, and
// makes the result a valid name with a trailing '/'.
class FolderName
{
public:
    explicit FolderName(const char* level) : m_text(QString::fromLatin1(level)) {}
    // Add joins with "-" and AddBracketed without it: level "Study" with the parts "CT" and then a
    // bracketed "A" gives "Study-CT[A]".
    void Add(const QString& part)
    {
        if (!part.isEmpty())
            m_text += QLatin1Char('-') + part;
    }
    void AddBracketed(const QString& part)
    {
        if (!part.isEmpty())
            m_text += QLatin1Char('[') + part + QLatin1Char(']');
    }
    // The slash is added after the name has been made valid, so the clean-up works on the bare
    // name alone.
    QString Finish() const
    {
        QString name = MakeValidFileName(m_text);
        AddTrailingBackslash(name);
        return name;
    }

private:
    QString m_text;
};

// Falls back to default settings when there is no snapshot. The manager keeps the copy for its
// whole life, so folder names follow one set of choices even if the settings change during the
// walk.
settings::CommonExport CommonSettingsNow()
{
    const auto snapshot = settings::GetSettingsManager().Snapshot<settings::CommonExport>();
    return snapshot ? *snapshot : settings::CommonExport();
}

} // namespace

CBaseExportManager::CBaseExportManager(const QString& destination)
    : m_destinationFolder(destination), m_commonSettings(CommonSettingsNow())
{
    // The levels below are joined by plain concatenation (`folder + levelName`), so the
    // destination has to end with its slash from the start.
    AddTrailingBackslash(m_destinationFolder);
}

// The worker is declared before the mutexes and lists, so the implicit destruction in reverse
// order would take those away first, while a task could still be using them. Resetting it here
// ends the tasks early enough.
CBaseExportManager::~CBaseExportManager()
{
    // Stops the pool and waits for a task that is still running.
    m_worker.reset();
}

std::int32_t CBaseExportManager::GetSeriesCounter()
{
    return g_seriesCounter.load();
}

bool CBaseExportManager::Export(std::int32_t scope, const ContainerAndObject& nodes, bool interactive)
{
    if (!nodes.root)
        return false;
    if (!FolderExists(m_destinationFolder) && !CreateFolder(m_destinationFolder)) {
        // Named with the reason: "Export failed." alone leaves the user guessing.
        const int error = errno;
        // errno was copied before this text is built, because the calls that build it may change
        // errno.
        SetErrorText(QStringLiteral("Cannot make the folder %1: %2")
                         .arg(RemoveTrailingBackslash(m_destinationFolder), GetErrorMessage(error)));
        return false;
    }
    // Has to precede the walk: QueueTask makes a non-interactive worker when it finds none, and
    // the progress dialog would then not appear.
    BeginTasks(interactive);
    // The walk's answer is dropped on purpose: at this point tasks are only queued. Success is
    // judged below by the files that were really written.
    ExportScopeOf(scope, nodes);
    RunTasks();
    // Tells FinishExportRun whether a lone file may be shown in its folder. With sub folders on,
    // any scope but a single image opens the destination folder instead.
    m_singleTarget = scope == ExportScope::TargetImage || !CreateSubFolders();
    return !GetExportedFiles().isEmpty();
}

bool CBaseExportManager::ExportScopeOf(std::int32_t scope, const ContainerAndObject& nodes, unsigned loneSeriesPosition)
{
    // A picture opened on its own is one image whatever the scope.
    if (nodes.root->GetType() != CollectionTypeContainer)
        return ExportImage(nodes.root, m_destinationFolder, 0, 0) != 0;
    CCollectionObject* object = nodes.object;
    switch (scope) {
    case ExportScope::TargetImage:
        return ExportImage(object, m_destinationFolder, 0, 0) != 0;
    case ExportScope::TargetSeries: {
        // The series is found as the parent of the chosen node. A null node, or a parent that is
        // not a series, gives a null series, for which ExportSeries answers false.
        CCollectionObject* parent = object ? object->GetParent() : nullptr;
        auto* series =
            parent && parent->GetType() == CollectionTypeSeries ? static_cast<CDicomSeries*>(parent) : nullptr;
        return ExportSeries(series, loneSeriesPosition, m_destinationFolder);
    }
    case ExportScope::TargetStudy:
        return ExportStudy(GetParentStudy(object), m_destinationFolder);
    case ExportScope::TargetPatient:
        return ExportPatient(GetParentPatient(object), m_destinationFolder);
    case ExportScope::TargetAll:
        // The cast rests on the type test at the top: a root that is not a container has already
        // been handled as a single image.
        return ExportAllPatients(static_cast<CDicomContainer*>(nodes.root), m_destinationFolder);
    default:
        return false;
    }
}

QString CBaseExportManager::GetLastErrorText() const
{
    std::lock_guard lock(m_errorMutex);
    return m_errorText;
}

QString CBaseExportManager::GetErrorText() const
{
    const QString text = GetLastErrorText();
    if (text.isEmpty())
        return LoadResString(kExportFailedId);
    return FormatString(LoadResString(kExportFailedWithErrorId), text);
}

void CBaseExportManager::SetErrorText(const QString& text)
{
    std::lock_guard lock(m_errorMutex);
    m_errorText = text;
}

// An object counts as attempted before its outcome is looked at, so the failed count does not run
// ahead of the attempted one.
void CBaseExportManager::RecordObjectResult(bool written, const QString& text, const QString& path)
{
    m_attemptedObjects.fetch_add(1);
    if (written)
        return;
    m_failedObjects.fetch_add(1);
    // SetErrorText locks m_errorMutex itself, so it is called before the block below takes the
    // same non-recursive mutex; calling it inside would deadlock. An empty text leaves the earlier
    // error in place.
    if (!text.isEmpty())
        SetErrorText(text);
    if (!path.isEmpty()) {
        std::lock_guard lock(m_errorMutex);
        m_failures << (text.isEmpty() ? path : path + QStringLiteral(": ") + text);
    }
}

QStringList CBaseExportManager::GetFailures() const
{
    std::lock_guard lock(m_errorMutex);
    return m_failures;
}

void CBaseExportManager::AddExportedFile(const QString& path)
{
    std::lock_guard lock(m_filesMutex);
    m_writtenFiles.append(path);
}

// Returns a copy made under the lock, so the caller can go through it while tasks still append.
QStringList CBaseExportManager::GetExportedFiles() const
{
    std::lock_guard lock(m_filesMutex);
    return m_writtenFiles;
}

void CBaseExportManager::BeginTasks(bool interactive)
{
    m_worker = MakeExportWorker(interactive);
}

void CBaseExportManager::RunTasks()
{
    if (!m_worker)
        return;
    m_worker->SetTitleText(GetTitleId());
    m_worker->Run();
    // After a Cancel a task may still be writing: wait for it, so the list of
    // written files is final before anyone reads it.
    m_worker->Stop();
}

void CBaseExportManager::QueueTask(Task task)
{
    if (!m_worker)
        m_worker = MakeExportWorker(false);
    // A task that starts after Cancel returns here without reaching RecordObjectResult, which
    // keeps skipped objects out of the attempted count. A running task gets the same flag and can
    // poll it.
    m_worker->Submit([task = std::move(task)](const std::atomic<bool>& stop) {
        if (!stop.load())
            task(stop);
    });
}

bool CBaseExportManager::ExportAllPatients(CDicomContainer* container, const QString& folder)
{
    if (!container)
        return false;
    // The patients' results are ignored: one whose folder cannot be made is passed over and the
    // others still go. The true below therefore means that the walk was done, not that files
    // exist. ExportPatient and ExportStudy treat their children the same way.
    for (const auto& patient : container->GetPatients())
        ExportPatient(patient.get(), folder);
    return true;
}

// With sub folders on, "/out/" and "Patient-A/" give "/out/Patient-A/", or a numbered variant when
// that is taken. Without them, or for a level without a name, `folder` itself is the working
// folder, so the files of several levels can meet there.
QString CBaseExportManager::LevelFolder(const QString& folder, const QString& levelName) const
{
    QString working = folder;
    if (CreateSubFolders() && !levelName.isEmpty())
        working = MakeUniqueFolderName(folder + levelName);
    return CreateFolderTree(working) ? working : QString();
}

bool CBaseExportManager::ExportPatient(CDicomPatient* patient, const QString& folder)
{
    if (!patient)
        return false;
    const QString working = LevelFolder(folder, GetPatientFolderName(patient));
    if (working.isEmpty())
        return false;
    for (const auto& study : patient->GetStudies())
        ExportStudy(study.get(), working);
    return true;
}

bool CBaseExportManager::ExportStudy(CDicomStudy* study, const QString& folder)
{
    if (!study)
        return false;
    const QString working = LevelFolder(folder, GetStudyFolderName(study));
    if (working.isEmpty())
        return false;
    unsigned index = 0;
    // Positions start at 1 and stand in for the series number when a series has none.
    for (const auto& series : study->GetSeriesList())
        ExportSeries(series.get(), ++index, working);
    return true;
}

// Chooses the folder and the series number, then lets ExportImage queue the objects. The number
// must be fixed here because the tasks write later: the folder does not yet show the files of
// series queued before this one.
bool CBaseExportManager::ExportSeries(CDicomSeries* series, unsigned seriesIndex, const QString& folder)
{
    if (!series)
        return false;
    const QString name = CreateSubFolders() ? GetSeriesFolderName(series, seriesIndex) : QString();
    const bool useFolder = !name.isEmpty();
    const QString working = LevelFolder(folder, name);
    if (working.isEmpty())
        return false;

    // The largest value stands for "no number" and stays when the exporter keeps original file
    // names.
    unsigned seriesNumber = std::numeric_limits<unsigned>::max();
    bool advancedCounter = false;
    if (!UseOriginalFileNames()) {
        // In a folder of its own the search starts at the series' own number, or at 1 when that is
        // negative. Without one it starts at the counter shared by the whole process.
        const std::int32_t start =
            useFolder ? (series->seriesNumber >= 0 ? series->seriesNumber : 1) : g_seriesCounter.load();
        const QString base = MakeFileNameBase(GetFileNamePrefix());
        // For the prefix "a-b" and the kind "img" the pattern is "a_b-img-*-*.*".
        seriesNumber = GetFreeFileNumber(working, base + QStringLiteral("-*-*.*"), std::uint32_t(start));
        if (!useFolder) {
            // Reserves the number at once: after 5 the next series starts its search at 6, though
            // no file with 5 exists yet.
            g_seriesCounter.store(std::int32_t(seriesNumber) + 1);
            advancedCounter = true;
        }
    }

    bool exported = false;
    unsigned imageNumber = 1;
    for (const auto& object : series->GetObjects()) {
        const unsigned used = ExportImage(object.get(), working, seriesNumber, imageNumber);
        // Objects the exporter does not handle use 0 numbers, so they leave no gap in the image
        // numbers.
        imageNumber += used;
        exported = exported || used != 0;
    }
    // No object took the reserved number, so it is given back: a counter moved on to 6 returns to
    // 5 for the next series.
    if (!exported && advancedCounter)
        g_seriesCounter.fetch_sub(1);
    return exported;
}

unsigned CBaseExportManager::GetTitleId() const
{
    return kExportingTitleId;
}

// Without an override the walk writes flat into the destination, and ExportSeries takes its
// numbers from the process-wide counter.
bool CBaseExportManager::CreateSubFolders() const
{
    return false;
}

QString CBaseExportManager::GetFileNamePrefix() const
{
    return {};
}

bool CBaseExportManager::UseOriginalFileNames() const
{
    return false;
}

QString CBaseExportManager::GetPatientFolderName(const CDicomPatient* patient) const
{
    const settings::CommonExport& common = m_commonSettings;
    if (!patient || !common.createPatientFolder)
        return {};
    FolderName name("Patient");
    // The name is also used when neither the ID nor the birthday is chosen, so that the folder
    // says more than "Patient". Name "A" and ID "12", both chosen, give "Patient-A-12/".
    if (common.patientName || (!common.patientID && !common.patientBirthday))
        name.Add(patient->name);
    if (common.patientID)
        name.Add(patient->patientId);
    if (common.patientBirthday)
        name.Add(patient->birthDate);
    return name.Finish();
}

QString CBaseExportManager::GetStudyFolderName(const CDicomStudy* study) const
{
    const settings::CommonExport& common = m_commonSettings;
    if (!study || !common.createStudyFolder)
        return {};
    FolderName name("Study");
    if (common.studyID)
        name.Add(study->studyId);
    if (common.studyModality)
        name.Add(study->modality);
    if (common.studyDesc)
        name.Add(study->description);
    // The date steps in when no other part is chosen, for the same reason as the name of a patient
    // folder.
    if (common.studyDate || (!common.studyID && !common.studyModality && !common.studyDesc))
        name.AddBracketed(study->studyDate);
    return name.Finish();
}

QString CBaseExportManager::GetSeriesFolderName(const CDicomSeries* series, unsigned seriesIndex) const
{
    const settings::CommonExport& common = m_commonSettings;
    if (!series || !common.createSeriesFolder)
        return {};
    FolderName name("Series");
    if (common.seriesNumber || (!common.seriesDesc && !common.seriesDate)) {
        // Series number 3 gives "Series-003". A negative number is replaced by the position in the
        // study, so the second series gives "Series-002"; a series exported alone has position 0
        // by default and gives "Series-000".
        const long long number = series->seriesNumber >= 0 ? series->seriesNumber : (long long)seriesIndex;
        name.Add(FormatString(u"%03d", number));
    }
    if (common.seriesDesc)
        name.Add(series->description);
    if (common.seriesDate)
        name.AddBracketed(series->seriesDate);
    return name.Finish();
}

QString CBaseExportManager::MakeFileNameBase(const QString& prefix) const
{
    QString base;
    if (!prefix.isEmpty()) {
        base = prefix;
        // "-" separates the parts of a file name, so the prefix may not bring its own: "a-b" with
        // the kind "img" becomes "a_b-img".
        base.replace(QLatin1Char('-'), QLatin1Char('_'));
        base += QLatin1Char('-');
    }
    base += GetFileKind();
    return MakeValidFileName(base);
}

// Call it after the run has ended, as it reads the manager's lists and counters. A run that wrote
// nothing gets the full failure text, one that wrote some objects the partial one.
ExportResult FinishExportRun(const CBaseExportManager& manager, bool written, bool interactive)
{
    ExportResult result;
    result.written = written;
    result.files = manager.GetExportedFiles();
    result.failed = manager.GetFailedCount();
    result.attempted = manager.GetAttemptedCount();
    result.failures = manager.GetFailures();
    if (!written)
        result.message = manager.GetErrorText();
    else if (result.failed > 0)
        result.message = PartialFailureText(result.failed, result.attempted, manager.GetLastErrorText());
    if (!interactive)
        return result;

    // The environment's callbacks may be unset, so each is tested before its call. The box with
    // details is preferred when failures were listed; otherwise the plain one shows the message
    // alone.
    const ExportEnvironment environment = GetExportEnvironment();
    if (!result.message.isEmpty() && !result.failures.isEmpty() && environment.showErrorWithDetails)
        environment.showErrorWithDetails(result.message, result.failures.join(QLatin1Char('\n')));
    else if (!result.message.isEmpty() && environment.showError)
        environment.showError(result.message);
    // A partial failure passes this test too: its message has been shown, and the folder with the
    // written files still opens.
    if (!written || !manager.GetCommonSettings().openFileExplorerAfterExport)
        return result;
    if (manager.IsSingleTarget() && result.files.size() == 1) {
        if (environment.showFileInFolder)
            environment.showFileInFolder(result.files.front());
    } else if (environment.openFolder) {
        environment.openFolder(manager.GetDestinationFolder());
    }
    return result;
}
