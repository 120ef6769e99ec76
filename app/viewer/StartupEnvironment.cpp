// Every service the libraries reach through a process-wide hook, and the
// application object's own hooks, installed in one place in the order the
// start needs them. A hook left empty switches its feature off without a
// word, so each one is declared by name (platform/HookRegistry.h) and the
// start-up test lists those still empty after a start.
//
// Installed elsewhere, because they follow an object that changes while the
// program runs: the annotation store and the tag-edit database go with the
// open local database (QuorvantisAppDatabase.cpp).
#include "app/viewer/StartupEnvironment.h"

#include "annotations/AnnotationObject.h"
#include "annotations/RoiStatistics.h"
#include "app/batch/BatchRuns.h"
#include "app/commands/ExportCommands.h"
#include "app/commands/FileCommands.h"
#include "app/commands/NetworkWindows.h"
#include "app/desktop/DesktopIntegration.h"
#include "app/desktop/HelpCommands.h"
#include "app/frame/FilePickers.h"
#include "app/frame/FramePanes.h"
#include "app/frame/ImageCellFactory.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "app/frame/QuorvantisApp.h"
#include "app/options/GeneralOptionPage.h"
#include "app/options/OptionDlg.h"
#include "app/start/CrashReporter.h"
#include "app/start/SplashModule.h"
#include "app/start/UnattendedStart.h"
#include "database/QVDatabase.h"
#include "database/ui/DatabaseDialogs.h"
#include "database/ui/DatabaseUiHost.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/NodesOptions.h"
#include "dicom/network/ui/SendToPacs.h"
#include "document/DocumentEnvironment.h"
#include "document/DocumentTitle.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "document/ui/ViewerDialogs.h"
#include "export/ExportEnvironment.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/Units.h"
#include "foundation/ui/BaseList.h"
#include "foundation/ui/FoundationUI.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVDefaultViewer.h"
#include "graphics/ImageLayerRenderers.h"
#include "graphics/ResourcePictures.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "objects/MPRSeries.h"
#include "panes/DICOMSRView.h"
#include "panes/DicomBrowserPane.h"
#include "panes/DicomTagsListCtrl.h"
#include "panes/PatientListCtrl.h"
#include "platform/DefaultViewer.h"
#include "platform/DesktopShell.h"
#include "platform/IdleHook.h"
#include "platform/PostedCall.h"
#include "platform/Resources.h"
#include "platform/StartupTrace.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/IconRegistry.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <future>
#include <memory>

#include <utility>
#include <vector>

namespace {

// A hook of the application object that a caller set before the start (a
// test's answer, say) stays as it is.
template <class Hook, class Service> void InstallUnlessSet(Hook& hook, Service&& service)
{
    if (!hook)
        hook = std::forward<Service>(service);
}

// The opening of the start has come to an end on the screen: its first
// picture is painted, or nothing is loading, no result waits for the UI
// thread and no window shows a document.
bool OpeningSettled()
{
    if (FirstPicturePainted())
        return true;
    if (PendingUIThreadTaskCount() != 0)
        return false;
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    if (!app)
        return true;
    for (CQuorvantisDoc* document : app->GetDocuments())
        if (document->IsMainLoaderRunning() || document->GetCurrentObject())
            return false;
    return true;
}

// The splash module, once the splash was asked for: its window stays until
// the first main window shows (closeSplash); a start that ends before then
// leaves it to the process's end.
const SplashModuleApi* g_splash = nullptr;

// Ends the splash window, whoever showed it: main() before this module
// loaded (main() has the module loaded then), or the splash step.
void CloseSplash()
{
    if (const SplashModuleApi* splash = LoadSplashModule())
        splash->close();
}

// The image views of every window that show `image` now.
std::vector<QPointer<CQuorvantisView>> ViewsShowing(const CImageObject* image)
{
    std::vector<QPointer<CQuorvantisView>> views;
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    if (!app || !image)
        return views;
    for (CMainFrame* frame : app->GetMainFrames())
        for (CQuorvantisView* view : frame->findChildren<CQuorvantisView*>())
            if (view->GetShownImage() == image)
                views.emplace_back(view);
    return views;
}

// Before anything can ask the user: prompts, command chain.
void InstallPromptsAndCommandChain(CQuorvantisApp* app)
{
    // The lower layers' prompts and notices go to the program's dialogs.
    InstallFoundationUI();
    // Theme icons show even where the desktop brings no icon theme.
    IconRegistry::InstallThemeFallback();
    // Commands no window handles reach the application.
    CCommandRouter::SetApplicationTarget(app);
    // Results of background work reach the windows when the UI thread idles.
    InstallUITaskIdleHandler();
}

// Crash reporting.
void InstallCrashReporting(CQuorvantisApp* app)
{
    // A crash leaves a local text report only; "-crash" has nothing to send.
    if (!app)
        return;
    InstallUnlessSet(app->hooks.runCrashReportSender, [] {});
    InstallUnlessSet(app->hooks.installCrashReporter, [] { crash::InstallCrashReporter(); });
    InstallUnlessSet(app->hooks.uninstallCrashReporter, [] { crash::UninstallCrashReporter(); });
}

// Settings (read next by InitInstance).
void InstallSettingsErrors()
{
    // A splash main() showed before this module loaded stays above every
    // window, and would hide the message: it goes first (the settings are
    // read before the splash step, which shows it again).
    settings::SetErrorReporter([](const QString& message) {
        CloseSplash();
        ShowErrorMessage(message);
    });
}

// The command line and the splash window.
void InstallCommandLineAndSplash(CQuorvantisApp* app)
{
    if (!app)
        return;
    InstallUnlessSet(app->hooks.processCommandLine, RunBatchCommand);
    // The splash window is the splash module's: main() may have shown it
    // before this module loaded, and then showing it again does nothing.
    InstallUnlessSet(app->hooks.showSplash, [] {
        const settings::Application* settings = settings::GetSettingsManager().GetApplication();
        if (settings && !settings->showSplash) {
            // A window main() showed from a settings file changed since
            // goes as well.
            CloseSplash();
            return;
        }
        if (g_splash)
            return;
        g_splash = LoadSplashModule();
        if (g_splash) {
            g_splash->show();
            QCoreApplication::processEvents();
        }
    });
    InstallUnlessSet(app->hooks.splashStatus, [](unsigned id) {
        if (g_splash) {
            g_splash->setStatus(LoadResString(id));
            QCoreApplication::processEvents();
        }
    });
    InstallUnlessSet(app->hooks.closeSplash, [] {
        if (g_splash)
            g_splash->close();
    });
}

// Series, images and their drawing.
void InstallImageServices()
{
    InstallSettingsReaders();

    ImageEnvironment image;
    image.defaultWindowMode = [] { return settings::GetSettingsManager().GetCustomWindowLevels()->defaultWL; };
    image.customWindow = [] {
        const settings::WindowLevelPreset& custom =
            settings::GetSettingsManager().GetCustomWindowLevels()->customWindow;
        return std::pair<std::int32_t, std::int32_t>{custom.center, custom.width};
    };
    image.framesPerSecond = [] {
        const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
        return animation ? animation->framePerSecond : 15u;
    };
    image.storeCalibration = [](float spacingX, float spacingY) {
        if (settings::Annotation* annotation = settings::GetSettingsManager().GetAnnotation()) {
            annotation->SetCalibrateDataX(spacingX);
            annotation->SetCalibrateDataY(spacingY);
        }
    };
    image.startJob = [](const QString& title, std::int32_t total) { return StartBackgroundJob(title, total); };
    image.updateJob = [](const QString& id, std::int64_t total, std::int64_t position) {
        UpdateBackgroundJob(id, int(position), int(total), QString());
    };
    image.finishJob = [](const QString& id) { FinishBackgroundJob(id); };
    // Frames that arrived are drawn at the next paint of the windows.
    // The series pointer is only compared, never followed: it may be gone
    // by the time the task runs.
    image.announceFrames = [](CDicomSeries* series) {
        RunOnUIThread(
            [series] {
                if (CQuorvantisApp* running = CQuorvantisApp::Instance())
                    for (CMainFrame* frame : running->GetMainFrames())
                        frame->OnSeriesFramesArrived(series);
                return true;
            },
            UITaskKey::Notice);
    };
    // An image that loaded only in part, or not at all, says so in the status
    // bar of the active window: a folder of broken files asks no question per file.
    image.reportLoadProblem = [](const QString& text) {
        RunOnUIThread(
            [text] {
                CQuorvantisApp* running = CQuorvantisApp::Instance();
                if (CMainFrame* frame = running ? running->GetActiveFrame() : nullptr)
                    if (CQVStatusBar* bar = frame->GetStatusBar())
                        bar->showMessage(text);
                return true;
            },
            UITaskKey::Notice);
    };
    AddImageLayerRenderers(image);
    // The pictures the drawing layer draws by id (a PDF's or a video's icon)
    // come from the program's resources.
    SetResourcePictureLookup([](int id) { return ResourceStore::Image(ImageKind::Png, id); });
    SetImageEnvironment(std::move(image));
    InstallMPRSeriesFactory();

    // A region's statistics are computed on a worker of their own: the views
    // that show the region's image when a computation starts repaint their
    // annotations once the figures are in, without waiting for the next
    // unrelated repaint. A view closed meanwhile is skipped.
    SetStatisticsReadyHook([](const CAnnotationObject& annotation) -> StatisticsReadyNotice {
        std::vector<QPointer<CQuorvantisView>> views = ViewsShowing(annotation.GetOwner());
        if (views.empty())
            return {};
        return [views = std::move(views)] {
            for (const QPointer<CQuorvantisView>& view : views)
                PostCall(view, [](CQuorvantisView* shown) { shown->InvalidateAnnotations(); });
        };
    });
}

// Documents.
void InstallDocumentServices()
{
    DocumentEnvironment document;
    document.objectTitle = [](const CCollectionObject* object) { return ComposeObjectTitle(object); };
    document.receivedFilesFolder = [] { return GetStorageFolder(); };
    document.activeFrame = []() -> IDocumentFrame* {
        CQuorvantisApp* running = CQuorvantisApp::Instance();
        return running ? running->GetActiveFrame() : nullptr;
    };
    // A reformatted series being built tells the window that was active when
    // it started; the notice is dropped when the window or the series is gone.
    document.frameNoticePoster = [](IDocumentFrame* frame) -> SeriesNoticePoster {
        CQuorvantisApp* running = CQuorvantisApp::Instance();
        auto* main = dynamic_cast<CMainFrame*>(frame);
        if (!running || !main || running->GetActiveFrame() != main)
            return {};
        return [target = QPointer<CMainFrame>(main)](CDicomSeries* series, std::weak_ptr<const void> alive) {
            RunOnUIThread(
                [target, series, alive] {
                    if (target && !alive.expired())
                        target->OnSeriesFramesArrived(series);
                    return true;
                },
                UITaskKey::Notice);
        };
    };
    SetDocumentEnvironment(std::move(document));
}

// The viewer's small dialogs.
void InstallViewerDialogs()
{
    // The calibration tool and the annotation menu's "Calibrate" ask for the
    // line's real length through this prompt; without it they cancel.
    static CCalibrationDialogPrompt calibrationPrompt;
    SetCalibrationPrompt(&calibrationPrompt);
}

// Export.
void InstallExportServices()
{
    // The progress dialog, the error box, the file manager and the active image
    // view of the active main window (a batch run without "showUI" takes them
    // away again).
    ExportEnvironment exports = MakeDesktopExportEnvironment();
    exports.activeView = []() -> std::optional<ExportViewState> {
        // Widgets are read on the UI thread only; a run elsewhere has no view.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            return std::nullopt;
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        CMainFrame* frame = app ? app->GetActiveFrame() : nullptr;
        auto* view = frame ? dynamic_cast<CQuorvantisView*>(frame->GetActiveViewWidget()) : nullptr;
        if (!view || !view->GetImageObject())
            return std::nullopt;
        const IntRect client = view->ClientRect();
        ExportViewState state;
        state.clientWidth = client.Width();
        state.clientHeight = client.Height();
        state.zoom = view->m_zoom;
        state.pan = view->m_pan;
        state.currentFrame = view->GetShownFrame();
        state.colorMap = view->GetColorMap();
        return state;
    };
    SetExportEnvironment(std::move(exports));
}

// Network.
void InstallNetworkServices(CQuorvantisApp* app)
{
    if (app) {
        SetNetworkMonitor(app->GetNetworkMonitor());
        InstallUnlessSet(app->hooks.startStorageProvider, [] { StartStorageSCP(); });
        InstallUnlessSet(app->hooks.stopStorageProvider, [] { StopStorageSCP(); });
        InstallUnlessSet(app->hooks.runCommandLineQuery,
                         [app](const CQVCommandLineInfo& info) { app->StartCommandLineQuery(info); });
    }
    // The network windows: the download dialog's tag picker and new window, the Send dialog of a browser item.
    InstallNetworkWindows();
}

// After the first window: desktop integration and updates.
void InstallDesktopServices(CQuorvantisApp* app)
{
    // The per-user desktop entries are written off the UI thread; the
    // default-viewer question waits for them, since the desktop only answers
    // for entries it knows.
    if (!app)
        return;
    auto registered = std::make_shared<std::shared_future<void>>();
    InstallUnlessSet(app->hooks.registerShellIntegration, [registered] {
        auto done = std::make_shared<std::promise<void>>();
        *registered = done->get_future().share();
        const QString executable = QCoreApplication::applicationFilePath();
        RunBackgroundTask([done, executable](std::stop_token) {
            desktop::RegisterShellIntegration(executable);
            done->set_value();
        });
    });
    // The desktop queries behind the question start a dozen helper
    // programs, and the update check goes to the network: both wait until
    // the opening's first picture is on the screen.
    InstallUnlessSet(app->hooks.askDefaultViewer, [registered] {
        WhenOpeningSettled([registered] {
            desktop::AskDefaultViewer(
                [future = *registered] {
                    if (future.valid())
                        future.wait();
                },
                [] {
                    CQuorvantisApp* current = CQuorvantisApp::Instance();
                    CQVDefaultViewer question(current ? current->GetActiveTopLevelWindow() : nullptr);
                    return question.DoModal();
                });
        });
    });
    // Only a build with a feed checks; help::StartAutomaticUpdateCheck
    // returns at once otherwise.
    InstallUnlessSet(app->hooks.startUpdateCheck,
                     [] { WhenOpeningSettled([] { help::StartAutomaticUpdateCheck(); }); });
}

// The Options dialog.
void InstallOptionsServices()
{
    // Any module opens it on a page; the General page shows and changes the
    // desktop's default viewer of DICOM files.
    InstallOptionsDialogOpener();
    // A folder or file that no program other than this one opens is named
    // instead: the desktop would start a second viewer on it.
    DesktopShell::SetUnopenedNotice([](const QString& path, bool folder) {
        const QString message =
            LoadResString(folder ? IDS_FOLDER_NOT_OPENED : IDS_FILE_NOT_OPENED).arg(QDir::toNativeSeparators(path));
        ShowInformation(QString(), message, u"&Close", u"", ActiveFrameWindow());
    });
    CGeneralOptionPage::SetAssociations({IsDefaultViewerForExtension, SetDefaultViewerForExtension,
                                         RemoveExtensionAssociation, RefreshShellAssociations});
}

} // namespace

// The step holds its application's run weakly and is dropped, not run, at the
// first idle pass after that run ended.
void WhenOpeningSettled(std::function<void()> then)
{
    const CQuorvantisApp* app = CQuorvantisApp::Instance();
    const std::weak_ptr<const void> run = app ? app->RunToken() : std::weak_ptr<const void>();
    const bool tied = app != nullptr;
    auto cookie = std::make_shared<int>(0);
    *cookie = IdleHook::AddHandler([then, cookie, run, tied] {
        if (*cookie == 0)
            return;
        if (tied && run.expired()) {
            IdleHook::RemoveHandler(std::exchange(*cookie, 0));
            return;
        }
        if (!OpeningSettled())
            return;
        IdleHook::RemoveHandler(std::exchange(*cookie, 0));
        then();
    });
    if (*cookie == 0)
        then();
}

void InstallPaneServices()
{
    SetReportCellFactory(
        [](CQuorvantisDoc* document, QWidget* parent) -> QWidget* { return new CDICOMSRView(document, parent); });
    // An image reference of a report shows that image of the window's files.
    CDICOMSRView::SetImageLinkHandler([](CDICOMSRView* view, const QString& uid) {
        CQuorvantisDoc* document = view->GetDocument();
        if (!document || !document->GetMainContainer())
            return;
        if (CDicomObject* found = document->GetMainContainer()->FindBySopInstanceUid(uid)) {
            document->ShowObject(found, false);
            document->Notify(nullptr, HintCurrentObjectChanged, found);
        }
    });
    // A change of the favourite tags reaches every open window at once.
    CDicomTagsListCtrl::SetFavoriteNotifier([] {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        if (!app)
            return;
        app->ForEachDocument(
            [](CQuorvantisDoc* document) { document->Notify(nullptr, HintFavoriteTagsChanged, nullptr); });
    });
    // The browser sends files to a node with the sending progress dialog.
    CDicomBrowserControlBar::SetNodeSender([](const DicomServer& node, const QStringList& files) {
        PACS::SendToPacs(std::vector<DicomServer>{node}, files);
    });
    // The browser copies its clicked item as the window's copy commands do.
    CDicomBrowserControlBar::SetFolderCopier(&CopyObjectToFolder);
    // The browser's "Anonymize..." opens the window's anonymize dialog.
    CDicomBrowserControlBar::SetAnonymizer(AnonymizeObject);
    // After a patient field was written into the files every window reloads what it opened.
    CPatientListCtrl::SetReloadAllDocuments([](const QString& path, const QStringList& rewritten) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ReloadEveryDocument(path, rewritten);
    });
}

// The database view, its lists and dialogs reach the application through
// these; the browser asks its remove question with the database dialogs.
static void InstallDatabaseWindowServices()
{
    DatabaseUiHost& host = GetDatabaseUiHost();
    host.currentDatabase = [] {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        return app ? app->GetDatabase() : std::shared_ptr<CQVDatabase>();
    };
    host.openFiles = [](const QStringList& paths, bool newWindow) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->OpenFiles(paths, false, newWindow);
    };
    host.addToActiveDocument = [](const QStringList& paths) {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        CQuorvantisDoc* document = app ? app->GetActiveDoc() : nullptr;
        if (!document)
            return false;
        document->AddPathsToMainContainer(paths);
        return true;
    };
    host.importToCurrentDatabase = [](const QStringList& paths, bool copy, std::function<void(bool)> done) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->DoImportToCurrentDatabase(paths, copy, std::move(done));
    };
    host.showDatabaseTab = [](QWidget* from) {
        if (auto* frame = from ? qobject_cast<CMainFrame*>(from->window()) : nullptr)
            frame->SetLayout(3, -1, -1, true);
        else if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ShowDatabaseTab();
    };
    // ID_ADD_DICOM_DESTINATION of the lists opens the node settings, as the browser's does.
    host.addDicomDestination = [](QWidget* parent) { OpenNodesOptions(parent); };
    host.pickFolder = [](QWidget* parent) {
        QStringList folders;
        if (!ShowFolderPicker(folders, QString(), false, QString(), parent) || folders.isEmpty())
            return QString();
        return folders.front();
    };
    CBaseList::SetSaveDialog([](QWidget* owner, QString& path) {
        QStringList chosen;
        int noFilter = -1;
        if (!ShowFileDialog(path, chosen, QStringLiteral("Save As"), false, false, {}, noFilter, QString(), owner))
            return false;
        if (!chosen.isEmpty())
            path = chosen.front();
        return !path.isEmpty();
    });
    // A file the local database keeps in its storage folder goes with its
    // rows, so that no row is left pointing at a deleted file.
    CDicomBrowserControlBar::SetFileDeleter([](const QString& path, QString* error) {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        const std::shared_ptr<CQVDatabase> database = app ? app->GetDatabase() : nullptr;
        const std::vector<int64_t> ids = database ? database->GetStorageImageIds(path) : std::vector<int64_t>();
        if (!ids.empty()) {
            database->DeleteImages(ids, true);
            if (!QFile::exists(path))
                return true;
        }
        QFile file(path);
        if (file.remove())
            return true;
        if (error)
            *error = file.errorString();
        return false;
    });
    CDicomBrowserControlBar::SetDatabaseImporter([](const QStringList& paths, QWidget* from) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ImportToDatabase(paths, 0, from ? qobject_cast<CMainFrame*>(from->window()) : nullptr, true);
    });
    CDicomBrowserControlBar::SetRemoveQuestion([](QWidget* parent) {
        CQVRemoveFileDlg dialog(parent);
        return dialog.DoModal();
    });
}

void InstallStartupEnvironment()
{
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    // One installer per subsystem, in the order the start needs them: what
    // asks the user first, then the settings' readers, the pictures, the
    // documents and the windows, and last what runs after the first window.
    InstallPromptsAndCommandChain(app);
    InstallCrashReporting(app);
    InstallSettingsErrors();
    InstallCommandLineAndSplash(app);
    InstallImageServices();
    InstallDocumentServices();
    InstallViewerDialogs();
    InstallExportServices();
    InstallPaneServices();
    InstallDatabaseWindowServices();
    InstallNetworkServices(app);
    InstallDesktopServices(app);
    InstallOptionsServices();
}

void CQuorvantisApp::InstallEnvironment()
{
    InstallStartupEnvironment();
}
