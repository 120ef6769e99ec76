#pragma once
// Taking paths apart and putting them together. Paths are POSIX: '/' is the
// only separator and the root is a leading '/'. The functions keep no state,
// report nothing, and touch the file system only where noted (GetLongPath,
// NormalizePath, MakeFullPath, GetCurrentFolder).
//
// Names that outside data writes in Windows form (DICOMDIR file IDs, ZIP entry
// names) are turned into paths under a folder by ResolveForeignRelativePath,
// never by plain joining.

#include <QChar>
#include <QString>
#include <QStringList>

#include <string>

// '/' only.
bool IsPathSeparator(QChar c);

// "/" for an absolute path, empty text otherwise.
QString GetPathRoot(const QString& path);
// Non-empty and equal to its own root.
bool IsRootPath(const QString& path);
// A root, or a rooted path with a non-empty name ("/a/b" yes, "/a/b/" no).
bool IsFullPath(const QString& path);

// Appends '/' unless the path is empty or ends with one already.
void AddTrailingBackslash(QString& path);
QString WithTrailingBackslash(const QString& path);
// Drops the trailing run of separators; the root itself stays.
QString RemoveTrailingBackslash(const QString& path);
void StripTrailingBackslash(QString& path);

// folder = root plus everything up to and including the last '/', name = the
// rest. False only for an empty path (outputs untouched).
bool SplitPath(const QString& path, QString& folder, QString& name);
// As SplitPath, with the name cut at its extension: the last '.' of the name
// unless it is the name's first character or the name is "..".
bool SplitPathExt(const QString& path, QString& folder, QString& title, QString& extension);
QString GetFolderPart(const QString& path);
QString GetFileNamePart(const QString& path);
// With its dot, or empty.
QString GetExtension(const QString& path);
QString GetFileTitlePart(const QString& path);
QString GetPathWithoutExtension(const QString& path);
void RemoveExtension(QString& path);
// False (nothing done) for exactly "." or ".."; puts a '.' before an
// extension that lacks one; an empty extension appends nothing.
bool AddExtension(QString& path, const QString& extension);

// Appends `part` without its leading separators, with one '/' between.
void CombinePath(QString& path, const QString& part);
QString JoinPath(const QString& folder, const QString& part);
// Folder holding the last component, with its trailing '/'; a root gives
// itself; a single relative name gives empty text.
QString GetParentFolder(const QString& path);
// Root first (when there is one), then the components; empty pieces and "."
// (except as the first entry) are skipped; ".." is kept.
QStringList SplitPathComponents(const QString& path);
// Resolves "." and ".." lexically (a relative path starting with "." or ".."
// is read against the current folder). False, path unchanged, when ".."
// climbs above the root.
bool NormalizePath(QString& path);
// A rooted path unchanged; otherwise base + path, normalised; empty text when
// normalising fails.
QString MakeFullPath(const QString& base, const QString& path);
// No short names here: the path stays as it is; answers whether it exists.
bool GetLongPath(QString& path);

// Extended-length forms do not exist here: these leave the path unchanged.
void MakeExtendedPath(QString& path);
void MakeExtendedPathW(std::wstring& path);
QString ToExtendedPath(const QString& path);

// Trims white space, then replaces each of \ / : * ? < > " | by '_'. A name
// that is then exactly "." or ".." has its dots replaced too, so a name taken
// from outside data can never climb out of the folder it is put into.
QString MakeValidFileName(const QString& name);

// The process's current folder with a trailing '/'.
QString GetCurrentFolder();

// Extension exactly ".zip" or ".dmz" (case-sensitive).
bool IsZipFile(const QString& path);

// Joins two URL parts with exactly one '/' between them.
QString CombineUrl(const QString& first, const QString& second);
// Appends '/' unless the text is empty or ends with '/' or '\'.
void AddTrailingSlash(QString& url);

// A name from outside data ('\' or '/' separators, as in DICOMDIR file IDs
// and ZIP entries) joined under `root`; leading separators are dropped. Empty
// text when the name has no component, carries a drive ("C:"), or has a ".."
// component: such a name would leave the folder.
QString ResolveForeignRelativePath(const QString& root, const QString& relative);
