#pragma once
// Received files waiting to be filed into the local database ("Auto-add to
// local database"). A file is listed before its sender hears Success and
// struck off once its import has been committed, so a crash or a kill between
// the answer and the import loses nothing: the next start takes over whatever
// is still listed and imports it.
//
// The list is a text file in the per-user data folder, one line per event
// ("+" listed, "-" filed, then the path percent-encoded), appended with one
// write each (a kill leaves at most an unfinished last line, which is
// ignored) and emptied whenever nothing is waiting. Any thread.

#include <QString>
#include <QStringList>

// "<per-user data folder>/received-unfiled.list"
QString ReceivedJournalPath();

// Lists received files for filing; false when the list could not be written (logged).
bool ListUnfiledReceivedFiles(const QStringList& paths);
// Strikes files off the list once their import was committed.
void MarkReceivedFilesFiled(const QStringList& paths);
// Start-up: the files still listed that exist, each once, in the order they were listed. The list then holds
// exactly these (rewritten aside and renamed into place), and they stay listed until marked filed.
QStringList TakeOverUnfiledReceivedFiles();
// Forgets what this process knows of the list (tests that change the data folder).
void ResetReceivedJournalForTests();
