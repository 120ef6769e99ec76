#pragma once
// Received files waiting to be filed into the local database ("Auto-add to
// local database"), and received files to delete when the program ends
// ("Delete received files after closing"). A file is listed before its sender
// hears Success and struck off once the database holds it (or it is not to be
// filed), so a crash or a kill between the answer and the import loses
// nothing: the next start takes over whatever is still listed and imports it.
// A file recorded for deletion at exit stays recorded until an exit deleted
// it, so a process that is killed leaves it to the next one's exit.
//
// The list is a text file in the per-user data folder, one line per event
// ("+" listed, "-" struck off, "!" struck off and to delete at exit, then the
// path percent-encoded), appended with one write each (a kill leaves at most
// an unfinished last line, which is ignored) and emptied whenever nothing
// waits and nothing is to be deleted. Only a regular file of bounded size is
// read or written, never through a link: anything else at the list's name (a
// FIFO, a link, a folder, a file too large for a list) is left as it is, this
// process lists nothing (logged) and the next start looks again. Any thread.

#include <QString>
#include <QStringList>

#include <cstdint>

// The list holds one line of about a hundred bytes (a storage folder's path and a received instance's name) for
// each received file that waits for the database or for the exit, and one more when it is filed; it is emptied
// whenever nothing waits. A receive of 100,000 instances, all waiting and all filed, writes some 30 MB. A list past
// this bound is no list this program wrote, and reading it (a link to a device, a file that grows without end)
// could hold the start for good; a write that would take the list past it is not made.
inline constexpr std::int64_t kMaxReceivedListBytes = std::int64_t(64) << 20;

// "<per-user data folder>/received-unfiled.list"
QString ReceivedJournalPath();

// Lists received files for filing; false when the list could not be written (logged).
bool ListUnfiledReceivedFiles(const QStringList& paths);
// Strikes files off the list: the database holds them, or they are not to be filed.
void MarkReceivedFilesFiled(const QStringList& paths);
// Strikes files off the list and records them for deletion when the program ends.
void MarkReceivedFilesForDeletionAtExit(const QStringList& paths);
// How many listed files wait for the database in this process.
int UnfiledReceivedFileCount();

struct TakenOverReceivedFiles {
    QStringList unfiled;  // still listed: to be filed
    QStringList toDelete; // recorded for deletion at exit by a process that never got there
};
// Start-up. Trusts a line only when it names a received file in one of `storageFolders` (IsReceivedFileIn): any
// other line is dropped and its file left alone. Answers the files still listed, each once, in the order they
// were listed, and, when `keepDeletions`, those recorded for deletion at exit (otherwise they are forgotten and
// stay). The list then holds exactly these (rewritten aside and renamed into place).
TakenOverReceivedFiles TakeOverReceivedFiles(const QStringList& storageFolders, bool keepDeletions);
// The exit's deletions are done: forgets the files recorded for them.
void ForgetReceivedFilesDeletedAtExit();
// Forgets what this process knows of the list (tests that change the data folder).
void ResetReceivedJournalForTests();
