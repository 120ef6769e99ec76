#pragma once
// The start of an unattended run that draws no picture (copy, anonymize,
// import into a named database) without a display: a core application
// object, the settings and the run, and nothing of the viewer. The program's
// main() tries it first; the viewer, a loadable module, takes every other
// start.
#include <optional>

// The hooks by which the lower layers read settings they do not own; every
// start installs them (the viewer with the rest of its environment).
void InstallSettingsReaders();

// Runs the command line when it asks for such a run (see RunsWithoutViewer)
// and answers the process's exit status; empty for any other command line,
// before anything was started.
std::optional<int> RunWithoutViewer(int argc, char** argv);
