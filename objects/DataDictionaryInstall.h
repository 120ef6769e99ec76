#pragma once
// DCMTK fills its data dictionary on first use by parsing its dictionary
// files, 13-25 ms in every process. This fills it instead from a table
// compiled into the program: the same entries, in a few milliseconds that
// are mostly the page faults of their memory.

#include <thread>

// Creates DCMTK's process-wide dictionary and fills it from the compiled
// table, unless the user's DCMDICTPATH names dictionaries of their own (DCMTK
// then loads those on first use, as it always does).
//
// Call it early in main(): creating the dictionary without its files takes a
// moment's change of the environment, which is only safe while the process
// has one thread. Once a second thread has been started this does nothing,
// and DCMTK loads its files on first use as it would without it. Calls after
// the first do nothing; a dictionary some code has already created is left
// as it is.
//
// The entries are added on the thread this answers, which holds the
// dictionary's write lock from before this returns until they are all in: a
// reader waits for them on the lock, never sees the dictionary part-filled.
// Dropping the thread waits for it; it must end before the process exits.
// Answers an empty thread when there was nothing to fill.
//
// The entries point into the table of the image that installs it, which must
// stay mapped as long as DCMTK holds them: the program or the test main, not
// a module that may be closed.
std::jthread InstallDataDictionary();

// Whether InstallDataDictionary filled the dictionary, or is filling it, from
// the table.
bool DataDictionaryFromTable();
