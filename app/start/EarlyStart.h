#pragma once
// What the program's main() decides before it loads the viewer module: with
// Qt Core, the settings and the system only.

// The first argument that starts the crash-report sender instead of the
// viewer, and the switch that resets the settings first.
inline constexpr char kCrashReportSwitch[] = "-crash";
inline constexpr char kFactoryResetSwitch[] = "--factory-reset";

// Whether this start shows the splash before the viewer module is loaded:
// a start of the viewer (no unattended run, no crash-report sender, no
// factory reset, whose question comes before the splash), the splash on in
// the settings, and, with one instance per display, no running instance to
// hand the arguments to (such a start shows no window of its own). The
// viewer's start-up still makes its own checks in their order and adopts
// the window shown.
bool ShowsSplashEarly(int argc, char** argv);
