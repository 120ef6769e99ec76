#pragma once
// The unattended runs that draw no picture: copy, anonymize and import into a
// local database. They need nothing of the window layer, so the program's
// start runs them itself, before (and without) loading the viewer; the runs
// that draw pictures and the window layer's dialogs are in BatchRuns.cpp.
#include "app/start/QVCommandLineInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CCollectionObject;
class CWorker;
class IImportObjectKinds;
struct ContainerAndObject;
struct ExportResult;

// Exit statuses of a run.
enum BatchExitStatus : int {
    BatchSucceeded = 0,
    BatchFailed = 1,        // nothing readable, a runner or database that failed, cancelled
    BatchWrongArguments = 2 // input or output missing, a format word the run does not write
};

// True when the command line asks for an unattended run (not from a URL,
// which never runs one).
bool IsBatchRun(const CQVCommandLineInfo& info);

// True when the command line asks for a run that shows nothing at all (no
// "showUI", not from a URL): such a start needs no display.
bool RunsWithoutWindow(const CQVCommandLineInfo& info);

// True when the command line asks for one of the runs of this file without
// showing anything, and everything it needs is on the command line (an
// import names its database): the start can run it without the viewer.
bool RunsWithoutViewer(const CQVCommandLineInfo& info);

// What a run with "showUI" borrows from the window layer. Empty members mean
// "no window": failures go to standard error and the input is read by a
// worker that waits without a dialog.
struct BatchWindowLayer {
    std::function<void(const QString& text)> showError;
    // The notice with its "&Close" button (no disc to copy from).
    std::function<void(const QString& text)> showInformation;
    // The modal progress dialog the input is read under.
    std::function<std::unique_ptr<CWorker>()> makeProgress;
    // The local database an import without "-database" goes into.
    std::function<QString()> defaultDatabasePath;
};

// Copy, anonymize or import as the command line asks; empty for any other
// operation. Installs no codec and no export environment: the caller does.
std::optional<int> RunBatchWithoutPictures(const CQVCommandLineInfo& info, const BatchWindowLayer& window);

// Pieces the picture runs share with the runs above.
namespace batch {

// The input paths: "-in" may join several with "|" (split here only, at the
// command line's edge; the import itself never splits a path).
QStringList InputPaths(const CQVCommandLineInfo& info);
QString OutputFolder(const CQVCommandLineInfo& info);
// Whether the run's arguments let it go on to read files (WrongArguments
// finds nothing).
bool ReadsFiles(const CQVCommandLineInfo& info);
// A run's failure: the window layer's box with "showUI", else one line on
// standard error (a run without a display has nobody to click a box away).
void ReportFailure(const CQVCommandLineInfo& info, const BatchWindowLayer& window, const QString& message);
// What keeps the run from starting, as one message: an input or output not
// named, an input path that is not there, an output folder whose parent
// folder is not there (the run makes only the output folder itself), a
// format word the run does not know. Empty when the run may start.
QString WrongArguments(const CQVCommandLineInfo& info);
// WrongArguments reported, with the exit status BatchWrongArguments; nothing
// when the run may start.
std::optional<int> RefuseWrongArguments(const CQVCommandLineInfo& info, const BatchWindowLayer& window);
// Import the input with leaves of `kinds`, then hand the container to
// `runner` (an ExportResult of nodes and output folder); the run's exit status.
// When nothing was imported, `unread` (when given) names the DICOM files of
// the input that were not read, each with its reason, after the run's word.
int ImportAndRun(const CQVCommandLineInfo& info, const BatchWindowLayer& window, const IImportObjectKinds& kinds,
                 const std::function<ExportResult(const ContainerAndObject&, const QString&)>& runner,
                 const std::function<QStringList()>& unread = {});

} // namespace batch
