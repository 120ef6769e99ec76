#pragma once
// The application object: start-up and shutdown, the documents and their
// windows, opening files, the hand-over from a later start, the local
// database with its recent list, and the command line of this start.
//
// One object exists while the program runs (after the QApplication). All of
// it runs on the UI thread.
#include "app/frame/RecentFileList.h"
#include "app/start/QVCommandLineInfo.h"
#include "dicom/network/NetworkHost.h"
#include "dicom/network/ReceivedJournal.h"
#include "import/QVImportFactory.h"
#include "platform/ui/CommandRouter.h"

#include <QWidget> // the router's window pointers need the complete type

#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class CDecoderRegistration;
class CEncoderRegistration;
class CMainFrame;
class CNetworkMonitor;
class CQuorvantisDoc;
class CDatabaseAnnotationStore;
class CDicomContainer;
class CQVDatabase;
class ITagEditDatabase;
class CSingleInstance;
class QWidget;
namespace settings {
class View;
}

// Work of later parts of the program that start-up and shutdown call when it
// is installed; an empty hook is skipped.
struct ApplicationHooks {
    // "-crash" as the first argument: sends the crash report instead of starting.
    std::function<void()> runCrashReportSender;
    std::function<void()> installCrashReporter;
    std::function<void()> uninstallCrashReporter;
    // Unattended batch runs: the process's exit status when the command line
    // was one (no window then), empty when start-up goes on.
    std::function<std::optional<int>(const CQVCommandLineInfo&)> processCommandLine;
    // Node query and retrieve of the command line.
    std::function<void(const CQVCommandLineInfo&)> runCommandLineQuery;
    // The storage provider (when receiving is accepted, and by "Accept
    // receiving studies").
    std::function<void()> startStorageProvider;
    std::function<void()> stopStorageProvider;
    std::function<void()> showSplash; // before the windows exist
    std::function<void(unsigned stringId)> splashStatus;
    std::function<void()> closeSplash;
    std::function<void()> registerShellIntegration;
    std::function<void()> askDefaultViewer;
    std::function<void()> startUpdateCheck;
    // Asks before the factory reset (true: go ahead). Default: the
    // confirmation box.
    std::function<bool()> confirmFactoryReset;
    // The mount points of the optical discs now in the drives. Default:
    // GetOpticalDrives.
    std::function<QStringList()> opticalDrives;
};

// It is also the last target of every window's command chain: the opening
// commands and the other commands that act on the active window.
class CQuorvantisApp : public CCommandTarget, public INetworkHost
{
public:
    CQuorvantisApp();
    ~CQuorvantisApp() override;
    CQuorvantisApp(const CQuorvantisApp&) = delete;
    CQuorvantisApp& operator=(const CQuorvantisApp&) = delete;

    // The running application object, or null.
    static CQuorvantisApp* Instance();
    // Installs every hook of the lower layers and of this object, in
    // start-up order; the start-up environment (StartupEnvironment.cpp)
    // defines it. InitInstance calls it first.
    static void InstallEnvironment();

    // --- Start-up and shutdown ---------------------------------------------
    // `arguments` follow the program path. True: run the event loop (no
    // window after a batch run: the loop is not needed); false: end.
    bool InitInstance(const QStringList& arguments, const QString& workingFolder = QString());
    // Ends everything start-up began; safe after a failed or partial start.
    int ExitInstance();
    // Alive from construction until ExitInstance: work scheduled for this run
    // of the application (idle steps of the start) holds it weakly and is
    // dropped, never run, once it has expired.
    std::weak_ptr<const void> RunToken() const { return m_runToken; }
    // Whether a window is open (false after a batch run or a hand-over).
    bool HasMainWindow() const { return !m_mainFrames.empty(); }
    // The exit status of the start: 0 unless a batch run or the command line's query and retrieve failed.
    int GetExitStatus() const { return m_exitStatus.load(); }
    // Whether ExitInstance left work running that did not stop in time (a background task in a parse of a damaged
    // file, a loader of a document, of an image's frames or of thumbnails in a parse or a decode): the process then
    // ends at once, without destroying its objects and libraries, which such work may still use.
    bool LeftTasksRunning() const { return m_leftTasksRunning; }
    // Whether the start has read the list of received files an earlier run left and handed what waits in it to
    // the import (it is read off the UI thread). UI thread.
    bool ReceivedFilingResumed() const { return m_receivedFilingResumed; }
    // What the exit said (on standard error) of received files it left recorded for the next exit because a
    // database could not be read then ("... is busy ..."); empty when it said nothing.
    const QString& ReceivedFilesExitNote() const { return m_receivedFilesExitNote; }
    // What the exit did with the received files recorded for it, and whether it did so by its deadline.
    const ReceivedFilesAtExit& ReceivedFilesExitOutcome() const { return m_receivedFilesAtExit; }
    // Deletes the per-user folder (settings, templates, profile); never data
    // or databases. What is loaded stays in memory.
    static void ResetToFactoryDefaults();
    // Rows and columns of the grid the windows start with; none for a
    // single view. An unset row or column count gives 2 x 2.
    static std::optional<std::pair<int, int>> StartupGridSize(const settings::View& view);

    ApplicationHooks hooks;

    // --- Windows and documents ---------------------------------------------
    // The frame most recently activated or created.
    CMainFrame* GetActiveFrame() const;
    QWidget* GetActiveTopLevelWindow() const;
    CQuorvantisDoc* GetActiveDoc() const;
    CMainFrame* GetDocFrame(const CQuorvantisDoc* document) const;
    bool IsDocumentOpen(const CQuorvantisDoc* document) const;
    // Documents in creation order.
    std::vector<CQuorvantisDoc*> GetDocuments() const;
    const std::vector<CMainFrame*>& GetMainFrames() const { return m_mainFrames; }

    // Opens the paths as one request into the active window's document (a
    // new window when there is none); an open never makes a second document
    // in a window.
    CQuorvantisDoc* OpenDocumentFile(const QStringList& paths, bool addToRecent, OpenKind kind = OpenKind::Default);
    CQuorvantisDoc* OpenFiles(const QStringList& paths, bool addToRecent, bool newWindow);
    // A new window with an empty document, placed beside the active one.
    CMainFrame* OnFileNewWindow();
    void OnDuplicateWindow();
    bool CanDuplicateWindow() const;
    // Calls `action` once per open document, `preferred` first.
    void ForEachDocument(const std::function<void(CQuorvantisDoc*)>& action, CQuorvantisDoc* preferred = nullptr);
    // After files were written: every document reloads what it opened, files
    // `rewrittenFiles` filed again as they now are, showing `pathToShow`.
    void ReloadEveryDocument(const QString& pathToShow, const QStringList& rewrittenFiles);
    // Hands received files to every document; only the active one gets `pathToShow`.
    void RefreshReceivedInAllDocuments(const QStringList& paths, const QString& pathToShow) override;
    // Received files join the local database through the shared background import; any thread.
    void ImportToCurrentDatabase(const QStringList& paths, bool copy) override;
    // Tests only. Received files pass this gate on the thread that files them, before they are read; the
    // question answers whether the filing was asked to stop.
    static CTestGate& ReceivedFilingGate();

    // Called by the frames.
    void OnFrameActivated(CMainFrame* frame);
    void OnFrameClosing(CMainFrame* frame);

    // --- Command line and hand-over ----------------------------------------
    const CQVCommandLineInfo& GetCommandLineInfo() const { return *m_pCommandLineInfo; }
    // Opens what the command line names ("fd", else the plain files), or a
    // new empty window. False when no window could be made.
    bool ProcessShellCommand(const CQVCommandLineInfo& info);
    // A later start handed its arguments over: a new window carries them out.
    void OnCopyData(const QStringList& arguments, const QString& workingFolder);
    bool IsSingleInstanceListening() const;
    // "-pacsTagValue": queries the nodes and fetches the studies found on a
    // background task (the runCommandLineQuery hook).
    void StartCommandLineQuery(const CQVCommandLineInfo& info);

    // --- Opening commands ----------------------------------------------------
    void OnFileOpen();
    void OnOpenDicomdir();
    void OnOpenZip();
    // A command of the File menu's recent files: its entry, by position.
    void OnOpenRecentFile(int id);
    void OnOpenCdDvd();
    void OnScanForDicomFiles();
    void OnAutoAddToDatabase();
    // The Open dialog for DICOM files (also used by Add file and Import
    // files): true with the chosen paths when the user confirmed; stores the
    // filter chosen.
    bool ChooseFilesToOpen(QStringList& paths, const QString& title);
    // One path opens alone and joins the recent list; several open as one
    // request and each existing one joins the list. `kind` travels with this
    // request only.
    void OpenChosenPaths(const QStringList& paths, OpenKind kind);

    // --- Batch runs over folders ----------------------------------------------
    void OnBatchAnonymize();
    void OnBatchConvertToDICOM();

    // --- Network --------------------------------------------------------------
    // The activity list of every transfer (created with the application).
    CNetworkMonitor* GetNetworkMonitor() const { return m_pNetworkMonitor.get(); }
    // "Accept receiving studies" (ID_ACCEPT_RECEIVING_STUDIES): flips the setting; switched on, it
    // starts the storage provider (switched off, the provider keeps running
    // and refuses unsolicited studies).
    void OnAcceptReceivingStudies();
    void OnUpdateAcceptReceivingStudies(CCommandUI& ui);

    // --- Recent files -------------------------------------------------------
    // Each path that exists joins the recent-file list, in order.
    void AddToRecentFileList(const QStringList& paths);
    // The paths that exist join the list as one entry (an opening of several
    // files together).
    void AddGroupToRecentFileList(const QStringList& paths);
    CRecentFileList& GetRecentFileList() { return m_recentFiles; }
    // Every window fills its menus' items of the recent lists again.
    void RefillMenus();

    // --- Local database ------------------------------------------------------
    QString GetDefaultDatabasePath() const;
    void LoadRecentDatabases();
    void ShowStartupDatabaseNotice();
    bool OpenDatabase(const QString& path);
    void SaveRecentDatabases();
    void InstallAnnotationStore();
    void RemoveAnnotationStore();
    void ReleaseTagEditDatabase();
    // Shared with background work that may outlive a switch to another file.
    std::shared_ptr<CQVDatabase> GetDatabase() const { return m_pDatabase; }
    // "Database file can't be opened." with the file and why, after
    // OpenDatabase answered false.
    const QString& DatabaseFailureMessage() const { return m_databaseFailure; }
    const std::deque<QString>& GetRecentDatabases() const { return m_recentDatabases; }

    // --- Local database window: imports and database files -------------------
    // Mode 0 asks whether to copy or link, 1 copies, 2 links; `showDatabase`
    // switches `window` (else the active main window) to its database tab.
    void ImportToDatabase(const QStringList& paths, int mode, CMainFrame* window, bool showDatabase);
    // Starts the background import and returns; `done` runs on the UI thread
    // afterwards with whether every study was committed.
    void DoImportToCurrentDatabase(const QStringList& paths, bool copy, std::function<void(bool)> done = {});
    // Asks the running imports to stop and, when `wait`, waits for them
    // (before the current database is closed). Without, they are forgotten:
    // the exit waits for them with the other background tasks.
    void StopDatabaseImports(bool wait = true);
    bool OpenExistingDatabase(const QString& path);
    void OnImportFolder();
    void OnImportFiles();
    void OnImportZipFiles();
    void OnImportCdDvd();
    void OnImportDicomdir();
    void OnNewDatabase();
    void OnOpenDatabase();
    void OnDeleteDatabase();
    void OnDatabaseInfo();
    void OnRecentDatabase(int id);
    void ShowDatabaseTab();
    // "a" gives "a.qvdb"; a name ending in ".qvdb" in any case stays.
    static QString NewDatabasePath(const QString& chosen);
    // An existing file that opens as SQLite and holds the program's tables.
    static bool IsProgramDatabaseFile(const QString& path);

private:
    void MapCommands();
    void MapHelpCommands(); // HelpCommands.cpp
    void MapDatabaseCommands();
    void ShowNewDatabase();
    QString DatabaseDialogFolder() const;
    void MapBatchCommands();
    CMainFrame* CreateFrame(std::unique_ptr<CQuorvantisDoc> document);
    void PlaceNewFrame(CMainFrame* frame) const;
    void ApplyStartupLayout();
    void CloseAllDocuments();
    void InstallNetwork();
    void RemoveNetwork();
    // Start-up: removes the temporaries of receives a killed run left in the storage folder.
    void RemoveAbandonedReceives();
    // Start-up, with the database open: files the received files a crash kept from the database, and keeps
    // recorded for this exit those a killed process was to delete at its exit. Returns at once.
    void ResumeReceivedFiling();
    // The exit: deletes the received files recorded for it while "Delete received files after closing" is on,
    // each one filed into the database only while the database still holds its data.
    void DeleteReceivedFilesAtExit();
    // UI thread: makes `database` (null: none) the current one.
    void SetCurrentDatabase(std::shared_ptr<CQVDatabase> database);

    std::vector<CMainFrame*> m_mainFrames; // creation order, not owned
    CMainFrame* m_activeFrame = nullptr;
    std::vector<std::unique_ptr<CQuorvantisDoc>> m_documents; // creation order
    std::jthread m_dictionaryLoad;                            // ends by itself once the dictionary is filled
    std::jthread m_pixelModuleLoad;                           // ends by itself once the OpenCV module has drawn once
    std::jthread m_staleTemporaries;                          // removes what killed writes left; ends by itself
    std::jthread m_uncommittedCopies; // removes the copies killed imports left in the open database's storage folder
    std::unique_ptr<CDecoderRegistration> m_pDecoderRegistration;
    std::unique_ptr<CEncoderRegistration> m_pEncoderRegistration;
    std::unique_ptr<CQVCommandLineInfo> m_pCommandLineInfo;
    std::unique_ptr<CSingleInstance> m_singleInstance;
    std::unique_ptr<CNetworkMonitor> m_pNetworkMonitor;
    std::deque<QString> m_recentDatabases; // front: the current database
    std::shared_ptr<CQVDatabase> m_pDatabase;
    // The same database for received files, which are filed from the storage provider's threads whatever the
    // UI thread is busy with; SetCurrentDatabase keeps it in step with m_pDatabase until the exit, which drops it.
    mutable std::mutex m_filingDatabaseMutex;
    std::shared_ptr<CQVDatabase> m_filingDatabase;
    // What to tell the user about the last database that could not be opened.
    QString m_databaseFailure;
    // The same for the database of the start, told once the window shows.
    QString m_startupDatabaseNotice;
    // The documents keep annotations in the open database through it.
    std::unique_ptr<CDatabaseAnnotationStore> m_annotationStore;
    // Tag edits update the open database through this; it refers to m_pDatabase.
    std::shared_ptr<ITagEditDatabase> m_tagEditDatabase;
    CRecentFileList m_recentFiles;
    bool m_exited = false;
    bool m_leftTasksRunning = false;
    bool m_receivedFilingResumed = false;
    QString m_receivedFilesExitNote;
    ReceivedFilesAtExit m_receivedFilesAtExit;
    std::shared_ptr<const int> m_runToken = std::make_shared<const int>(0);
    bool m_updateCheckRunning = false; // the manual update check awaits its answer
    std::atomic<int> m_exitStatus{0};  // also set by the command line's download task
};

// Background thread: reads the paths and files every study in the database,
// one transaction each, as a background job whose position counts studies;
// every view of the database hears of each study. `allCommitted` tells
// whether every study read was committed and the import ran to its end;
// `nothingToImport` whether it ran to its end finding nothing to file in the
// paths (then `allCommitted` is false: nothing of them is in the database).
void ImportPathsIntoDatabase(CQVDatabase& database, const QStringList& paths, bool copy, const std::stop_token& stop,
                             bool* allCommitted = nullptr, bool* nothingToImport = nullptr);
// The same for studies already read (ReadPathsQuietly; null when nothing was read).
void ImportReadStudiesIntoDatabase(CQVDatabase& database, const std::shared_ptr<CDicomContainer>& container, bool copy,
                                   const std::stop_token& stop, bool* allCommitted = nullptr,
                                   bool* nothingToImport = nullptr);
