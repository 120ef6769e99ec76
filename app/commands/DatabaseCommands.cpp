// The application's commands of the local database: imports of folders,
// files, ZIP archives, discs and DICOMDIRs, the background import they share
// with received files, and the commands that create, open, delete and
// describe database files.
#include "app/frame/FilePickers.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "database/ui/DatabaseDialogs.h"
#include "database/ui/DatabaseView.h"
#include "document/QuorvantisDoc.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/UITasks.h"
#include "foundation/ui/MessageBoxes.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "platform/AppFolders.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Takes the second line of the command's text: "Imports a folder\nImport folder" gives "Import
// folder". A text without a line break gives an empty title.
QString CommandTitle(unsigned id)
{
    return LoadResString(id).section(QLatin1Char('\n'), 1, 1);
}

constexpr int kMaxRecentDatabases = 6;

// The imports running now, so that a change of database can stop them first.
struct RunningImports {
    // Guards the list below, which is filled by the thread that starts an import and emptied by
    // the one that stops them.
    std::mutex mutex;
    // Pointers only, not owned here. An entry stays after its import has ended, until
    // StopDatabaseImports takes the list, so the thread objects must last that long.
    std::vector<std::jthread*> threads;
};
RunningImports& Imports()
{
    static RunningImports imports;
    return imports;
}

} // namespace

// Reads all paths into a container first and then files its studies. The stop token is handed to
// both halves, so a stop can take effect in either.
void ImportPathsIntoDatabase(CQVDatabase& database, const QStringList& paths, bool copy, const std::stop_token& stop,
                             bool* allCommitted, bool* nothingToImport)
{
    ImportReadStudiesIntoDatabase(database, ReadPathsQuietly(paths, stop), copy, stop, allCommitted, nothingToImport);
}

// Writes study by study. A study that fails is counted and the next one is tried; a stop request
// ends the run. The two optional results let a caller tell an empty source (nothingToImport true,
// allCommitted false) from a failed or stopped import (both false).
void ImportReadStudiesIntoDatabase(CQVDatabase& database, const std::shared_ptr<CDicomContainer>& container, bool copy,
                                   const std::stop_token& stop, bool* allCommitted, bool* nothingToImport)
{
    // Both results are set before the first return, so that every early exit leaves them defined.
    if (allCommitted)
        *allCommitted = false;
    if (nothingToImport)
        *nothingToImport = false;
    // Tested before the container: a stopped read may have found nothing yet, and that must not be
    // reported as nothing to import.
    if (stop.stop_requested())
        return;
    if (!container || container->GetPatients().empty()) {
        if (nothingToImport)
            *nothingToImport = true;
        return;
    }
    // The job counts studies, so its position never passes its total.
    int total = 0;
    // Counting and writing walk the same list. Two patients with 2 and 3 studies give a total of
    // 5.
    const auto patients = container->GetPatients();
    for (const auto& patient : patients)
        total += int(patient->GetStudies().size());
    const QString title = LoadResString(IDS_IMPORTING_TO_DATABASE);
    const QString job = StartBackgroundJob(title, total);
    // Throws away copy failures left from before, so that those taken after the loop are not mixed
    // with older ones.
    database.TakeCopyFailures();
    int done = 0;
    int failedStudies = 0;
    int firstFailure = ISQLiteDB::kOk;
    bool committed = true;
    for (const auto& patient : patients) {
        for (const auto& study : patient->GetStudies()) {
            // This break leaves only the inner loop; the same test after it ends the outer one.
            if (stop.stop_requested()) {
                committed = false;
                break;
            }
            const int rc = database.AddStudySeriesAndImages(patient.get(), study.get(), copy, stop);
            // A study stopped between its files was rolled back whole: not a failure to report.
            if (rc != ISQLiteDB::kOk && stop.stop_requested()) {
                committed = false;
                break;
            }
            if (rc != ISQLiteDB::kOk) {
                committed = false;
                // The old count is compared, so only the first failure keeps its code, while each
                // one is counted. With failures at the second and fifth study, firstFailure holds
                // the code of the second and failedStudies is 2.
                if (failedStudies++ == 0)
                    firstFailure = rc;
            }
            // Failed studies move the position too, so it reaches the total whenever the import is
            // not stopped.
            UpdateBackgroundJob(job, ++done, total, title);
            CDatabaseView::NotifyDatabaseChanged();
        }
        if (stop.stop_requested())
            break;
    }
    // Reached after a stop as well, because the loops break and do not return; otherwise the job
    // would stay listed as running.
    FinishBackgroundJob(job);
    // A full disk or an unwritable database folder must not pass unnoticed:
    // the user would take the database for a safe copy of these files. The
    // import does not wait for the box to be closed.
    QString failure;
    // Copy failures go before failed studies, so an import has at most one text to show. Taking
    // them also empties the record for the next import.
    if (const CQVDatabase::CopyFailures failures = database.TakeCopyFailures(); failures.files > 0)
        failure = failures.Text(database.GetStorageFolder()) +
                  QStringLiteral(" They were not added to the local database; the original files are unchanged.");
    else if (failedStudies > 0)
        failure = QStringLiteral("%1 of %2 studies could not be written into the local database %3: %4.")
                      .arg(failedStudies)
                      .arg(total)
                      .arg(QDir::toNativeSeparators(database.GetPath()), CSQLiteDB::ResultText(firstFailure));
    // A study that is received is filed in many small runs: while one such
    // box waits or is open, further failures add no box of their own. The
    // mark goes with the box's task, shown or dropped unshown (an exit drops
    // waiting tasks), so that no later failure is left untold.
    static std::atomic<bool> failureShown{false};
    // The exchange tests and sets the mark in one step, so of two imports failing together only
    // one posts a box. It is not reached when there is no failure, which leaves the mark alone.
    if (!failure.isEmpty() && !failureShown.exchange(true)) {
        struct ShownMark {
            ~ShownMark() { failureShown = false; }
        };
        // The task may be copied on its way to the UI thread. Its copies share one mark through
        // the shared pointer, so the flag is cleared when the last copy goes; a mark held by value
        // would clear it with the first copy destroyed.
        RunOnUIThread(
            [failure, mark = std::make_shared<ShownMark>()] {
                ShowErrorMessage(failure);
                return true;
            },
            UITaskKey::Notice);
    }
    // A stop that arrives after the last study was written still gives false: true means that
    // every study was written and no stop was asked for.
    if (allCommitted)
        *allCommitted = committed && !stop.stop_requested();
}

void CQuorvantisApp::MapDatabaseCommands()
{
    MapCommand(ID_IMPORT_FOLDER, [this] { OnImportFolder(); });
    MapCommand(ID_IMPORT_FILES, [this] { OnImportFiles(); });
    MapCommand(ID_IMPORT_ZIP_FILES, [this] { OnImportZipFiles(); });
    MapCommand(ID_IMPORT_CDDVD, [this] { OnImportCdDvd(); });
    MapCommand(ID_IMPORT_DICOMDIR, [this] { OnImportDicomdir(); });
    // The active window's files into the database.
    MapCommand(ID_IMPORT_CURRENT_TO_DATABASE, [this] {
        // The document is looked up when the command runs, not when it is mapped. Mode 0 then asks
        // whether to copy the files or link to them.
        CQuorvantisDoc* document = GetActiveDoc();
        const QStringList paths = document ? document->GetOpenedPaths() : QStringList();
        if (!paths.isEmpty())
            ImportToDatabase(paths, 0, GetDocFrame(document), true);
    });
    MapUpdate(ID_IMPORT_CURRENT_TO_DATABASE, [this](CCommandUI& ui) {
        CQuorvantisDoc* document = GetActiveDoc();
        ui.Enable(m_pDatabase && document && !document->GetOpenedPaths().isEmpty());
    });
    MapCommand(ID_NEW_DATABASE, [this] { OnNewDatabase(); });
    MapCommand(ID_OPEN_DATABASE, [this] { OnOpenDatabase(); });
    MapCommand(ID_DELETE_DATABASE, [this] { OnDeleteDatabase(); });
    // A database that could not be opened (another program's file, a damaged
    // one) is never deleted or described from here.
    MapUpdate(ID_DELETE_DATABASE,
              [this](CCommandUI& ui) { ui.Enable(m_pDatabase != nullptr && m_pDatabase->HasConnection()); });
    MapCommand(ID_DATABASE_INFO, [this] { OnDatabaseInfo(); });
    MapUpdate(ID_DATABASE_INFO,
              [this](CCommandUI& ui) { ui.Enable(m_pDatabase != nullptr && m_pDatabase->HasConnection()); });
    // With six entries the ids run from the first to the first plus 5; OnRecentDatabase turns an
    // id back into a list index by subtracting the first.
    MapCommandRange(ID_RECENT_DATABASE_FIRST, ID_RECENT_DATABASE_FIRST + kMaxRecentDatabases - 1,
                    [this](int id) { OnRecentDatabase(id); });
    MapUpdateRange(ID_RECENT_DATABASE_FIRST, ID_RECENT_DATABASE_FIRST + kMaxRecentDatabases - 1, [](CCommandUI& ui) {
        // The first entry is the current database, so it is ticked and cannot be chosen again.
        ui.Enable(ui.Id() != ID_RECENT_DATABASE_FIRST);
        ui.SetCheck(ui.Id() == ID_RECENT_DATABASE_FIRST ? 1 : 0);
    });
}

// --- The import ---------------------------------------------------------------------

void CQuorvantisApp::DoImportToCurrentDatabase(const QStringList& paths, bool copy, std::function<void(bool)> done)
{
    // Nothing is started here, and done is not called either; a caller that waits for it has to
    // check both conditions first.
    if (paths.isEmpty() || !m_pDatabase)
        return;
    // The import keeps the database it was started for alive, whatever is opened meanwhile.
    std::shared_ptr<CQVDatabase> database = m_pDatabase;
    RunningImports& imports = Imports();
    // Held from before the thread starts until it is in the list. Otherwise StopDatabaseImports
    // could run in between and miss an import that is already going.
    std::lock_guard lock(imports.mutex);
    // Everything is captured by value, since the task outlives this call. It runs off the UI
    // thread, which is why done is sent back through RunOnUIThread.
    std::jthread* thread = RunBackgroundTask([database, paths, copy, done](std::stop_token stop) {
        bool committed = false;
        ImportPathsIntoDatabase(*database, paths, copy, stop, &committed);
        if (done)
            RunOnUIThread(
                [done, committed] {
                    done(committed);
                    return true;
                },
                UITaskKey::Notice);
    });
    imports.threads.push_back(thread);
}

// Asks every listed import to stop and, with wait, returns only when their threads have ended.
// Callers use it before they change or delete the current database.
void CQuorvantisApp::StopDatabaseImports(bool wait)
{
    std::vector<std::jthread*> running;
    {
        RunningImports& imports = Imports();
        std::lock_guard lock(imports.mutex);
        // The list is taken over in one step and the lock released before any join, so the mutex
        // is not held for as long as an import needs to wind down.
        running.swap(imports.threads);
    }
    // All are asked before the first is joined, so they wind down side by side and not one after
    // another.
    for (std::jthread* thread : running)
        if (thread)
            thread->request_stop();
    // The threads have left the list by now, so a later call with wait does not join them.
    if (!wait)
        return;
    CUIThreadJoinScope joining;
    for (std::jthread* thread : running)
        if (thread && thread->joinable()) {
            thread->join();
        }
}

// Mode 2 links to the files, mode 0 asks, and any other mode copies them without asking. The
// import itself runs in the background, so the database layout is shown while it may still be
// working.
void CQuorvantisApp::ImportToDatabase(const QStringList& paths, int mode, CMainFrame* window, bool showDatabase)
{
    bool copy = true;
    if (mode == 2) {
        copy = false;
    } else if (mode == 0) {
        const int choice = AskImportChoice(GetActiveTopLevelWindow());
        // Any answer but these two cancels the import: IDOK copies, IDC_ADD_LINKS links.
        if (choice != IDOK && choice != IDC_ADD_LINKS)
            return;
        copy = choice == IDOK;
    }
    DoImportToCurrentDatabase(paths, copy);
    if (!showDatabase)
        return;
    // Without a given window the active one is used if it is a main frame. If it is not, the
    // layout stays as it is, but the import goes on.
    CMainFrame* frame = window ? window : dynamic_cast<CMainFrame*>(GetActiveTopLevelWindow());
    if (frame)
        frame->SetLayout(3, -1, -1, true);
}

void CQuorvantisApp::ShowDatabaseTab()
{
    if (auto* frame = dynamic_cast<CMainFrame*>(GetActiveTopLevelWindow()))
        frame->SetLayout(3, -1, -1, true);
}

void CQuorvantisApp::OnImportFolder()
{
    QStringList folders;
    if (!ShowFolderPicker(folders, CommandTitle(ID_IMPORT_FOLDER), true, QString(), nullptr) || folders.isEmpty())
        return;
    ImportToDatabase(folders, 0, nullptr, true);
}

void CQuorvantisApp::OnImportFiles()
{
    QStringList files;
    if (!ChooseFilesToOpen(files, CommandTitle(ID_IMPORT_FILES)))
        return;
    ImportToDatabase(files, 0, nullptr, true);
}

void CQuorvantisApp::OnImportZipFiles()
{
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    int filter = app ? int(app->defaultTypeOpenZipDialog) : FilterZip;
    // The remembered filter may be one that this dialog does not offer; it then falls back to ZIP.
    if (filter != FilterZip && filter != FilterAllFiles)
        filter = FilterZip;
    QString fileName;
    QStringList files;
    if (!ShowFileDialog(fileName, files, CommandTitle(ID_IMPORT_ZIP_FILES), true, true, {FilterZip, FilterAllFiles},
                        filter, QString(), GetActiveTopLevelWindow()) ||
        files.isEmpty())
        return;
    // Stored only after the dialog was accepted, so Cancel keeps the earlier choice.
    if (app)
        app->SetDefaultTypeOpenZipDialog(filter);
    // Mode 1 skips the question and copies, as for discs.
    ImportToDatabase(files, 1, nullptr, true);
}

void CQuorvantisApp::OnImportCdDvd()
{
    // A hook, when set, takes the place of the search for drives.
    const QStringList drives = hooks.opticalDrives ? hooks.opticalDrives() : GetOpticalDrives();
    if (drives.isEmpty()) {
        ShowInformationRes(0, IDS_NO_IMAGES_ON_CDDVD, u"&Close", u"", GetActiveTopLevelWindow());
        return;
    }
    ImportToDatabase(drives, 1, nullptr, true);
}

void CQuorvantisApp::OnImportDicomdir()
{
    QString fileName = QStringLiteral("DICOMDIR");
    QStringList files;
    int noFilter = -1;
    if (!ShowFileDialog(fileName, files, CommandTitle(ID_IMPORT_DICOMDIR), true, true, {}, noFilter, QString(),
                        GetActiveTopLevelWindow()) ||
        files.isEmpty())
        return;
    ImportToDatabase(files, 0, nullptr, true);
}

// --- Database files -------------------------------------------------------------------

void CQuorvantisApp::ShowNewDatabase()
{
    CDatabaseView::NotifyDatabaseChanged();
    ShowDatabaseTab();
}

// The front of the recent list is the current database, so the dialogs open in its folder; with no
// recent database the folder is empty.
QString CQuorvantisApp::DatabaseDialogFolder() const
{
    return m_recentDatabases.empty() ? QString() : GetFolderPart(m_recentDatabases.front());
}

// The ending is added, not exchanged: "study.db" becomes "study.db.qvdb", while "study.QVDB" stays
// as it is. An empty path stays empty, so that the caller can still see that nothing was chosen.
QString CQuorvantisApp::NewDatabasePath(const QString& chosen)
{
    if (chosen.isEmpty())
        return chosen;
    if (GetExtension(chosen).compare(QStringLiteral(".qvdb"), Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QStringLiteral(".qvdb");
}

bool CQuorvantisApp::IsProgramDatabaseFile(const QString& path)
{
    // Missing files and folders are sorted out first, so the database check only gets an existing
    // file.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    return CQVDatabase::CheckIfQuorvantisDatabaseFile(path);
}

void CQuorvantisApp::OnNewDatabase()
{
    QString fileName;
    QStringList paths;
    int filter = FilterDatabase;
    if (!ShowFileDialog(fileName, paths, QStringLiteral("Save As"), false, false, {FilterDatabase}, filter,
                        DatabaseDialogFolder(), GetActiveTopLevelWindow()))
        return;
    const QString path = NewDatabasePath(paths.isEmpty() ? fileName : paths.front());
    if (path.isEmpty())
        return;
    // Stopped only once a path is settled, so that cancelling the dialog leaves running imports
    // alone.
    StopDatabaseImports();
    if (OpenDatabase(path))
        ShowNewDatabase();
    else
        ShowErrorMessageRes(IDS_DATABASE_CREATE_ERROR);
}

void CQuorvantisApp::OnOpenDatabase()
{
    QString fileName;
    QStringList paths;
    int filter = FilterDatabase;
    if (!ShowFileDialog(fileName, paths, LoadResString(IDS_OPEN_TITLE), true, false, {FilterDatabase}, filter,
                        DatabaseDialogFolder(), GetActiveTopLevelWindow()) ||
        paths.isEmpty())
        return;
    OpenExistingDatabase(paths.front());
}

bool CQuorvantisApp::OpenExistingDatabase(const QString& path)
{
    // The checks come first and only read the file: a file that is no
    // database of this program is refused, left unchanged, and the open
    // database stays current.
    const CQVDatabase::FileCheck check = CQVDatabase::CheckDatabaseFile(path);
    if (check.kind != CQVDatabase::FileKind::Ours) {
        ShowErrorMessage(check.Message(path));
        return false;
    }
    // Reached only for an accepted file; a refused one leaves the imports running too.
    StopDatabaseImports();
    if (!OpenDatabase(path)) {
        // The reason noted for the failed opening is preferred; the general text stands in when
        // there is none.
        ShowErrorMessage(m_databaseFailure.isEmpty() ? LoadResString(IDS_DATABASE_CANT_OPEN) : m_databaseFailure);
        return false;
    }
    ShowNewDatabase();
    return true;
}

void CQuorvantisApp::OnDeleteDatabase()
{
    // Checked again although the menu entry is disabled in this state, because the code below uses
    // the database without further tests.
    if (!m_pDatabase || !m_pDatabase->HasConnection())
        return;
    const size_t count = m_pDatabase->GetStudies(QString(), 0, 0).size();
    const QString message = QStringLiteral("The current database contains %1 studies. Deleting the database will "
                                           "remove all studies permanently. Do you want to proceed?")
                                .arg(count);
    if (!ShowConfirmation(u"Delete current database", message, u"Yes", u"No", GetActiveTopLevelWindow()))
        return;
    // Comes after the confirmation, so that "No" disturbs nothing, and before the files go,
    // because each import keeps the database object alive and may still be writing to it.
    StopDatabaseImports();
    // Both paths are read now, as m_pDatabase must not be used for them once the current database
    // is set to null.
    const QString file = m_pDatabase->GetPath();
    const QString storage = m_pDatabase->GetStorageFolder();
    ReleaseTagEditDatabase();
    SetCurrentDatabase(nullptr);
    DeleteFolder(storage, true);
    // A file that is already gone is no error; the message appears only when it exists and cannot
    // be removed.
    if (QFile::exists(file) && !QFile::remove(file))
        ShowErrorMessage(u"Unable to delete the database file and folders. Please check if they are in use or if you "
                         u"have the required permissions.");
    // Drops the deleted database from the front, so the one used before it moves up. From A, B, C
    // this leaves B and C, and B is opened next. If B's file is missing, the default database is
    // taken and C is not tried.
    if (!m_recentDatabases.empty())
        m_recentDatabases.pop_front();
    QString next = m_recentDatabases.empty() ? QString() : m_recentDatabases.front();
    if (next.isEmpty() || !IsFile(next))
        next = AppFolders::DocumentsFolder() + QStringLiteral("/QuorvantisDB/Quorvantis.qvdb");
    if (OpenDatabase(next))
        ShowNewDatabase();
}

void CQuorvantisApp::OnDatabaseInfo()
{
    if (!m_pDatabase || !m_pDatabase->HasConnection())
        return;
    CDatabaseInfoDlg dialog(GetActiveTopLevelWindow());
    dialog.DoModal();
}

void CQuorvantisApp::OnRecentDatabase(int id)
{
    // The menu range can be longer than the list: with three databases the index 4 is refused by
    // the test below.
    const size_t index = size_t(id - ID_RECENT_DATABASE_FIRST);
    if (index >= m_recentDatabases.size())
        return;
    // A copy, not a reference, because opening a database may change the list while the path is
    // still needed.
    const QString path = m_recentDatabases[index];
    if (OpenExistingDatabase(path))
        return;
    // Opening failed, so the entry is dropped. It is looked up again by its path, since the
    // attempt may have moved it away from the index.
    const auto found = std::find(m_recentDatabases.begin(), m_recentDatabases.end(), path);
    if (found != m_recentDatabases.end())
        m_recentDatabases.erase(found);
}
