#pragma once
// Questions to the file system and changes to it: existence and kind, size,
// the read-only state, folder creation and deletion, the program's folders,
// unique and free names. Nothing here reports or throws: every function
// answers false, -1, empty text or its last candidate.
//
// "Read-only" means that the owner has no write permission (S_IWUSR clear).
// Deleting a tree never follows a symbolic link: a link inside the tree is
// removed as a link, its target is left alone.
// Unique and free names are created on the disk (O_EXCL / mkdir) before they
// are returned, so two threads or processes never receive the same name; the
// caller owns the empty file or folder it is given.

#include "foundation/PathUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

bool IsFile(const QString& path);       // a plain file (links followed); not a pipe or device
bool FolderExists(const QString& path); // exists and is a folder (links followed)
bool PathExists(const QString& path);   // anything at that name, a dangling link too
// Size in bytes of a plain file; -1 for anything else or a path that cannot
// be read.
std::int64_t GetFileSize64(const QString& path);
// Gives the owner write permission back when it was missing. True only when
// the file was read-only and the change succeeded.
bool ClearReadOnly(const QString& path);

// One folder, no parents (mode 0777 less the umask).
bool CreateFolder(const QString& path);
// The folder and every missing parent. `created` tells whether the last
// folder was made by this call (false when it existed already).
bool CreateFolderTree(const QString& path, bool& created);
bool CreateFolderTree(const QString& path);
// One empty folder.
bool RemoveFolder(const QString& path);
// DeleteFolderContent, then the folder itself.
bool DeleteFolder(const QString& path, bool force);
// Deletes everything inside the folder; the folder stays. A read-only file
// stops the walk (false) unless `force`, which makes it writable first. The
// walk stops at the first entry that cannot be deleted. A link to a folder is
// removed as a link, never descended into; a `path` that is itself a link is
// refused.
bool DeleteFolderContent(const QString& path, bool force);
// False for a missing folder; true when it holds no entry at all (hidden
// entries count).
bool IsFolderEmpty(const QString& path);
// Creates and deletes a file in the folder.
bool IsFolderWritable(const QString& path);

// This process's own folder (mode 0700) in the per-user private temporary
// folder, "run-<pid>/", with a trailing '/'; empty when it cannot be made
// safe. The process holds a lock on "run-<pid>.lock" beside it while it runs.
QString GetTempFolder();
// Removes what earlier runs of this user left in the private temporary
// folder: every "run-<pid>" folder whose lock no running process holds, and
// the loose temporary entries named after a process that no longer runs.
void RemoveStaleTempFolders();
// XDG folders for the Windows special-folder numbers the program asks for
// (26 roaming application data, 28 local application data, 5 documents,
// 16 desktop, 39 pictures, 14 videos, 13 music); empty for any other number
// or when the folder does not exist. No trailing separator.
QString GetSpecialFolder(int csidl);
// The running program's executable. The module argument is not used.
QString GetModuleFilePath(const void* module = nullptr);
// The per-user configuration folder of the product, with a trailing '/'.
QString GetAppDataProductFolder();

// "<folder>/<pid, at least 4 digits>-<prefix>-<new GUID>.<extension>",
// created empty (mode 0600) so the name is reserved for the caller. Empty
// folder: the private temporary folder; empty prefix: "crl"; empty extension:
// "tmp". Empty text when no file can be created there.
QString MakeUniqueFilePath(const QString& folder = QString(), const QString& prefix = QString(),
                           const QString& extension = QString());
// A new folder (mode 0700) with a unique name in the private temporary
// folder, with a trailing '/'.
QString CreateTempFolder();
// `path` when no entry of that name exists, else the first free
// "<path without extension>_<00001..99998><extension>". The returned file is
// created empty. When the folder cannot be written the path is returned as it
// is; when every number is taken, the one with 99998.
QString MakeUniqueFileName(const QString& path);
// The names MakeUniqueFileName tries, handed to `attempt` in turn until it
// answers anything but EEXIST: `path` itself, then "<path without
// extension>_<00001..99998><extension>". `attempt` creates the file (and
// answers 0) or answers the errno value that stopped it. The candidate it
// created, or empty text with errno set to the last answer (EEXIST when every
// name was taken).
QString TryUniqueFileNames(const QString& path, const std::function<int(const QString& candidate)>& attempt);
// Creates `path` as a new empty file (never through a link), `mode` less the
// umask. 0, or the errno value (EEXIST: the name is taken). With `fd` the
// file stays open for writing and the caller closes the descriptor.
int CreateNewFile(const QString& path, int* fd = nullptr, unsigned mode = 0666);
// Copies `source` byte for byte into `target`, which must not exist yet
// (created exclusively with `mode` less the umask; a link is never followed).
// 0 on success, else the errno value of the failure (EEXIST: the name is
// taken); after a failure no target of this call is left behind.
int CopyFileExclusive(const QString& source, const QString& target, unsigned mode = 0666);
// Gives the plain file `source` a second name `target`, which must not exist yet (a hard link: one set of bytes
// under both names, so whatever later replaces either name must write aside and rename). A source that is not a
// plain file (a link, a folder) is refused with EPERM. 0, or the errno value of the failure (EEXIST: the name is
// taken; EXDEV, EPERM, EMLINK and the like: the caller copies instead).
int LinkFileExclusive(const QString& source, const QString& target);
// A file the program keeps for itself (a list, a journal), read whole when it is a regular file of at most
// `maxBytes` bytes: never through a link, never waiting for the writer of a FIFO, never opening a device. 0 with
// the bytes in `bytes`, or the errno value that refused it: ENOENT (nothing of that name), ELOOP (a link), EISDIR
// (a folder), ENODEV (a FIFO, a device, a socket), EFBIG (longer than `maxBytes`), or that of a failed read.
int ReadOwnRegularFile(const QString& path, std::int64_t maxBytes, QByteArray& bytes);
// The rest of an open file, read to its end when that is at most `maxBytes` bytes: 0 with the bytes, EFBIG (and no
// bytes) for more, or the errno value of a failed read.
int ReadOpenFile(int fd, std::int64_t maxBytes, QByteArray& bytes);
// Opens such a file for reading, with the same refusals: 0 with the descriptor in `fd` (the caller closes it), or
// the errno value.
int OpenOwnRegularFileForReading(const QString& path, std::int64_t maxBytes, int& fd);
// Opens such a file for appending (O_APPEND), creating it (`mode` less the umask) when nothing has its name; the
// same refusals, and EFBIG once it holds more than `maxBytes` bytes. 0 with the descriptor in `fd` (the caller
// closes it), or the errno value.
int OpenOwnRegularFileForAppending(const QString& path, std::int64_t maxBytes, int& fd, unsigned mode = 0600);
// `path` when no entry of that name exists, else the first free
// "<parent>/<last component>_<00001..99998>/". The returned folder is created
// (missing parents too).
QString MakeUniqueFolderName(const QString& path);
// A name from outside data written for Windows (DICOMDIR file IDs, ZIP
// entries) found under `root` the way Windows would find it: components are
// matched without regard to case when the exact name is missing (media
// mounted here often show "dicom/im1" for the ID "DICOM\IM1"). The path
// that exists, else the plain joined path; empty text when the name would
// leave `root` (see ResolveForeignRelativePath).
QString FindForeignPathOnDisk(const QString& root, const QString& relative);

// The system's text for an errno value; empty when the system has none.
// Leaves errno unchanged.
QString GetErrorMessage(int code);

// Windows shortcut files are not resolved here: always empty text.
QString ResolveShortcut(const QString& path);
