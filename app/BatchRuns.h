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
