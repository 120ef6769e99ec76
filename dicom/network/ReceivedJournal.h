#pragma once
// Received files waiting to be filed into the local database ("Auto-add to
// local database"), and received files to delete when the program ends
// ("Delete received files after closing"). A file is listed before its sender
// hears Success and struck off once the database holds it (or it is not to be
// filed), so a crash or a kill between the answer and the import loses
// nothing: the next start takes over whatever is still listed and imports it.
// A file recorded for deletion at exit stays recorded until an exit judged
// it, so a process that is killed leaves it to the next one's exit, which
// judges it on the same terms.
//
// The list is a text file in the per-user data folder that every process of
// the user shares (two windows started alone, a command-line import, each with
// settings of its own): one line per event ("+" listed, "-" struck off, "x"
// struck off and to delete at exit, "!" struck off and to delete at exit only
// while the database holds its data, "k" a database links the file itself),
// then the path percent-encoded, the name of the process that wrote it and,
// for "k", the database percent-encoded, "#" and the identity of the database's
// file (device, inode, birth time: a mark follows the file through a rename;
// a mark without one, of an earlier version, names its database by path
// alone). Each line is appended with one write (a kill leaves at most an
// unfinished last line, which is ignored). A process rewrites only its own
// lines (when nothing of its own waits, at its start and at its exit); a start
// takes over the lines of processes that no longer run, never those of one
// that does, and a process's exit judges only its own records. "k" lines are
// facts about the files, kept by every rewrite while their file is there: a
// file a row of any database names is never deleted at an exit, whichever
// database is current then, and one whose database is no longer at its path
// (moved away, it may name the file still) is kept for good. Repeated marks
// are folded, and a mark that tells nothing any more goes (its file gone, or
// its database gone while nothing records the file), so the list stays as
// small as what waits. A file listed for filing after it was recorded for
// deletion goes only on the stricter terms: once the database holds its data.
// Only a regular file of bounded size is read or written, never through a
// link: anything else at the list's name (a FIFO, a link, a folder, a file too
// large for a list) is left as it is, this process lists nothing (logged) and
// the next start looks again. Any thread.

#include "foundation/TestGate.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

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
// Strikes files off the list and records them for deletion when the program ends; with `whenHeld` (files filed
// into the database) only while the database then holds their data. A file recorded both ways is deleted only on
// the stricter terms.
void MarkReceivedFilesForDeletionAtExit(const QStringList& paths, bool whenHeld = false);
// A link import into the database file `database` names these files where they lie: received files among them
// are kept at every exit while a row of that database names them, wherever that database file is by then. A
// received file is one the shared list records (listed for filing or for deletion at exit, by whichever process,
// whatever storage folder its settings named) or one in this process's storage folders, found by the file a path
// reaches: through a symbolic link (to the file or to a folder on its way) by the path it leads to, as a hard
// link by device and inode; the mark names the received file as the list does. Any other file is passed over, and
// a file this process marked for that database file already is not marked again. Written before the import
// commits, so a kill never leaves a row without its mark. False (logged) when the list could not be written, or
// could not be read while a path might reach a received file: the import then cannot keep what it links.
bool MarkReceivedFilesKept(const QStringList& paths, const QString& database);
// How many listed files wait for the database in this process.
int UnfiledReceivedFileCount();

struct TakenOverReceivedFiles {
    QStringList unfiled;  // still listed: to be filed
    QStringList toDelete; // recorded for deletion at exit by a process that never got there
    QStringList whenHeld; // of those, the ones to delete only while the database holds their data
};
// Start-up, on any thread: the lines of processes that no longer run (killed, or ended with files undecided) are
// read off the journal's lock and merged with what this process listed meanwhile; the lines of processes that
// still run stay theirs. Trusts a line only when it names a received file in one of `storageFolders`
// (IsReceivedFileIn): any other line is dropped and its file left alone. Answers the files still listed, each
// once, in the order they were listed (not those this process already lists), and, when `keepDeletions`, those
// recorded for deletion at exit (otherwise they are forgotten and stay), which this process's exit judges on the
// terms they were recorded with. The list then holds the other running processes' lines, the marks of kept files
// that still exist, and exactly what this process has waiting and recorded (rewritten aside and renamed into
// place). Every pass is linear in the list's lines, and the journal's lock (which receiving and the exit take) is
// held only for the merge. Once `stop` is asked (an exit began) it ends soon and answers nothing, the list left as
// it stands for the next start.
TakenOverReceivedFiles TakeOverReceivedFiles(const QStringList& storageFolders, bool keepDeletions,
                                             const std::stop_token& stop = {});
// Passed by TakeOverReceivedFiles before it reads the list.
CTestGate& ReceivedListTakeOverGate();
// Forgets every file recorded for deletion at exit.
void ForgetReceivedFilesDeletedAtExit();
// Forgets the records of these files (deleted, or kept for good).
void ForgetReceivedFilesDeletedAtExit(const QStringList& decided);

struct ReceivedFileToDelete {
    QString path;
    bool whenHeld = false; // only while the database holds its data
};
// The files recorded for deletion at exit, in the order they were recorded.
std::vector<ReceivedFileToDelete> ReceivedFilesToDeleteAtExit();

// What a database says, at the exit, of a received file the exit would delete.
enum class ReceivedFileInDatabase {
    NotNamed, // no row names the file itself (and, when asked, the storage folder holds none of its data)
    Named,    // a row names the file itself: deleted, it would name nothing
    Held,     // asked: no row names the file itself, and the storage folder holds its data under a name a row gives
    Unknown,  // the database could not be read now (busy, gone, not a database)
};
// Judges the received file `path` by the rows of the database file `database`; `askHeld` when the exit also needs
// to know whether that database's storage folder holds its data (only asked of the current database).
using ReceivedFileJudge =
    std::function<ReceivedFileInDatabase(const QString& path, const QString& database, bool askHeld)>;

struct ReceivedFilesAtExit {
    int deleted = 0;
    int kept = 0;      // no longer to be deleted: they stay as plain received files
    int undecided = 0; // still recorded, for the next exit
    // The list could not be read (or was left unused at the start): the databases that link the files are not
    // known, and none was deleted.
    bool listUnusable = false;
    // Whether the work, the list read and rewritten included, ended by the deadline it was given.
    bool endedInTime = true;
};
// The exit. With "delete received files after closing" off at the exit nothing is deleted and every record goes.
// Otherwise each recorded file is judged now, whatever auto-add was when it arrived, by the current database
// (`currentDatabase`, empty for none) and by every database a link import marked it for, in any process: one a row
// of any of them names stays, and so does one recorded `whenHeld` that the current storage folder does not hold,
// and one a link import marked for a database file that is no longer at its path (nothing there, another file, or,
// for a mark of an earlier version, a database that does not name it); their records go. The others are deleted.
// A file a database could not judge (busy, unreadable), one marked by a link import of a process that still runs
// (its rows may not be committed yet) or of this one that its database does not name, one not reached in time, or
// one that could not be deleted stays recorded for the next exit. Of the marks a file's judging looked at (it
// stops at the first that keeps the file), one whose database no longer names the file and whose process has ended
// goes, and so does one whose database file is no longer at its path; of those whose database names it, one line
// stays. The others wait for the next start, which drops those that tell nothing. The judging leaves the list's
// rewrite time before `deadline`: it stops earlier, by at least three times what reading the list took, and what it
// did not reach stays recorded. While the list cannot be read (or the start left it unused) no file is deleted:
// what link imports marked is not known.
ReceivedFilesAtExit WorkOffReceivedFilesAtExit(bool deleteAfterClosing, const QString& currentDatabase,
                                               const ReceivedFileJudge& judge,
                                               std::chrono::steady_clock::time_point deadline);
// Forgets what this process knows of the list, as if it had been killed: its lines are from then on those of an
// ended process (tests that simulate a kill, or change the data folder).
void ResetReceivedJournalForTests();
