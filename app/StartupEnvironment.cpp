// Every service the libraries reach through a process-wide hook, and the
// application object's own hooks, installed in one place in the order the
// start needs them. A hook left empty switches its feature off without a
// word, so each one is declared by name (platform/HookRegistry.h) and the
// start-up test lists those still empty after a start.
//
// Installed elsewhere, because they follow an object that changes while the
// program runs: the annotation store and the tag-edit database go with the
// open local database (QuorvantisAppDatabase.cpp).
#include "app/StartupEnvironment.h"

#include "annotations/AnnotationObject.h"
#include "annotations/RoiStatistics.h"
#include "app/BatchRuns.h"
#include "app/ExportCommands.h"
#include "app/FramePanes.h"
#include "app/ImageCellFactory.h"
#include "app/MainFrame.h"
#include "app/QVStatusBar.h"
#include "app/QuorvantisApp.h"
#include "app/SimpleSplashWnd.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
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
#include "foundation/ui/FoundationUI.h"
#include "foundation/ui/MessageBoxes.h"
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
#include "platform/PostedCall.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/IconRegistry.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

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

// Until the first window shows; deleted by closeSplash (a start that ends
// before then leaves it to the process's end).
QPointer<CSimpleSplashWnd> g_splash;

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

} // namespace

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
    // The browser's "Anonymize..." opens the window's anonymize dialog.
    CDicomBrowserControlBar::SetAnonymizer(AnonymizeObject);
    // After a patient field was written into the files every window reloads what it opened.
    CPatientListCtrl::SetReloadAllDocuments([](const QString& path) {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ForEachDocument([&path](CQuorvantisDoc* document) { document->RefreshMainContainer(path); });
    });
}

void InstallStartupEnvironment()
{
    CQuorvantisApp* app = CQuorvantisApp::Instance();

    // --- Before anything can ask the user: prompts, command chain -------------
    // The lower layers' prompts and notices go to the program's dialogs.
    InstallFoundationUI();
    // Theme icons show even where the desktop brings no icon theme.
    IconRegistry::InstallThemeFallback();
    // Commands no window handles reach the application.
    CCommandRouter::SetApplicationTarget(app);
    // Results of background work reach the windows when the UI thread idles.
    InstallUITaskIdleHandler();

    // --- Crash reporting ------------------------------------------------------
    // runCrashReportSender, installCrashReporter and uninstallCrashReporter
    // come with the crash report dialog, not built yet: the start goes on
    // without them.

    // --- Settings (read next by InitInstance) ---------------------------------
    settings::SetErrorReporter([](const QString& message) { ShowErrorMessage(message); });

    // --- The command line and the splash window -------------------------------
    if (app) {
        InstallUnlessSet(app->hooks.processCommandLine, RunBatchCommand);
        InstallUnlessSet(app->hooks.showSplash, [] {
            const settings::Application* settings = settings::GetSettingsManager().GetApplication();
            if ((settings && !settings->showSplash) || g_splash)
                return;
            g_splash = new CSimpleSplashWnd();
            g_splash->SetVersionText(FormatVersionBuild(ParseVersion(QStringLiteral(QV_VERSION_STRING ".0"))));
            QCoreApplication::processEvents();
        });
        InstallUnlessSet(app->hooks.splashStatus, [](unsigned id) {
            if (g_splash) {
                g_splash->SetStatusText(LoadResString(id));
                QCoreApplication::processEvents();
            }
        });
        InstallUnlessSet(app->hooks.closeSplash, [] { delete g_splash.data(); });
    }

    // --- Series, images and their drawing -------------------------------------
    SetSortSeriesBySource([] {
        const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
        return browser ? int(browser->sortSeriesBy) : 0;
    });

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

    // --- Documents ------------------------------------------------------------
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

    // --- The viewer's small dialogs ------------------------------------------
    // The calibration tool and the annotation menu's "Calibrate" ask for the
    // line's real length through this prompt; without it they cancel.
    static CCalibrationDialogPrompt calibrationPrompt;
    SetCalibrationPrompt(&calibrationPrompt);

    // --- Export ---------------------------------------------------------------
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

    // --- Panes ----------------------------------------------------------------
    // The browser's remove question comes with the local database window's
    // dialogs, not built yet: until then Remove stays disabled.
    InstallPaneServices();

    // --- Network ----------------------------------------------------------------
    if (app) {
        SetNetworkMonitor(app->GetNetworkMonitor());
        InstallUnlessSet(app->hooks.startStorageProvider, [] { StartStorageSCP(); });
        InstallUnlessSet(app->hooks.stopStorageProvider, [] { StopStorageSCP(); });
        InstallUnlessSet(app->hooks.runCommandLineQuery,
                         [app](const CQVCommandLineInfo& info) { app->StartCommandLineQuery(info); });
    }

    // --- After the first window: desktop integration and updates ---------------
    // registerShellIntegration, askDefaultViewer and startUpdateCheck come
    // with the desktop integration and update check, not built yet.
}
