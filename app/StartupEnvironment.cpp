#include "app/StartupEnvironment.h"

#include "app/MainFrame.h"
#include "app/QuorvantisApp.h"
#include "dicom/network/StorageSCP.h"
#include "document/DocumentEnvironment.h"
#include "foundation/UITasks.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "settings/SettingsManager.h"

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
    image.announceFrames = [](CDicomSeries*) {
        RunOnUIThread(
            [] {
                if (CQuorvantisApp* app = CQuorvantisApp::Instance())
                    for (CMainFrame* frame : app->GetMainFrames())
                        frame->RepaintImageArea();
                return true;
            },
            UITaskKey::Notice);
    };
    AddImageLayerRenderers(image);
    SetImageEnvironment(std::move(image));

    DocumentEnvironment document;
    document.receivedFilesFolder = [] { return GetStorageFolder(); };
    SetDocumentEnvironment(std::move(document));
}
