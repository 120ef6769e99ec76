#pragma once

#include <functional>

// Start-up installs here every hook through which the lower layers reach
// the program's windows, dialogs and settings, and the application object's
// own hooks, in the order the start needs them. Called by InitInstance
// before anything else; a hook of the application object set before the
// start stays.
void InstallStartupEnvironment();

// The panes' part (the report cells, image links of reports, favourite tags,
// sending to a node, reloading after a patient edit); tests that build
// windows without a start install it alone.
void InstallPaneServices();

// Runs `then` on the UI thread at the first idle pass after the start's
// opening has settled; at once when there are no idle passes to wait for.
// Never once the application that asked has exited: the step belongs to its
// run (a later application in the same process has its own).
void WhenOpeningSettled(std::function<void()> then);
