#pragma once
// What a crash leaves behind: a short text report (signal, faulting address,
// version, the stack as addresses and symbol names) in
// $XDG_DATA_HOME/Quorvantis/CrashReports/Quorvantis Viewer_<version>/, a
// folder only the user can enter, one new file (mode 0600) per crash. No
// memory, dataset or patient data is written, and nothing is sent anywhere.
// After the report the signal's default action ends the process.

#include <QString>

namespace crash {

// The folder the reports of this version go to.
QString ReportFolder();

// Creates the folder and installs the handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT on an alternate stack; false when the folder cannot be
// made private (the program then runs without reports).
bool InstallCrashReporter();
// Restores the handlers found at installation.
void UninstallCrashReporter();

} // namespace crash
