#pragma once
// Folder enumeration: the FileFind enumerator with one entry read ahead, the
// listings built on it, wildcard listings and numbered names.
//
// Symbolic links are never followed into: a link to a folder is reported as
// such (IsLinkToDirectory) and is neither listed as a folder nor descended
// into, so trees with link cycles or links leading out of them are walked
// safely. A link to a plain file counts as a file; pipes, sockets and device
// nodes are never listed as files (reading a pipe would block).
//
// Wildcards follow the shell rules of the media this program reads: '*' and
// '?', letters compared without regard to case, "*.*" matching every name and
// a trailing ".*" also matching a name without any dot.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// True when `name` matches `pattern`; the pattern may list several wildcards
// separated by ';' (each trimmed). An empty pattern matches every name.
bool MatchesWildcard(const QString& name, const QString& pattern);

class FileFind
{
public:
    FileFind();
    virtual ~FileFind();
    FileFind(const FileFind&) = delete;
    FileFind& operator=(const FileFind&) = delete;

    // Name, full path (root joined with the name) and title (name without
    // extension) of the current entry.
    virtual QString GetFileName() const;
    virtual QString GetFilePath() const;
    virtual QString GetFileTitle() const;
    // Folder of the search, with a trailing '/'.
    virtual QString GetRoot() const;
    // The current name is exactly "." or "..".
    virtual bool IsDots() const;

    // Starts a search: `pattern` is a folder and a wildcard name ("/a/b/*.dcm");
    // a null QString means "*.*" in the current folder, an empty non-null one
    // answers false. A relative pattern is read against the current folder.
    // True when at least one entry is waiting; `flags` is ignored.
    virtual bool FindFile(const QString& pattern = QString(), unsigned flags = 0);
    // Moves the read-ahead entry into the current one; answers whether
    // another entry is waiting. The current entry is valid after every call,
    // also the one that answers false.
    virtual bool FindNextFile();

    // The read-ahead entry is "." or "..".
    bool IsNextDots() const;

    // Attributes of the current entry, read without following links.
    bool IsDirectory() const; // a real folder
    bool IsSymLink() const;
    bool IsLinkToDirectory() const; // a link whose target is a folder
    bool IsRegularFile() const;     // a plain file, itself or through a link
    bool IsReadOnly() const;        // no write permission for the owner
    bool IsHidden() const;          // name begins with '.'
    qint64 GetLength() const;       // size in bytes; 0 for folders

    // Off: "." and ".." are reported too. On after construction.
    void SetSkipDots(bool skip);

    struct Entry;

private:
    void Close();
    bool ReadAhead();
    bool ReadAheadToWanted();

    bool m_skipDots = true;
    QString m_root;
    QString m_pattern;
    QStringList m_wildcards; // the pattern's pieces; empty: every name
    bool m_matchAll = true;
    std::unique_ptr<Entry> m_current;
    std::unique_ptr<Entry> m_next;
    void* m_dir = nullptr; // DIR*
};

// Full paths of the entries of `folder` (dots skipped): real sub-folders when
// `folders` is true, else the plain files (links to plain files included;
// pipes, sockets, devices and dangling links left out).
QStringList ListFolder(const QString& folder, bool folders);
// Depth first: a folder's own files, then those of each sub-folder in
// enumeration order. Links to folders are not followed.
QStringList ListFilesRecursive(const QString& folder);
// Appends the full paths of the plain files (as ListFolder) whose names
// match `pattern`.
void ListFilesMatching(const QString& folder, const QString& pattern, QStringList& out);
// Appends the full paths of the real sub-folders (never "." or "..") whose
// names match `pattern`.
void ListFoldersMatching(const QString& folder, const QString& pattern, QStringList& out);

// Numbered names: "<prefix>-<number>[...]". The number is the leading integer
// of the second '-' piece of the file title (or of the folder name); 0 does
// not count.

// The lowest number from `start` up that no matching file carries; 1 when
// that number would leave 1..99998.
std::uint32_t GetFreeFileNumber(const QString& folder, const QString& pattern, std::uint32_t start);
// The largest number of the matching files, or `minimum` when that is larger
// or there is none.
std::uint32_t GetLastFileNumber(const QString& folder, const QString& pattern, std::uint32_t minimum);
// The largest number of the matching sub-folders, 0 when there is none.
std::uint32_t GetLastFolderNumber(const QString& folder, const QString& pattern);
