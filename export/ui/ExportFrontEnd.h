#pragma once
// The window layer's side of the export core: the modal progress dialog over
// the active window, the "Error" box and the desktop's file manager. The
// program adds the active image view's hook and installs the whole with
// SetExportEnvironment at start-up.
#include "export/ExportEnvironment.h"

ExportEnvironment MakeDesktopExportEnvironment();
