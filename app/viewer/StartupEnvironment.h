#pragma once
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
