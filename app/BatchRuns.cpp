/*
 * Carries out one command-line operation from start to finish and turns its outcome into an exit
 * status. RunBatchCommand sets the export environment and any codecs, then picks a runner. Copy,
 * export and anonymize share ImportAndRun, which checks the arguments, reads the input into a
 * container and passes its nodes to the runner's lambda; the database import uses the container
 * directly, and the conversion to DICOM works on folders without importing. Failures go through
 * ReportFailure, so "showUI" decides in one place between a box and standard error.
 */
#include "app/BatchRuns.h"

#include "anonymize/AnonymizeManager.h"
#include "anonymize/AnonymizeQuickSettings.h"
#include "anonymize/FolderBatch.h"
#include "app/QVCommandLineInfo.h"
#include "app/QuorvantisApp.h"
#include "database/QVDatabase.h"
#include "export/CopyToFolderManager.h"
#include "export/ExportImageManager.h"
#include "export/ExportTextManager.h"
#include "export/ExportVideoManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVProgressDlg.h"
#include "model/CollectionObject.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomStudy.h"
#include "model/import/QVImportFactory.h"
#include "objects/CodecRegistration.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"

#include <dcmtk/config/osconfig.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using Info = CQVCommandLineInfo;

// A run's failure: a box with "showUI", else one line on standard error (a
// run without a display has nobody to click a box away).
void ReportFailure(const Info& info, const QString& message)
{
    // A runner's result may carry no text; nothing is shown then, not even an empty line.
    if (message.isEmpty())
        return;
    if (info.m_bShowUI)
        ShowErrorMessage(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The input paths: "-in" may join several with "|" (split here only, at the
// command line's edge; the import itself never splits a path).
QStringList InputPaths(const Info& info)
{
    // Empty pieces are dropped: "a||b" gives two paths, and "|" alone gives none, which the
    // callers treat as missing input. Each piece is resolved on its own, after the split.
    QStringList paths;
    for (const QString& joined : info.m_inPaths)
        for (const QString& piece : joined.split(QLatin1Char('|')))
            if (!piece.isEmpty())
                paths << info.ResolvePath(piece);
    return paths;
}

QString OutputFolder(const Info& info)
{
    return info.ResolvePath(info.m_strOut);
}

// The output is tested as it was given, before ResolvePath can make a path of it, while the input
// counts after splitting.
bool HasInputAndOutput(const Info& info)
{
    return !InputPaths(info).isEmpty() && !info.m_strOut.isEmpty();
}

int WrongFolders(const Info& info)
{
    ReportFailure(info, QStringLiteral("Wrong input folder or output folder"));
    return BatchWrongArguments;
}

// Reads the input into a new container under the run's progress dialog.
// Holds the container alive with the first object the runners start from.
struct ImportedInput {
    // `first` is a plain pointer into the container that `root` owns, so it may be used just as
    // long as this struct, or another copy of `root`, is alive.
    std::shared_ptr<CCollectionObject> root;
    CCollectionObject* first = nullptr;
    bool cancelled = false;
};

// `showMessages` is separate from "showUI": the database import passes false even when a progress
// dialog is wanted, and the empty sink then swallows the factory's messages.
ImportedInput ImportInput(const Info& info, bool showMessages)
{
    ImportedInput input;
    CQVProgressDlg dialog(info.m_bShowUI, nullptr, IDD_PROGRESS);
    CQVImportFactory factory;
    if (!showMessages)
        factory.SetMessageSink([](const QString&) {});
    input.root =
        factory.AddToDicomContainer(InputPaths(info), false, nullptr, showMessages, &dialog, nullptr, false, false);
    input.cancelled = factory.WasCancelled();
    // Without a container `first` stays null, and ImportAndRun reads that as nothing found.
    if (input.root)
        input.first = input.root->GetFirstObject();
    return input;
}

// The run's status from a runner's outcome; its message reaches the user.
int RunnerStatus(const Info& info, const ExportResult& result)
{
    // With "showUI" the runner was given the flag itself, so its text is not repeated here.
    // Without it the text is printed even when the run succeeded.
    if (!info.m_bShowUI)
        ReportFailure(info, result.message);
    // A failure without text still gets a line naming the output folder, in both modes, so that a
    // failed status does not come without a reason.
    if (!result.Succeeded() && result.message.isEmpty())
        ReportFailure(info, QStringLiteral("Nothing was written to %1").arg(OutputFolder(info)));
    return result.Succeeded() ? BatchSucceeded : BatchFailed;
}

// Copy, export and anonymize: import, then hand the container to `runner`.
template <typename Runner> int ImportAndRun(const Info& info, Runner&& runner)
{
    // The arguments are checked before the import, so a missing output folder is reported at once
    // and not after a long read.
    if (!HasInputAndOutput(info))
        return WrongFolders(info);
    // Kept in a local until the runner has returned: the nodes handed over point into this
    // container, which is released with `input`.
    const ImportedInput input = ImportInput(info, info.m_bShowUI);
    if (input.cancelled)
        return BatchFailed;
    // With "showUI" the import was allowed to show its own messages, so an empty result is
    // reported here for the other runs.
    if (!input.first) {
        if (!info.m_bShowUI)
            ReportFailure(info, QStringLiteral("No DICOM images found in %1").arg(InputPaths(info).join(u", ")));
        return BatchFailed;
    }
    return RunnerStatus(info, runner(GetContainerAndObject(input.first), OutputFolder(info)));
}

int RunCopy(const Info& info)
{
    // A disc run that did get an input path skips this branch and is copied like any other folder.
    if (info.m_nOperation == Info::OpScanCDAndCopy && info.m_inPaths.isEmpty()) {
        // No mounted disc: the same text as the interactive command.
        const QString text = ResourceText(IDS_NO_IMAGES_ON_CDDVD, QStringLiteral("No DICOM images found on CD/DVD"));
        if (info.m_bShowUI)
            ShowInformation(QString(), text, u"&Close", QString(),
                            CQuorvantisApp::Instance() ? CQuorvantisApp::Instance()->GetActiveTopLevelWindow()
                                                       : nullptr);
        else
            ReportFailure(info, text);
        return BatchFailed;
    }
    return ImportAndRun(info, [&](const ContainerAndObject& nodes, const QString& out) {
        // A local set of options, so nothing is written back to a settings section; the fields not
        // set here keep the struct's defaults.
        settings::CopyToFolder copy;
        copy.target = settings::TargetAll;
        copy.createSubFolder = false;
        copy.fileNamePrefix.clear();
        return RunCopyToFolder(nodes, out, copy, info.m_bShowUI);
    });
}

// Picture formats by the command line's format code 0 to 5.
std::int32_t PictureFormat(int code)
{
    // Code 0 has no case of its own and lands on JPEG through the default, as would any code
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

int RunExport(const Info& info)
{
    // Loaded ahead of the import, so the import and the runner both work with the stored settings.
    settings::GetSettingsManager().Load();
    const int format = info.ParseFormat();
    return ImportAndRun(info, [&](const ContainerAndObject& nodes, const QString& out) {
        // The code picks the kind of output by range: up to 5 is a picture, 6 to 8 a video, and 9
        // or more a text file. The order of the tests matters, since each relies on the one before
        // having returned.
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
            // The overlay choice of the command line is used for pictures; the video branch sets
            // OverlayAll whatever was asked.
            image.exportOverlayType = info.ParseOverlay();
            image.jpeg_quality = 75;
            image.fileNamePrefix.clear();
            return RunExportImages(nodes, out, image, info.m_bShowUI);
        }
        // Code 7, for example, fails the test for pictures, passes this one and selects AVI; 6
        // gives WMV and 8 gives MP4.
        if (format <= 8) {
            settings::ExportVideo video;
            video.target = settings::TargetAll;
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
            // Together with TargetSeries in the next line this asks for the video to be split by
            // series, although the export as a whole covers everything.
            video.separateFiles = true;
            video.separateFilesTarget = settings::TargetSeries;
            video.fileNamePrefix.clear();
            video.exportAnnotations = true;
            video.exportOverlayType = settings::OverlayAll;
            video.quality = 100;
            video.mp4_codec = settings::ExportVideo::CodecH264;
            return RunExportVideo(nodes, out, video, info.m_bShowUI);
        }
        // Code 10 selects CSV, and 9 or anything above 10 plain text.
        settings::ExportText text;
        text.target = settings::TargetAll;
        text.textFormat = format == 10 ? settings::ExportText::FormatCsv : settings::ExportText::FormatTxt;
        text.createSubFolder = false;
        text.useOriginalFileNames = true;
        text.fileNamePrefix.clear();
        return RunExportText(nodes, out, text, info.m_bShowUI);
    });
}

int RunAnonymize(const Info& info)
{
    settings::GetSettingsManager().Load();
    return ImportAndRun(info, [&](const ContainerAndObject& nodes, const QString& out) {
        settings::Anonymize anonymize; // the section's defaults: the "Default" template, "_anon" at the end
        anonymize.target = settings::TargetAll;
        anonymize.createSubFolder = false;
        return RunAnonymizeExport(nodes, out, anonymize, AnonymizeQuickSettings{}, info.m_bShowUI);
    });
}

int RunImportToDatabase(const Info& info)
{
    settings::GetSettingsManager().Load();
    // Output is not asked for: the destination here is a database, and that has a default.
    if (InputPaths(info).isEmpty()) {
        ReportFailure(info, QStringLiteral("Wrong input folder"));
        return BatchWrongArguments;
    }
    // The factory's own messages are silenced; an empty result is reported below through
    // ReportFailure instead.
    const ImportedInput input = ImportInput(info, false);
    if (input.cancelled)
        return BatchFailed;
    // One test covers two cases, no container at all and a root of another type. The cast pointer
    // shares ownership with `input.root`.
    auto container = std::dynamic_pointer_cast<CDicomContainer>(input.root);
    if (!container) {
        ReportFailure(info, QStringLiteral("No DICOM images found in %1").arg(InputPaths(info).join(u", ")));
        return BatchFailed;
    }
    QString path = info.ResolvePath(info.m_strDatabase);
    // A database named on the command line goes before the application's default path.
    if (path.isEmpty() && CQuorvantisApp::Instance())
        path = CQuorvantisApp::Instance()->GetDefaultDatabasePath();
    CQVDatabase database(path);
    if (!database.InitDatabase()) {
        ReportFailure(info, QStringLiteral("Could not open the database %1").arg(path));
        return BatchFailed;
    }
    const int failedStudies = database.AddContainer(*container, info.m_bCopyFiles);
    // A single failed study makes the whole run fail: with 1 failure among 20 studies the status
    // is BatchFailed, and the message gives the count 1.
    if (failedStudies > 0) {
        ReportFailure(info, QStringLiteral("%1 studies could not be imported into %2").arg(failedStudies).arg(path));
        return BatchFailed;
    }
    return BatchSucceeded;
}

int RunConvertToDicom(const Info& info)
{
    settings::GetSettingsManager().Load();
    if (!HasInputAndOutput(info))
        return WrongFolders(info);
    FolderBatchRequest request;
    request.destination = OutputFolder(info);
    // Created before any source is read, so a destination that cannot be made ends the run without
    // converting anything.
    if (!CreateFolderTree(request.destination)) {
        ReportFailure(info, QStringLiteral("Could not create the folder %1").arg(request.destination));
        return BatchFailed;
    }
    request.sources = InputPaths(info);
    request.includeSubfolders = true;
    FolderBatchResult result;
    bool cancelled = false;
    {
        // The dialog lives in a block of its own so that it is gone before a failure box can open.
        // Its cancelled state has to be copied out before the block ends.
        CQVProgressDlg dialog(info.m_bShowUI, nullptr, IDD_PROGRESS);
        result = RunFolderConversion(dialog, request, {});
        cancelled = dialog.IsCancelled();
    }
    // The order of these checks decides what is reported: a cancelled run ends without a message,
    // even if some files had failed by then.
    if (cancelled)
        return BatchFailed;
    // Pictures already written do not save the status: with 3 failed and 10 handled the text reads
    // "3 of 10 files could not be converted" and the run fails.
    if (result.failed > 0) {
        ReportFailure(info,
                      QStringLiteral("%1 of %2 files could not be converted").arg(result.failed).arg(result.handled));
        return BatchFailed;
    }
    // No file failed if this point is reached, so zero written means that no picture turned up,
    // and that counts as a failure too.
    if (result.written == 0) {
        ReportFailure(info, QStringLiteral("No pictures found in %1").arg(request.sources.join(u", ")));
        return BatchFailed;
    }
    return BatchSucceeded;
}

// The operations this file carries out.
bool IsBatchOperation(Info::Operation operation)
{
    // Keep this list in step with the switch in RunBatchCommand: an operation added here without a
    // case there would reach its default and run the conversion to DICOM.
    switch (operation) {
    case Info::OpScanAndCopy:
    case Info::OpScanCDAndCopy:
    case Info::OpScanAndConvert:
    case Info::OpAnonymize:
    case Info::OpImportToDatabase:
    case Info::OpScanAndConvertToDicom:
        return true;
    default:
        return false;
    }
}

} // namespace

bool RunsWithoutWindow(const CQVCommandLineInfo& info)
{
    // A link in a web page or a mail can carry these requests: none of them
    // runs from a URL, and the window opens as for any other URL.
    return IsBatchOperation(info.m_nOperation) && !info.m_bFromUrl && !info.m_bShowUI;
}

void ChooseHeadlessPlatform(int argc, char** argv)
{
    QStringList arguments;
    // Starts at 1 to leave out the program's name. The loop returns before the environment is
    // touched as soon as a platform option turns up.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    CQVCommandLineInfo info;
    info.ParseArguments(arguments);
    // Set for this process only before Qt reads it; a program a run starts
    // draws nothing on a screen either.
    if (RunsWithoutWindow(info))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::optional<int> RunBatchCommand(const CQVCommandLineInfo& info)
{
    if (!IsBatchOperation(info.m_nOperation) || info.m_bFromUrl)
        return std::nullopt;

    // Runs with "showUI" show the interactive progress dialog and error box;
    // the others run without a window.
    SetExportEnvironment(info.m_bShowUI ? MakeDesktopExportEnvironment() : ExportEnvironment{});
    // Pictures and videos are drawn from decoded pixel data; the registrations
    // end with the run.
    std::unique_ptr<CDecoderRegistration> decoders;
    // Both pointers are declared outside the `if` so that the registrations last through the
    // switch below; inside it they would end before the runner starts.
    std::unique_ptr<CEncoderRegistration> encoders;
    // The four other operations run without codecs being registered here.
    if (info.m_nOperation == Info::OpScanAndConvert || info.m_nOperation == Info::OpScanAndConvertToDicom) {
        decoders = std::make_unique<CDecoderRegistration>();
        encoders = std::make_unique<CEncoderRegistration>();
    }

    switch (info.m_nOperation) {
    case Info::OpScanAndCopy:
    case Info::OpScanCDAndCopy:
        return RunCopy(info);
    case Info::OpScanAndConvert:
        return RunExport(info);
    case Info::OpAnonymize:
        return RunAnonymize(info);
    case Info::OpImportToDatabase:
        return RunImportToDatabase(info);
    // OpScanAndConvertToDicom is the one operation left for the default, because the test at the
    // top has turned away everything IsBatchOperation does not list.
    default:
        return RunConvertToDicom(info);
    }
}
