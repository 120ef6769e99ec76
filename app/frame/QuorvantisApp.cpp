#include "app/frame/QuorvantisApp.h"

#include "app/frame/AnnotationStoreAdapter.h"
#include "app/frame/FramePanes.h"
#include "app/frame/MainFrame.h"
#include "app/start/EarlyStart.h"
#include "app/start/SingleInstance.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedJournal.h"
#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"
#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/ProfileDates.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/ShellHelpers.h"
#include "graphics/DrawingSettings.h"
#include "model/DicomFileReading.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionary.h"
#include "objects/PixelModule.h"
#include "panes/ThumbnailLoader.h"
#include "platform/AppFolders.h"
#include "platform/HookRegistry.h"
#include "platform/StartupTrace.h"
#include "platform/ui/WindowBacking.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QPixmapCache>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>

namespace {

CQuorvantisApp* g_instance = nullptr;

// How long an exit waits for the background tasks it asked to stop. A task
// looks at its stop request between files or studies, which takes well
// under this; one still running then (a parse, a decode, the copy of one
// large file) is left, and the process ends without it within a few seconds
// of File > Exit.
constexpr std::chrono::milliseconds kExitTaskWait{1000};

// String ids of the texts start-up shows.
constexpr unsigned kIdsFactoryResetQuestion = IDS_FACTORY_RESET_QUESTION;
constexpr unsigned kIdsYes = IDS_YES;
constexpr unsigned kIdsNo = IDS_NO;
constexpr unsigned kIdsFailedToCreateDocument = IDP_FAILED_TO_CREATE_DOC;

// The application object's hooks that switch something off while empty, by
// name for the start-up check; read from the running object.
template <class Hook> std::function<bool()> IsInstalled(Hook ApplicationHooks::*member)
{
    return [member] {
        const CQuorvantisApp* app = CQuorvantisApp::Instance();
        return app && bool(app->hooks.*member);
    };
}

const HookDeclaration kDeclared[] = {
    {"ApplicationHooks::runCrashReportSender", IsInstalled(&ApplicationHooks::runCrashReportSender)},
    {"ApplicationHooks::installCrashReporter", IsInstalled(&ApplicationHooks::installCrashReporter)},
    {"ApplicationHooks::uninstallCrashReporter", IsInstalled(&ApplicationHooks::uninstallCrashReporter)},
    {"ApplicationHooks::processCommandLine", IsInstalled(&ApplicationHooks::processCommandLine)},
    {"ApplicationHooks::runCommandLineQuery", IsInstalled(&ApplicationHooks::runCommandLineQuery)},
    {"ApplicationHooks::startStorageProvider", IsInstalled(&ApplicationHooks::startStorageProvider)},
    {"ApplicationHooks::stopStorageProvider", IsInstalled(&ApplicationHooks::stopStorageProvider)},
    {"ApplicationHooks::showSplash", IsInstalled(&ApplicationHooks::showSplash)},
    {"ApplicationHooks::splashStatus", IsInstalled(&ApplicationHooks::splashStatus)},
    {"ApplicationHooks::closeSplash", IsInstalled(&ApplicationHooks::closeSplash)},
    {"ApplicationHooks::registerShellIntegration", IsInstalled(&ApplicationHooks::registerShellIntegration)},
    {"ApplicationHooks::askDefaultViewer", IsInstalled(&ApplicationHooks::askDefaultViewer)},
    {"ApplicationHooks::startUpdateCheck", IsInstalled(&ApplicationHooks::startUpdateCheck)},
};

} // namespace

CQuorvantisApp::CQuorvantisApp() : m_pCommandLineInfo(std::make_unique<CQVCommandLineInfo>())
{
    g_instance = this;
    MapCommands();
    MapHelpCommands();
    MapDatabaseCommands();
    MapBatchCommands();
    CCommandRouter::SetApplicationTarget(this);
    InstallNetwork();
    // A window's closed File menu names the recent files as they are now.
    m_recentFiles.SetChangeListener([this] { RefillMenus(); });
}

CQuorvantisApp::~CQuorvantisApp()
{
    ExitInstance();
    ReleaseTagEditDatabase();
    SetCurrentDatabase(nullptr);
    m_recentDatabases.clear();
    RemoveNetwork();
    CCommandRouter::SetApplicationTarget(nullptr);
    if (g_instance == this)
        g_instance = nullptr;
}

CQuorvantisApp* CQuorvantisApp::Instance()
{
    return g_instance;
}

// --- Start-up and shutdown ----------------------------------------------------

bool CQuorvantisApp::InitInstance(const QStringList& arguments, const QString& workingFolder)
{
    // Every hook of the lower layers and of this object, in start-up order.
    InstallEnvironment();
    // The toolkit reports its progress at info level; warnings and errors are enough.
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    // A damaged file could otherwise write a warning for each of millions of elements.
    InstallDicomMessageBound();
    // Only an exact first argument makes this start the crash-report sender:
    // a file path that merely contains the text opens as usual.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String(kCrashReportSwitch)) {
        if (hooks.runCrashReportSender)
            hooks.runCrashReportSender();
        return false;
    }
    if (hooks.installCrashReporter)
        hooks.installCrashReporter();
    // Filled while the settings load and the window is built, so that the
    // first file opened does not wait for it.
    TraceStartupStep("environment installed");
    m_dictionaryLoad = PreloadDataDictionary();
    // Temporaries of writes that a kill ended (tag edits, outputs) are
    // removed beside the files they were to replace, away from this thread:
    // their folders may be slow to reach.
    m_staleTemporaries = std::jthread([] { RemoveStaleAsideTemporaries(); });

    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.Load();
    TraceStartupStep("settings read");

    // Before any file is read.
    ConfigureDicomReading();

    m_pCommandLineInfo = std::make_unique<CQVCommandLineInfo>();
    m_pCommandLineInfo->ParseArguments(arguments, workingFolder);
    if (hooks.processCommandLine) {
        if (const std::optional<int> status = hooks.processCommandLine(*m_pCommandLineInfo)) {
            m_exitStatus = *status;
            return true;
        }
    }

    if (manager.GetApplication()->singleInstance) {
        m_singleInstance = std::make_unique<CSingleInstance>();
        const auto start = m_singleInstance->HandOverOrListen(
            arguments, m_pCommandLineInfo->m_workingFolder,
            [this](const QStringList& handed, const QString& folder) { OnCopyData(handed, folder); });
        if (start == CSingleInstance::Start::HandedOver)
            return false;
    }

    TraceStartupStep("single instance");
    m_pDecoderRegistration = std::make_unique<CDecoderRegistration>();
    m_pEncoderRegistration = std::make_unique<CEncoderRegistration>();
    TraceStartupStep("codecs registered");

    if (arguments.contains(QLatin1String(kFactoryResetSwitch))) {
        const bool confirmed = hooks.confirmFactoryReset
                                   ? hooks.confirmFactoryReset()
                                   : ShowConfirmation(QString(), LoadResString(kIdsFactoryResetQuestion),
                                                      LoadResString(kIdsYes), LoadResString(kIdsNo), nullptr);
        if (confirmed)
            ResetToFactoryDefaults();
    }

    if (hooks.showSplash)
        hooks.showSplash();
    TraceStartupStep("splash");
    // The OpenCV module the first picture drawn needs, opened and run once
    // while the window is made. Not sooner: the splash's window opens the
    // display's plugins, and the loader takes one library at a time.
    m_pixelModuleLoad = std::jthread([interpolation = CurrentInterpolation()] { WarmUpPixelModule(interpolation); });
    if (hooks.splashStatus)
        hooks.splashStatus(IDS_SPLASH_LOADING_SETTINGS);
    m_recentFiles.Load();

    RemoveAbandonedReceives();
    const settings::DicomServers* servers = manager.GetDicomServers();
    if (servers && servers->acceptReceivingStudies && hooks.startStorageProvider)
        hooks.startStorageProvider();

    if (hooks.splashStatus)
        hooks.splashStatus(IDS_SPLASH_LOADING_APPLICATION);
    TraceStartupStep("storage provider");
    LoadRecentDatabases();
    ResumeReceivedFiling();
    InstallAnnotationStore();

    TraceStartupStep("recent files and databases");
    if (hooks.splashStatus)
        hooks.splashStatus(IDS_SPLASH_STARTING);
    // The display server prepares the window's pixels while the window is
    // built; after the splash's last status, whose paint would wait for it.
    WarmUpWindowBacking();
    if (!ProcessShellCommand(*m_pCommandLineInfo)) {
        if (hooks.closeSplash)
            hooks.closeSplash();
        return false;
    }
    TraceStartupStep("command line processed");
    ApplyStartupLayout();
    if (hooks.closeSplash)
        hooks.closeSplash();
    ShowStartupDatabaseNotice();

    if (hooks.registerShellIntegration)
        hooks.registerShellIntegration();
    if (hooks.askDefaultViewer)
        hooks.askDefaultViewer();
    if (hooks.startUpdateCheck && manager.GetApplication()->alwaysCheckForUpdate &&
        IsProfileDateOlderThan(QStringLiteral("LastCheckForUpdate"), 1))
        hooks.startUpdateCheck();
    return true;
}

int CQuorvantisApp::ExitInstance()
{
    if (m_exited)
        return 0;
    m_exited = true;
    m_runToken.reset();
    // Everything that may still read files or decode is asked to stop first;
    // the codecs go only when none of it is left running (otherwise the
    // process ends without taking anything down, see LeftTasksRunning).
    // The storage provider first: files it still receives are registered for
    // deletion at exit before that list is worked off.
    if (hooks.stopStorageProvider)
        hooks.stopStorageProvider();
    // Files a download still hands over while it winds down are not filed by this run: they stay listed as
    // waiting, and the next start files them.
    {
        std::lock_guard lock(m_filingDatabaseMutex);
        m_filingDatabase.reset();
    }
    // The windows go at once: their documents' loaders, their images' frame
    // loaders and their thumbnail loaders are asked to stop and left to end
    // on their own, each holding only what it shares with them.
    CloseAllDocuments();
    // Windows closed by the user are deleted later; their documents go with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The imports are asked to stop after their current file or study and
    // forgotten; they end with the other background tasks. An exit waits for
    // those only so long: a task that is still running then (a parse of a
    // damaged file of a gigabyte takes minutes) is left behind, and the
    // process ends without it. What it had not filed stays listed for the
    // next start, and an import's transaction and copies are kill-safe.
    StopDatabaseImports(false);
    const bool tasksLeft = ShutdownUIServices(kExitTaskWait) > 0;
    // Loaders still parsing or decoding are not waited for at all (stopped
    // thumbnail loaders that have ended meanwhile are joined).
    const bool thumbnailsLeft = thumbnails::ReapStoppedLoaders() > 0 || thumbnails::RunningLoaderThreads() > 0;
    m_leftTasksRunning = tasksLeft || thumbnailsLeft || CDCMImageObject::RunningFrameLoaders() > 0 ||
                         CQuorvantisDoc::RunningLoaders() > 0;
    // After the imports: what they filed is judged as it now lies.
    DeleteReceivedFilesAtExit();
    RemoveAnnotationStore();
    RemovePaneServices();
    SaveRecentDatabases();
    m_singleInstance.reset();
    // Writes only when a section changed.
    settings::GetSettingsManager().Save();
    // A task left running may still decode.
    if (!m_leftTasksRunning) {
        m_pDecoderRegistration.reset();
        m_pEncoderRegistration.reset();
    }
    if (hooks.uninstallCrashReporter)
        hooks.uninstallCrashReporter();
    return 0;
}

void CQuorvantisApp::ResetToFactoryDefaults()
{
    const QString folder = AppFolders::ConfigFolder();
    if (FolderExists(folder))
        DeleteFolder(folder, true);
}

void CQuorvantisApp::ApplyStartupLayout()
{
    const std::optional<std::pair<int, int>> grid = StartupGridSize(*settings::GetSettingsManager().GetView());
    if (!grid)
        return;
    if (CMainFrame* frame = GetActiveFrame())
        frame->SetLayout(IDocumentFrame::LayoutGrid, grid->first, grid->second, true);
}

std::optional<std::pair<int, int>> CQuorvantisApp::StartupGridSize(const settings::View& view)
{
    if (view.startupView != settings::View::StartSplitView)
        return std::nullopt;
    if (view.splitViewRow == -1 || view.splitViewCol == -1)
        return std::pair{2, 2};
    return std::pair{int(view.splitViewRow), int(view.splitViewCol)};
}

void CQuorvantisApp::CloseAllDocuments()
{
    while (!m_mainFrames.empty()) {
        CMainFrame* frame = m_mainFrames.back();
        OnFrameClosing(frame);
        delete frame; // its document goes with it
    }
    // Documents without a window (none in normal use).
    for (auto& document : m_documents)
        document->OnCloseDocument();
    m_documents.clear();
}

// --- Windows and documents ------------------------------------------------------

CMainFrame* CQuorvantisApp::GetActiveFrame() const
{
    if (m_activeFrame && std::find(m_mainFrames.begin(), m_mainFrames.end(), m_activeFrame) != m_mainFrames.end())
        return m_activeFrame;
    return nullptr;
}

QWidget* CQuorvantisApp::GetActiveTopLevelWindow() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return GetActiveFrame();
}

CQuorvantisDoc* CQuorvantisApp::GetActiveDoc() const
{
    CMainFrame* frame = GetActiveFrame();
    return frame ? frame->GetDocument() : nullptr;
}

CMainFrame* CQuorvantisApp::GetDocFrame(const CQuorvantisDoc* document) const
{
    if (!document)
        return nullptr;
    for (CMainFrame* frame : m_mainFrames)
        if (frame->GetDocument() == document)
            return frame;
    return nullptr;
}

bool CQuorvantisApp::IsDocumentOpen(const CQuorvantisDoc* document) const
{
    return std::any_of(m_documents.begin(), m_documents.end(),
                       [document](const auto& owned) { return owned.get() == document; });
}

std::vector<CQuorvantisDoc*> CQuorvantisApp::GetDocuments() const
{
    std::vector<CQuorvantisDoc*> documents;
    for (const auto& owned : m_documents)
        documents.push_back(owned.get());
    return documents;
}

CMainFrame* CQuorvantisApp::CreateFrame(std::unique_ptr<CQuorvantisDoc> document)
{
    CQuorvantisDoc* raw = document.get();
    m_documents.push_back(std::move(document));
    auto* frame = new CMainFrame(raw);
    m_mainFrames.push_back(frame);
    return frame;
}

void CQuorvantisApp::PlaceNewFrame(CMainFrame* frame) const
{
    // Beside the active window (else the newest), with its size and state.
    CMainFrame* reference = GetActiveFrame();
    if (!reference || reference == frame) {
        reference = nullptr;
        for (auto it = m_mainFrames.rbegin(); it != m_mainFrames.rend(); ++it)
            if (*it != frame) {
                reference = *it;
                break;
            }
    }
    Qt::WindowStates state = Qt::WindowNoState;
    if (reference) {
        state = reference->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized);
        QRect normal = reference->normalGeometry();
        if (!normal.isValid())
            normal = reference->geometry();
        // The frame goes where the reference's frame is (10 px on): a client
        // area placed there instead leaves the title bar to the window
        // manager, which puts it above the client, past the screen's top
        // for a reference at the top.
        QPoint corner = normal.topLeft() - (reference->geometry().topLeft() - reference->frameGeometry().topLeft());
        if (state == Qt::WindowNoState)
            corner += QPoint(10, 10);
        frame->resize(normal.size());
        frame->move(corner);
    }
    if (settings::GetSettingsManager().GetApplication()->showMaximized || m_pCommandLineInfo->m_bFullScreen)
        state = Qt::WindowMaximized;
    frame->setWindowState(state);
}

CMainFrame* CQuorvantisApp::OnFileNewWindow()
{
    auto document = std::make_unique<CQuorvantisDoc>();
    CQuorvantisDoc* raw = document.get();
    CMainFrame* frame = CreateFrame(std::move(document));
    if (!raw->OnNewDocument()) {
        OnFrameClosing(frame);
        delete frame;
        ShowErrorMessageRes(kIdsFailedToCreateDocument);
        return nullptr;
    }
    PlaceNewFrame(frame);
    m_activeFrame = frame;
    TraceStartupStep("window constructed");
    frame->show();
    frame->activateWindow();
    TraceStartupStep("window shown");
    return frame;
}

CQuorvantisDoc* CQuorvantisApp::OpenDocumentFile(const QStringList& paths, bool addToRecent, OpenKind kind)
{
    CQuorvantisDoc* document = GetActiveDoc();
    if (!document) {
        if (!OnFileNewWindow())
            return nullptr;
        document = GetActiveDoc();
        if (!document)
            return nullptr;
    }
    document->OnOpenDocument(paths, kind);
    // A single path joins the recent files; a list does so through OpenFiles.
    if (addToRecent && paths.size() == 1)
        AddToRecentFileList(paths);
    return document;
}

CQuorvantisDoc* CQuorvantisApp::OpenFiles(const QStringList& paths, bool addToRecent, bool newWindow)
{
    if (paths.isEmpty())
        return nullptr;
    CQuorvantisDoc* document = nullptr;
    if (newWindow) {
        OnFileNewWindow();
        OpenDocumentFile(paths, false);
    } else {
        document = OpenDocumentFile(paths, false);
    }
    if (addToRecent)
        AddToRecentFileList(paths);
    return document;
}

bool CQuorvantisApp::CanDuplicateWindow() const
{
    CQuorvantisDoc* document = GetActiveDoc();
    return document && !document->GetOpenedPaths().isEmpty();
}

void CQuorvantisApp::OnDuplicateWindow()
{
    CQuorvantisDoc* document = GetActiveDoc();
    if (!document)
        return;
    const QStringList paths = document->GetOpenedPaths();
    if (paths.isEmpty())
        return;
    OnFileNewWindow();
    OpenDocumentFile(paths, false);
}

void CQuorvantisApp::ReloadEveryDocument(const QString& pathToShow, const QStringList& rewrittenFiles)
{
    ForEachDocument([&](CQuorvantisDoc* document) { document->RefreshMainContainer(pathToShow, rewrittenFiles); });
}

void CQuorvantisApp::ForEachDocument(const std::function<void(CQuorvantisDoc*)>& action, CQuorvantisDoc* preferred)
{
    if (preferred)
        action(preferred);
    for (CQuorvantisDoc* document : GetDocuments())
        if (document != preferred)
            action(document);
}

void CQuorvantisApp::RefreshReceivedInAllDocuments(const QStringList& paths, const QString& pathToShow)
{
    if (m_mainFrames.empty() || m_documents.empty())
        return;
    CQuorvantisDoc* first = GetActiveDoc();
    if (!first)
        first = m_documents.front().get();
    first->RefreshReceivedContainer(paths, pathToShow, false);
    for (CQuorvantisDoc* document : GetDocuments())
        if (document != first)
            document->RefreshReceivedContainer(paths, QString(), false);
}

void CQuorvantisApp::OnFrameActivated(CMainFrame* frame)
{
    if (std::find(m_mainFrames.begin(), m_mainFrames.end(), frame) != m_mainFrames.end())
        m_activeFrame = frame;
}

void CQuorvantisApp::OnFrameClosing(CMainFrame* frame)
{
    auto it = std::find(m_mainFrames.begin(), m_mainFrames.end(), frame);
    if (it == m_mainFrames.end())
        return;
    m_mainFrames.erase(it);
    if (m_activeFrame == frame)
        m_activeFrame = m_mainFrames.empty() ? nullptr : m_mainFrames.back();

    CQuorvantisDoc* document = frame->GetDocument();
    auto owned = std::find_if(m_documents.begin(), m_documents.end(),
                              [document](const auto& entry) { return entry.get() == document; });
    if (owned == m_documents.end())
        return;
    // Loaders are asked to stop and left to end on their own: a window's
    // close never waits for a parse or a decode. The document itself goes
    // once the window and its views are destroyed; its images let go of
    // their frame loaders the same way.
    document->OnCloseDocument();
    auto holder = std::make_shared<std::unique_ptr<CQuorvantisDoc>>(std::move(*owned));
    m_documents.erase(owned);
    // The style keeps the pictures of a window's bars, headers and buttons
    // in the process-wide pixmap cache under keys of that window's palettes:
    // none is asked for again once it is gone, and each closed window would
    // leave some 100 KiB behind until the cache's 10 MiB are full.
    QObject::connect(frame, &QObject::destroyed, [holder] {
        holder->reset();
        QPixmapCache::clear();
    });
}

// --- Command line and hand-over ---------------------------------------------------

bool CQuorvantisApp::ProcessShellCommand(const CQVCommandLineInfo& info)
{
    if (info.m_nOperation == CQVCommandLineInfo::OpFd) {
        if (OpenFiles(info.FdPathsToOpen(), !info.m_bFromUrl, false))
            return true;
    } else if (info.m_nOperation == CQVCommandLineInfo::OpPacsQuery) {
        if (!GetActiveDoc())
            OnFileNewWindow();
        // A link can name any host: a URL never queries, retrieves or listens.
        if (hooks.runCommandLineQuery && !info.m_bFromUrl)
            hooks.runCommandLineQuery(info);
        return true;
    }
    // The plain files open together in one window; without any, a new empty
    // window. A URL never names a file itself.
    const QStringList files = info.FilesToOpen();
    if (!files.isEmpty())
        return OpenFiles(files, true, false) != nullptr;
    return OnFileNewWindow() != nullptr;
}

void CQuorvantisApp::OnCopyData(const QStringList& arguments, const QString& workingFolder)
{
    CMainFrame* frame = OnFileNewWindow();
    if (!frame)
        return;
    frame->raise();
    ForceForegroundWindow(frame);
    m_pCommandLineInfo = std::make_unique<CQVCommandLineInfo>();
    m_pCommandLineInfo->ParseArguments(arguments, workingFolder);
    // Switches alone leave the new window empty.
    if (m_pCommandLineInfo->m_bHasPlainArgument)
        ProcessShellCommand(*m_pCommandLineInfo);
}

bool CQuorvantisApp::IsSingleInstanceListening() const
{
    return m_singleInstance && m_singleInstance->IsListening();
}

// --- Recent files ----------------------------------------------------------------

void CQuorvantisApp::RefillMenus()
{
    for (CMainFrame* frame : m_mainFrames)
        frame->RefillMenus();
}

void CQuorvantisApp::AddToRecentFileList(const QStringList& paths)
{
    for (const QString& path : paths)
        if (PathExists(path))
            m_recentFiles.Add(path);
}

void CQuorvantisApp::AddGroupToRecentFileList(const QStringList& paths)
{
    QStringList existing;
    for (const QString& path : paths)
        if (PathExists(path))
            existing << path;
    m_recentFiles.Add(existing);
}
