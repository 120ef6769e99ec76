#pragma once
// DCMTK fills its data dictionary on first use. From the compiled table
// (objects/DataDictionaryInstall.h) that takes a few milliseconds; from the
// files a user's DCMDICTPATH names it takes longer, and without a head start
// the first file a user opens waits for it.

#include <thread>

// Fills the dictionary on a thread of its own; the thread ends when it is
// filled. Installs the compiled table first when the process still runs
// alone (InstallDataDictionary()); answers no thread when this program's
// table fills it already. A reader that comes first waits on the
// dictionary's own lock, so the dictionary is never filled twice.
std::jthread PreloadDataDictionary();

// DCMTK's process-wide reading options as the viewer runs with them, set once
// before any file is read: parse errors are tolerated (damaged files show as
// far as they are readable), and elements of VR UN take the dictionary's VR
// when their tag is known. Code that must not tolerate damage (files received
// from the network) checks on its own instead of switching these off. Installs
// the compiled table first when the process still runs alone.
void ConfigureDicomReading();
