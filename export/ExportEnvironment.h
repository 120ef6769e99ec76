#pragma once
// What the export core needs from the layers above it: the window layer's
// progress dialog, error box and file manager, and the state of the active
// image view. The program installs the hooks at start-up; an empty hook
// means "no window": the pool runs without a dialog, nothing is shown and
// there is no active view (batch runs, tests).
#include "graphics/GeometryTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CWorker;

// The active image view as the exporters reproduce it.
struct ExportViewState {
    int clientWidth = 0; // pixels
    int clientHeight = 0;
    float zoom = 1.0f;
    FloatPoint pan; // target pixels
    int currentFrame = 0;
    int colorMap = 0; // colour-map kind, 0 none
};

struct ExportEnvironment {
    // The modal progress dialog of an interactive export: a worker whose Run
    // shows the dialog until its pool has run every task or the user
    // cancelled (which sets the pool's stop flag).
    std::function<std::unique_ptr<CWorker>()> makeProgressDialog;
    // The "Error" box with its "&Close" button.
    std::function<void(const QString& text)> showError;
    // The same box with details (one line each) below the text.
    std::function<void(const QString& text, const QString& details)> showErrorWithDetails;
    // The file manager with the file selected in its folder.
    std::function<void(const QString& file)> showFileInFolder;
    // The folder in the file manager.
    std::function<void(const QString& folder)> openFolder;
    // The active image view, or nothing; asked on the thread that runs the export.
    std::function<std::optional<ExportViewState>()> activeView;
};

void SetExportEnvironment(ExportEnvironment environment);
// A copy of the installed hooks (safe from any thread).
ExportEnvironment GetExportEnvironment();

// The worker an export runs its tasks on: the progress dialog when the run is
// interactive and one is installed, else a worker whose Run waits without a
// window until the tasks are done.
std::unique_ptr<CWorker> MakeExportWorker(bool interactive);
// The active view's state, when a view is installed and answers one.
std::optional<ExportViewState> ActiveExportView();
