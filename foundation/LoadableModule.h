#pragma once
// A library that only some commands need (FFmpeg, for videos) sits behind a
// module of its own, opened the first time one of those commands runs: every
// other start of the program maps neither it nor the libraries it pulls in,
// which is most of what a process start costs.

#include <QString>

// The address of `entry` in module `fileName` (e.g. "quorvantis-ffmpeg.so"),
// looked for in ../lib/quorvantis/ beside the executable, then in the build
// tree that made this program. Null, with `error` naming the file and the
// loader's reason, when it is missing, will not load or lacks the entry. A
// module is opened once per process and stays loaded.
void* LoadModuleEntry(const char* fileName, const char* entry, QString* error = nullptr);

// Checks the table a module's entry answered (null when the entry was not
// found, `why` then saying so): the table itself when its version is
// `version`; otherwise null, with `error` saying why. A failure is said once
// per module on standard error as well: the callers' own messages cannot
// always name a missing file.
const void* CheckModuleTable(const char* fileName, const void* table, bool entryFound, int version, QString why,
                             QString* error);

// The table a module's entry answers: `entry` takes nothing and answers a
// pointer to `Table`, a struct whose first member is the int version of the
// table's shape. The entry is called through its own function type (a call
// through any other is undefined, and sanitized builds stop on it). Null,
// with `error` saying why, when the module is missing, will not load, lacks
// the entry or belongs to another build of the program (its table's version
// is not `version`).
template <typename Table>
const Table* LoadModuleTable(const char* fileName, const char* entry, int version, QString* error = nullptr)
{
    using Entry = const Table* (*)();
    QString why;
    const auto answer = reinterpret_cast<Entry>(LoadModuleEntry(fileName, entry, &why));
    const Table* table = answer ? answer() : nullptr;
    return static_cast<const Table*>(CheckModuleTable(fileName, table, answer != nullptr, version, why, error));
}

// Tests: look only in `folder` (empty: the usual places again); forgets the
// modules looked up so far.
void SetModuleFolderForTests(const QString& folder);
