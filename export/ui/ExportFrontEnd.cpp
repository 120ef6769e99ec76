/*
 * Fills an export environment with desktop callbacks that act only when they are invoked, so
 * building it opens no window.
 */
#include "export/ui/ExportFrontEnd.h"

#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVProgressDlg.h"
#include "platform/DesktopShell.h"

ExportEnvironment MakeDesktopExportEnvironment()
{
    ExportEnvironment environment;
    // The active window is looked up each time a dialog is made, not when the environment is
    // built.
    environment.makeProgressDialog = [] {
        return std::make_unique<CQVProgressDlg>(true, ActiveFrameWindow(), IDD_PROGRESS);
    };
    environment.showError = [](const QString& text) { ShowErrorMessage(text); };
    environment.showErrorWithDetails = [](const QString& text, const QString& details) {
        ShowErrorMessage(text, details);
    };
    environment.showFileInFolder = [](const QString& file) { DesktopShell::ShowItemInFolder(file); };
    environment.openFolder = [](const QString& folder) { DesktopShell::OpenLocalPath(folder); };
    return environment;
}
