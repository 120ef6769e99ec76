#include "app/StartupEnvironment.h"

#include "app/MainFrame.h"
#include "app/QuorvantisApp.h"
#include "dicom/network/StorageSCP.h"
#include "document/DocumentEnvironment.h"
#include "document/DocumentTitle.h"
#include "document/ui/ViewerDialogs.h"
#include "foundation/UITasks.h"
#include "graphics/ImageLayerRenderers.h"
#include "graphics/ResourcePictures.h"
#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "objects/MPRSeries.h"
#include "platform/Resources.h"
#include "settings/SettingsManager.h"

#include <QPointer>

void InstallStartupEnvironment()
{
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
                if (CQuorvantisApp* app = CQuorvantisApp::Instance())
                    for (CMainFrame* frame : app->GetMainFrames())
                        frame->OnSeriesFramesArrived(series);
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

    DocumentEnvironment document;
    document.objectTitle = [](const CCollectionObject* object) { return ComposeObjectTitle(object); };
    document.receivedFilesFolder = [] { return GetStorageFolder(); };
    document.activeFrame = []() -> IDocumentFrame* {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        return app ? app->GetActiveFrame() : nullptr;
    };
    // A reformatted series being built tells the window that was active when
    // it started; the notice is dropped when the window or the series is gone.
    document.frameNoticePoster = [](IDocumentFrame* frame) -> SeriesNoticePoster {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        auto* main = dynamic_cast<CMainFrame*>(frame);
        if (!app || !main || app->GetActiveFrame() != main)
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

    // --- The viewer's small dialogs ---
    // The calibration tool and the annotation menu's "Calibrate" ask for the
    // line's real length through this prompt; without it they cancel.
    static CCalibrationDialogPrompt calibrationPrompt;
    SetCalibrationPrompt(&calibrationPrompt);
}
