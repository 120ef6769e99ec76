#pragma once
// Unattended runs of one start: copy, export, anonymize, import into a local
// database or convert pictures into DICOM files, then end without a window.
// The runs that draw no picture are in BatchCore.h.
#include "app/start/BatchCore.h"

#include <optional>

class CQVCommandLineInfo;

// Carries out the run the command line asks for. Empty when the command line
// is no batch run (or one that came as a URL, which never runs): start-up
// then goes on. Otherwise the process's exit status; without "showUI" every
// failure is written to standard error.
std::optional<int> RunBatchCommand(const CQVCommandLineInfo& info);

// Called before the application object is made: for a run that shows nothing
// Qt starts on its offscreen platform, so a cron job or a remote shell without
// a display works and no window system is contacted. A "-platform" given on
// the command line is left to Qt. Other starts are not changed.
void ChooseHeadlessPlatform(int argc, char** argv);
