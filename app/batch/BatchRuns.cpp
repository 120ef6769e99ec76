/*
 * Carries out the batch commands that need decoded pictures, and settles beforehand whether Qt may
 * start without a display. RunBatchCommand prepares the shared surroundings first: the user
 * prompts, the export environment and the callbacks into the window layer. It then offers the run
 * to RunBatchWithoutPictures, and only when that returns no status does it register the codecs and
 * go on to RunExport or RunConvertToDicom. Both of these return the status that ends the process.
 * ChooseHeadlessPlatform works apart from this, on the raw arguments, and has to be called before
 * the QApplication exists.
 */
#include "app/batch/BatchRuns.h"

#include "anonymize/FolderBatch.h"
#include "app/frame/QuorvantisApp.h"
#include "app/start/QVCommandLineInfo.h"
#include "export/ExportImageManager.h"
#include "export/ExportTextManager.h"
#include "export/ExportVideoManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/FileUtils.h"
#include "foundation/UserPrompts.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVProgressDlg.h"
#include "import/ImportObjectKinds.h"
#include "model/ContainerLookup.h"
#include "objects/CodecRegistration.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"

#include <dcmtk/config/osconfig.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

using Info = CQVCommandLineInfo;
using batch::InputPaths;
using batch::OutputFolder;
using batch::ReportFailure;

// Picture formats by the command line's format code 0 to 5.
std::int32_t PictureFormat(int code)
{
    // Code 0 has no case of its own: it takes the default and becomes JPG, as would any code
    // outside 1 to 5.
    switch (code) {
    case 1:
        return settings::ExportImage::FormatPng;
    case 2:
        return settings::ExportImage::FormatBmp;
    case 3:
        return settings::ExportImage::FormatGif;
    case 4:
        return settings::ExportImage::FormatTif;
    case 5:
        return settings::ExportImage::FormatWmf;
    default:
        return settings::ExportImage::FormatJpg;
    }
}

// The format code alone picks the exporter: up to 5 pictures, 6 to 8 videos, above that text. The
// export options are filled in here rather than copied from the loaded settings, so the values set
// below do not depend on what a user last chose in a dialog.
int RunExport(const Info& info, const BatchWindowLayer& window)
{
    settings::GetSettingsManager().Load();
    const int format = info.ParseFormat();
    return batch::ImportAndRun(
        info, window, ViewerObjectKinds(), [&](const ContainerAndObject& nodes, const QString& out) {
            if (format <= 5) {
                settings::ExportImage image;
                image.target = settings::TargetAll;
                image.imageFormat = PictureFormat(format);
                image.imageSize = settings::SizeOriginal;
                image.customImageSizeX = 0;
                image.customImageSizeY = 0;
                image.exportFrame = true;
                image.createSubFolder = false;
                image.exportAnnotations = false;
                // Only pictures take the overlay choice from the command line; videos below have
                // it fixed to all overlays, with annotations drawn.
                image.exportOverlayType = info.ParseOverlay();
                image.jpeg_quality = 75;
                image.fileNamePrefix.clear();
                return RunExportImages(nodes, out, image, info.m_bShowUI);
            }
            if (format <= 8) {
                settings::ExportVideo video;
                video.target = settings::TargetAll;
                // Only 6, 7 and 8 get this far, so the last arm stands for 8 and gives MP4.
                video.videoFormat = format == 6   ? settings::ExportVideo::FormatWmv
                                    : format == 7 ? settings::ExportVideo::FormatAvi
                                                  : settings::ExportVideo::FormatMp4;
                video.videoSize = settings::SizeOriginal;
                video.customVideoSizeX = 0;
                video.customVideoSizeY = 0;
                video.useDefaultFPS = true;
                video.customFPS = 25;
                video.exportFrame = true;
                video.noCompression = false;
                video.separateFiles = true;
                video.separateFilesTarget = settings::TargetSeries;
                video.fileNamePrefix.clear();
                video.exportAnnotations = true;
                video.exportOverlayType = settings::OverlayAll;
                video.quality = 100;
                video.mp4_codec = settings::ExportVideo::CodecH264;
                return RunExportVideo(nodes, out, video, info.m_bShowUI);
            }
            settings::ExportText text;
            text.target = settings::TargetAll;
            // Code 10 gives CSV; 9, like any other code above 8, gives plain text.
            text.textFormat = format == 10 ? settings::ExportText::FormatCsv : settings::ExportText::FormatTxt;
            text.createSubFolder = false;
            text.useOriginalFileNames = true;
            text.fileNamePrefix.clear();
            return RunExportText(nodes, out, text, info.m_bShowUI);
        });
}

// Converts the input paths, subfolders included, and succeeds only when at least one file was
// written, none failed and nobody cancelled.
int RunConvertToDicom(const Info& info, const BatchWindowLayer& window)
{
    settings::GetSettingsManager().Load();
    // A status here means the arguments were refused and the run is over; an empty one lets it go
    // on.
    if (const std::optional<int> status = batch::RefuseWrongArguments(info, window))
        return *status;
    FolderBatchRequest request;
    request.destination = OutputFolder(info);
    if (!CreateFolderTree(request.destination)) {
        ReportFailure(info, window, QStringLiteral("Could not create the folder %1").arg(request.destination));
        return BatchFailed;
    }
    request.sources = InputPaths(info);
    request.includeSubfolders = true;
    FolderBatchResult result;
    bool cancelled = false;
    {
        // The inner block ends the progress dialog before a failure is reported, so the two are
        // not on screen together. The cancel state must therefore be read inside it.
        CQVProgressDlg dialog(info.m_bShowUI, nullptr, IDD_PROGRESS);
        result = RunFolderConversion(dialog, request, {});
        cancelled = dialog.IsCancelled();
    }
    // Tested before the counts, because a cancelled run leaves them incomplete; it ends as failed
    // but without a message.
    if (cancelled)
        return BatchFailed;
    // A single failed file fails the whole run, whatever was written. With 3 failed of 40 handled
    // the text reads "3 of 40 files could not be converted".
    if (result.failed > 0) {
        ReportFailure(info, window,
                      QStringLiteral("%1 of %2 files could not be converted").arg(result.failed).arg(result.handled));
        return BatchFailed;
    }
    // With no failures, nothing written means that no picture was found; a mistyped input folder
    // thus ends with an error and not as a success.
    if (result.written == 0) {
        ReportFailure(info, window, QStringLiteral("No pictures found in %1").arg(request.sources.join(u", ")));
        return BatchFailed;
    }
    return BatchSucceeded;
}

// Takes the user prompts away for the life of the object and puts them back
// after.
class WithoutUserPrompts
{
public:
    // The member is initialised before the body runs, so the current prompts are saved before they
    // are replaced by null.
    WithoutUserPrompts() : m_prompts(UserPrompts()) { SetUserPrompts(nullptr); }
    ~WithoutUserPrompts() { SetUserPrompts(m_prompts); }
    // A copy would put the prompts back a second time, possibly while the first object still wants
    // them gone.
    WithoutUserPrompts(const WithoutUserPrompts&) = delete;
    WithoutUserPrompts& operator=(const WithoutUserPrompts&) = delete;

private:
    // Not owned: the prompts must outlive this object. It may be null, and null is then what is
    // put back.
    IUserPrompts* m_prompts;
};

} // namespace

void ChooseHeadlessPlatform(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        // Returns before the environment is touched, wherever in the arguments the option stands.
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Parsed only for this decision and then dropped; Qt has not yet removed its own options from
    // these arguments.
    CQVCommandLineInfo info;
    info.ParseArguments(arguments);
    // Set for this process only before Qt reads it; a program a run starts
    // draws nothing on a screen either.
    if (RunsWithoutWindow(info))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::optional<int> RunBatchCommand(const CQVCommandLineInfo& info)
{
    if (!IsBatchRun(info))
        return std::nullopt;

    // A run that shows nothing has nobody to answer a question: the password
    // of a protected ZIP archive asked in a dialog on the offscreen platform
    // would wait for ever. Without prompts it answers "cancelled" and notices
    // are dropped, as in the runs that end before the viewer loads.
    std::optional<WithoutUserPrompts> noPrompts;
    // The optional lives until the function returns, so the prompts come back on every path below.
    // With "showUI" it stays empty and the prompts are left alone.
    if (!info.m_bShowUI)
        noPrompts.emplace();

    // Runs with "showUI" show the interactive progress dialog and error box;
    // the others run without a window.
    SetExportEnvironment(info.m_bShowUI ? MakeDesktopExportEnvironment() : ExportEnvironment{});
    BatchWindowLayer window;
    if (info.m_bShowUI) {
        window.showError = [](const QString& text) { ShowErrorMessage(text); };
        window.showInformation = [](const QString& text) {
            ShowInformation(QString(), text, u"&Close", QString(),
                            CQuorvantisApp::Instance() ? CQuorvantisApp::Instance()->GetActiveTopLevelWindow()
                                                       : nullptr);
        };
        window.makeProgress = [] { return std::make_unique<CQVProgressDlg>(true, nullptr, IDD_PROGRESS); };
    }
    // Set for silent runs too, and evaluated only when called; without an application object the
    // path is empty.
    window.defaultDatabasePath = [] {
        return CQuorvantisApp::Instance() ? CQuorvantisApp::Instance()->GetDefaultDatabasePath() : QString();
    };
    if (const std::optional<int> status = RunBatchWithoutPictures(info, window))
        return status;

    // Pictures and videos are drawn from decoded pixel data; the registrations
    // end with the run.
    const auto decoders = std::make_unique<CDecoderRegistration>();
    // Made last and so destroyed first, before the decoders.
    const auto encoders = std::make_unique<CEncoderRegistration>();
    // Every operation other than OpScanAndConvert that is still unhandled here is run as a
    // conversion into DICOM.
    if (info.m_nOperation == Info::OpScanAndConvert)
        return RunExport(info, window);
    return RunConvertToDicom(info, window);
}
