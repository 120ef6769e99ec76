#pragma once
// Time stamps of the steps of a start-up, for measuring it: with the logging
// rule "qv.startup.info=true" (QT_LOGGING_RULES) each step writes one line
//   qv.startup: <ms> <step>
// to standard error, <ms> being the monotonic clock (CLOCK_MONOTONIC) in
// milliseconds, the clock a launcher reads when it starts the process. Off,
// a step costs one flag test.

// One step, every time it is reached.
void TraceStartupStep(const char* step);
// A step written the first time it is reached in this process only.
void TraceStartupStepOnce(const char* step);

// The first picture of an opening is on the screen: a view says so each time
// it paints one. The first time, the step "first image painted" is written
// and an idle pass asked for: start-up work that would compete with that
// picture for the processor waits for it.
void NoteFirstPicturePainted();
bool FirstPicturePainted();
