#pragma once
// Unattended runs of one start: copy, export, anonymize, import into a local
// database or convert pictures into DICOM files, then end without a window.
#include <optional>

class CQVCommandLineInfo;

// Exit statuses of a run.
enum BatchExitStatus : int {
    BatchSucceeded = 0,
    BatchFailed = 1,        // nothing readable, a runner or database that failed, cancelled
    BatchWrongArguments = 2 // input or output missing
};

// Carries out the run the command line asks for. Empty when the command line
// is no batch run (or one that came as a URL, which never runs): start-up
// then goes on. Otherwise the process's exit status; without "showUI" every
// failure is written to standard error.
std::optional<int> RunBatchCommand(const CQVCommandLineInfo& info);

// True when the command line asks for a run that shows nothing at all (no
// "showUI", not from a URL): such a start needs no display.
bool RunsWithoutWindow(const CQVCommandLineInfo& info);

// Called before the application object is made: for a run that shows nothing
// Qt starts on its offscreen platform, so a cron job or a remote shell without
// a display works and no window system is contacted. A "-platform" given on
// the command line is left to Qt. Other starts are not changed.
void ChooseHeadlessPlatform(int argc, char** argv);
