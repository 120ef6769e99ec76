#pragma once
// How long an exit or a window's close waits for the background work it asked
// to stop.
#include <chrono>

// Each task looks at its stop request between files or studies, which takes
// well under a second; one still running then (a parse of one damaged file of
// a gigabyte takes minutes) would hold the exit or the close for its whole
// parse, and is left to end on its own.
inline constexpr std::chrono::milliseconds kStoppedTaskWait{5000};
