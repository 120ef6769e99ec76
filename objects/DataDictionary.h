#pragma once
// DCMTK fills its data dictionary on first use, which takes 15-20 ms: without
// a head start the first file a user opens waits for it.

#include <thread>

// Fills the dictionary on a thread of its own; the thread ends when it is
// filled. A reader that comes first waits on the dictionary's own lock, so
// the dictionary is never filled twice.
std::jthread PreloadDataDictionary();
