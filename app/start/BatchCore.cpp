#include "app/start/BatchCore.h"

#include "anonymize/AnonymizeManager.h"
#include "anonymize/AnonymizeQuickSettings.h"
#include "database/QVDatabase.h"
#include "export/BaseExportManager.h"
#include "export/CopyToFolderManager.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/Worker.h"
#include "import/ImportObjectKinds.h"
#include "import/QVImportFactory.h"
#include "model/CollectionObject.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"

#include <QDir>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

using Info = CQVCommandLineInfo;

// Reads the input into a new container, under the run's progress dialog when
// it shows one. Holds the container alive with the first object the runners
// start from.
struct ImportedInput {
    std::shared_ptr<CCollectionObject> root;
    CCollectionObject* first = nullptr;
    bool cancelled = false;
    // Archives that asked for a password in a run that shows nothing.
    QStringList protectedArchives;
};

// What a run reports when its input was not read to the end.
int CancelledStatus(const Info& info, const BatchWindowLayer& window, const ImportedInput& input)
{
    if (!input.protectedArchives.isEmpty())
        batch::ReportFailure(info, window,
                             QStringLiteral("%1 asks for a password, which only a run with -showUI can ask for")
                                 .arg(input.protectedArchives.join(u", ")));
    return BatchFailed;
}

ImportedInput ImportInput(const Info& info, const BatchWindowLayer& window, const IImportObjectKinds& kinds,
                          bool showMessages)
{
    ImportedInput input;
    // The first header read needs the DICOM dictionary: its filling (from
    // the compiled table since main(), or from the user's own dictionary
    // files) is waited for here, on the thread that waits for the import
    // anyway, rather than in every pool thread at once.
    dcmDataDict.rdlock();
    dcmDataDict.rdunlock();
    // Without a dialog the import waits for its pool itself.
    std::unique_ptr<CWorker> worker =
        info.m_bShowUI && window.makeProgress ? window.makeProgress() : std::make_unique<CWorker>();
    CQVImportFactory factory(kinds);
    if (!showMessages)
        factory.SetMessageSink([](const QString&) {});
    // Nobody can type a password into a run that shows nothing: the archive
    // is refused (the import counts that as cancelled) and named afterwards.
    // Asked on the import's pool threads.
    auto asked = std::make_shared<std::pair<std::mutex, QStringList>>();
    if (!info.m_bShowUI)
        factory.SetPasswordPrompt([asked](const QString& archive) -> std::optional<QString> {
            std::lock_guard lock(asked->first);
            asked->second << archive;
            return std::nullopt;
        });
    input.root = factory.AddToDicomContainer(batch::InputPaths(info), false, nullptr, showMessages, worker.get(),
                                             nullptr, false, false);
    input.cancelled = factory.WasCancelled();
    {
        std::lock_guard lock(asked->first);
        input.protectedArchives = asked->second;
    }
    if (input.root)
        input.first = input.root->GetFirstObject();
    return input;
}

// The run's status from a runner's outcome; its message reaches the user.
int RunnerStatus(const Info& info, const BatchWindowLayer& window, const ExportResult& result)
{
    if (!info.m_bShowUI)
        batch::ReportFailure(info, window, result.message);
    if (!result.Succeeded() && result.message.isEmpty())
        batch::ReportFailure(info, window, QStringLiteral("Nothing was written to %1").arg(batch::OutputFolder(info)));
    return result.Succeeded() ? BatchSucceeded : BatchFailed;
}

// Copies, anonymized copies and database imports take each file as it is:
// their leaves hold the file alone (FileObjectKinds), so the program that
// runs them maps no decoding or drawing library.
int RunCopy(const Info& info, const BatchWindowLayer& window)
{
    if (info.m_nOperation == Info::OpScanCDAndCopy && info.m_inPaths.isEmpty()) {
        // No mounted disc: the same text as the interactive command.
        const QString text = ResourceText(IDS_NO_IMAGES_ON_CDDVD, QStringLiteral("No DICOM images found on CD/DVD"));
        if (info.m_bShowUI && window.showInformation)
            window.showInformation(text);
        else
            batch::ReportFailure(info, window, text);
        return BatchFailed;
    }
    return batch::ImportAndRun(info, window, FileObjectKinds(),
                               [&](const ContainerAndObject& nodes, const QString& out) {
                                   settings::CopyToFolder copy;
                                   copy.target = settings::TargetAll;
                                   copy.createSubFolder = false;
                                   copy.fileNamePrefix.clear();
                                   return RunCopyToFolder(nodes, out, copy, info.m_bShowUI);
                               });
}

int RunAnonymize(const Info& info, const BatchWindowLayer& window)
{
    settings::GetSettingsManager().Load();
    return batch::ImportAndRun(
        info, window, FileObjectKinds(),
        [&](const ContainerAndObject& nodes, const QString& out) {
            settings::Anonymize anonymize; // the section's defaults: the "Default" template, "_anon" at the end
            anonymize.target = settings::TargetAll;
            anonymize.createSubFolder = false;
            ExportResult result = RunAnonymizeExport(nodes, out, anonymize, AnonymizeQuickSettings{}, info.m_bShowUI);
            // Every file not written is named with its reason: those that
            // failed, and the DICOM files the import left out.
            QStringList skipped;
            if (const auto* container = dynamic_cast<const CDicomContainer*>(nodes.root))
                skipped = ListDicomFilesNotImported(batch::InputPaths(info), *container);
            if (info.m_bShowUI) {
                if (!skipped.isEmpty())
                    batch::ReportFailure(info, window,
                                         QStringLiteral("DICOM files not anonymized: %1\n%2")
                                             .arg(skipped.size())
                                             .arg(skipped.join(QLatin1Char('\n'))));
                return result;
            }
            // One line for each file not written: its name and reason. The
            // run's own message (a count and the last reason again) only
            // when some failure has no file to name. A file read in part
            // (cut short, a damaged tail) is named with what the reading
            // said of it: the copy holds only that part.
            const bool everyFailureNamed = !result.failures.isEmpty() && result.failures.size() >= result.failed;
            QStringList lines;
            if (const auto* container = dynamic_cast<const CDicomContainer*>(nodes.root))
                lines << ListDicomFilesReadInPart(*container);
            if (!result.message.isEmpty() && !everyFailureNamed)
                lines << result.message;
            lines << result.failures << skipped;
            result.message = lines.join(QLatin1Char('\n'));
            return result;
        },
        // The run's log names no file by itself: each DICOM file it read
        // nothing from is named with the reason, here as when some were read.
        [&info] { return ListDicomFilesNotImported(batch::InputPaths(info), *MakeTemporaryContainer(nullptr)); });
}

int RunImportToDatabase(const Info& info, const BatchWindowLayer& window)
{
    settings::GetSettingsManager().Load();
    if (const std::optional<int> status = batch::RefuseWrongArguments(info, window))
        return *status;
    const ImportedInput input = ImportInput(info, window, FileObjectKinds(), false);
    if (input.cancelled)
        return CancelledStatus(info, window, input);
    auto container = std::dynamic_pointer_cast<CDicomContainer>(input.root);
    if (!container) {
        batch::ReportFailure(info, window,
                             QStringLiteral("No DICOM images found in %1").arg(batch::InputPaths(info).join(u", ")));
        return BatchFailed;
    }
    QString path = info.ResolvePath(info.m_strDatabase);
    if (path.isEmpty() && window.defaultDatabasePath)
        path = window.defaultDatabasePath();
    CQVDatabase database(path);
    if (!database.InitDatabase()) {
        // Another program's file or a damaged one is refused untouched.
        batch::ReportFailure(info, window, database.LastOpenFailure().Message(path));
        return BatchFailed;
    }
    // The files of a ZIP archive lie in a temporary folder that goes when the
    // run ends: links to them would leave studies without files, so they are
    // copied, as the interactive import of ZIP files always does.
    const QStringList inputs = batch::InputPaths(info);
    const bool copy = info.m_bCopyFiles ||
                      std::any_of(inputs.begin(), inputs.end(), [](const QString& path) { return IsZipFile(path); });
    const int failedStudies = database.AddContainer(*container, copy);
    if (failedStudies > 0) {
        const CQVDatabase::CopyFailures copies = database.TakeCopyFailures();
        const QString reason = copies.files > 0
                                   ? QStringLiteral(" (%1 files not copied: %2)").arg(copies.files).arg(copies.reason)
                                   : QString();
        batch::ReportFailure(
            info, window,
            QStringLiteral("%1 studies could not be imported into %2%3").arg(failedStudies).arg(path, reason));
        return BatchFailed;
    }
    return BatchSucceeded;
}

// The operations carried out from the command line without a window.
bool IsBatchOperation(Info::Operation operation)
{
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

namespace batch {

QStringList InputPaths(const Info& info)
{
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

bool ReadsFiles(const Info& info)
{
    return WrongArguments(info).isEmpty();
}

QString WrongArguments(const Info& info)
{
    // An import into a database has no output folder.
    const bool import = info.m_nOperation == Info::OpImportToDatabase;
    const QStringList inputs = InputPaths(info);
    if (import && inputs.isEmpty())
        return QStringLiteral("Wrong input folder");
    if (inputs.isEmpty() || (!import && info.m_strOut.isEmpty()))
        return QStringLiteral("Wrong input folder or output folder");
    if (info.m_nOperation == Info::OpScanAndConvert && !info.IsKnownFormat())
        return QStringLiteral("Unknown format \"%1\": the formats are %2")
            .arg(info.m_strFormat, CQVCommandLineInfo::FormatWords());
    // A missing input would otherwise read as an input without DICOM files,
    // and a missing output parent as a failed write.
    QStringList missing;
    for (const QString& path : inputs) {
        if (!QFileInfo::exists(path))
            missing << QStringLiteral("The input folder or file %1 does not exist").arg(path);
    }
    if (!missing.isEmpty())
        return missing.join(QLatin1Char('\n'));
    if (import)
        return {};
    const QString output = QDir::cleanPath(OutputFolder(info));
    if (QFileInfo::exists(output))
        return {};
    const QString parent = QFileInfo(output).absolutePath();
    if (!FolderExists(parent))
        return QStringLiteral("The output folder %1 cannot be made: %2 %3")
            .arg(output, parent,
                 QFileInfo::exists(parent) ? QStringLiteral("is not a folder") : QStringLiteral("does not exist"));
    return {};
}

std::optional<int> RefuseWrongArguments(const Info& info, const BatchWindowLayer& window)
{
    const QString wrong = WrongArguments(info);
    if (wrong.isEmpty())
        return std::nullopt;
    ReportFailure(info, window, wrong);
    return BatchWrongArguments;
}

void ReportFailure(const Info& info, const BatchWindowLayer& window, const QString& message)
{
    if (message.isEmpty())
        return;
    if (info.m_bShowUI && window.showError)
        window.showError(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int ImportAndRun(const Info& info, const BatchWindowLayer& window, const IImportObjectKinds& kinds,
                 const std::function<ExportResult(const ContainerAndObject&, const QString&)>& runner,
                 const std::function<QStringList()>& unread)
{
    if (const std::optional<int> status = RefuseWrongArguments(info, window))
        return *status;
    const ImportedInput input = ImportInput(info, window, kinds, info.m_bShowUI);
    if (input.cancelled)
        return CancelledStatus(info, window, input);
    if (!input.first) {
        if (!info.m_bShowUI) {
            QStringList lines{QStringLiteral("No DICOM images found in %1").arg(InputPaths(info).join(u", "))};
            if (unread)
                lines << unread();
            ReportFailure(info, window, lines.join(QLatin1Char('\n')));
        }
        return BatchFailed;
    }
    return RunnerStatus(info, window, runner(GetContainerAndObject(input.first), OutputFolder(info)));
}

} // namespace batch

bool IsBatchRun(const CQVCommandLineInfo& info)
{
    // A link in a web page or a mail can carry these requests: none of them
    // runs from a URL, and the window opens as for any other URL.
    return IsBatchOperation(info.m_nOperation) && !info.m_bFromUrl;
}

bool RunsWithoutWindow(const CQVCommandLineInfo& info)
{
    return IsBatchRun(info) && !info.m_bShowUI;
}

bool RunsWithoutViewer(const CQVCommandLineInfo& info)
{
    if (!RunsWithoutWindow(info))
        return false;
    switch (info.m_nOperation) {
    case Info::OpScanAndCopy:
    case Info::OpScanCDAndCopy:
    case Info::OpAnonymize:
        return true;
    case Info::OpImportToDatabase:
        // The default database is the one the viewer keeps in its profile.
        return !info.m_strDatabase.isEmpty();
    default:
        return false;
    }
}

std::optional<int> RunBatchWithoutPictures(const CQVCommandLineInfo& info, const BatchWindowLayer& window)
{
    switch (info.m_nOperation) {
    case Info::OpScanAndCopy:
    case Info::OpScanCDAndCopy:
        return RunCopy(info, window);
    case Info::OpAnonymize:
        return RunAnonymize(info, window);
    case Info::OpImportToDatabase:
        return RunImportToDatabase(info, window);
    default:
        return std::nullopt;
    }
}
