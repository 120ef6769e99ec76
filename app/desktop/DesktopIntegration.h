#pragma once
// How the desktop learns of the program: the desktop entries that offer it
// for DICOM files, archives, pictures, folders and "quorvantis://" links, and
// the MIME package that names ".dcm30" and ".dmz" files. An installed program
// has them system-wide (CMake's install rules); at every start the per-user
// copies under $XDG_DATA_HOME are brought up to date, unless a system-wide
// entry already starts this very executable. No print verb is offered.

#include "app/desktop/DesktopEntries.h"

#include <QString>

#include <functional>

namespace desktop {

// What one start changed under $XDG_DATA_HOME.
struct RegistrationResult {
    int entriesWritten = 0;
    bool mimePackageWritten = false;
};

// Writes what differs (atomically) and refreshes the desktop's caches when
// anything was written. Runs off the UI thread: it writes files and starts
// update-mime-database and update-desktop-database (argument lists).
RegistrationResult RegisterShellIntegration(const QString& executable);

// The default-viewer question at start: when ".dcm" or ".dcm30" does not open
// with the program and the question is switched on, `ask` answers 1 (make it
// the default), 2 (never ask again) or 1100 (not now). The desktop is queried
// on a background thread after `waitFor`, and the question asked on the UI
// thread.
void AskDefaultViewer(std::function<void()> waitFor, std::function<int()> ask);
// The answer's effect, on the UI thread.
void ApplyDefaultViewerAnswer(int answer);

} // namespace desktop
