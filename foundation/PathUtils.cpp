/*
 * Cuts and joins paths as text, with little use of the file system. SplitPath is the base of the
 * cutting side: its folder keeps the trailing '/', so folder and name put together give the path
 * back, and SplitPathExt cuts the name once more. CombinePath is the base of the joining side and
 * sees to the single '/' between parts. NormalizePath uses both ideas, taking a path into
 * components and building it up again. Functions taking a non-const reference change the caller's
 * text; the others return a new one.
 */
#include "foundation/PathUtils.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QChar kSep = QLatin1Char('/');

bool IsDotName(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

bool IsPathSeparator(QChar c)
{
    return c == kSep;
}

QString GetPathRoot(const QString& path)
{
    if (!path.isEmpty() && IsPathSeparator(path[0]))
        return QString(kSep);
    return QString();
}

bool IsRootPath(const QString& path)
{
    return !path.isEmpty() && path == GetPathRoot(path);
}

bool IsFullPath(const QString& path)
{
    if (IsRootPath(path))
        return true;
    if (GetPathRoot(path).isEmpty())
        return false;
    return !GetFileNamePart(path).isEmpty();
}

void AddTrailingBackslash(QString& path)
{
    if (!path.isEmpty() && !IsPathSeparator(path.back()))
        path.append(kSep);
}

QString WithTrailingBackslash(const QString& path)
{
    QString copy = path;
    AddTrailingBackslash(copy);
    return copy;
}

QString RemoveTrailingBackslash(const QString& path)
{
    const QString root = GetPathRoot(path);
    qsizetype end = path.size();
    // Stopping at the root's length keeps a root from becoming empty: "/a//" gives "/a", and "//"
    // gives "/".
    while (end > root.size() && IsPathSeparator(path[end - 1]))
        --end;
    return path.left(end);
}

void StripTrailingBackslash(QString& path)
{
    path = RemoveTrailingBackslash(path);
}

bool SplitPath(const QString& path, QString& folder, QString& name)
{
    if (path.isEmpty())
        return false;
    const QString root = GetPathRoot(path);
    const QString rest = path.mid(root.size());
    const qsizetype slash = rest.lastIndexOf(kSep);
    if (slash < 0) {
        folder = root;
        name = rest;
    } else {
        // For "/a/b" the rest is "a/b" with its slash at 1, so the folder is "/a/" and the name
        // "b".
        folder = root + rest.left(slash + 1);
        name = rest.mid(slash + 1);
    }
    return true;
}

namespace {

// Position of the extension's dot in a file name, or -1.
qsizetype ExtensionDot(const QString& name)
{
    if (name == QLatin1String(".."))
        return -1;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 marks a hidden file, not an extension: ".profile" has none, while
    // "a.tar.gz" is cut at 5 and gives ".gz".
    return dot > 0 ? dot : -1;
}

} // namespace

bool SplitPathExt(const QString& path, QString& folder, QString& title, QString& extension)
{
    QString name;
    if (!SplitPath(path, folder, name))
        return false;
    const qsizetype dot = ExtensionDot(name);
    if (dot < 0) {
        title = name;
        extension.clear();
    } else {
        title = name.left(dot);
        extension = name.mid(dot);
    }
    return true;
}

// An empty path gives empty text, because SplitPath then leaves the local strings as they were
// made.
QString GetFolderPart(const QString& path)
{
    QString folder, name;
    SplitPath(path, folder, name);
    return folder;
}

QString GetFileNamePart(const QString& path)
{
    QString folder, name;
    SplitPath(path, folder, name);
    return name;
}

QString GetExtension(const QString& path)
{
    QString folder, title, extension;
    SplitPathExt(path, folder, title, extension);
    return extension;
}

QString GetFileTitlePart(const QString& path)
{
    QString folder, title, extension;
    SplitPathExt(path, folder, title, extension);
    return title;
}

QString GetPathWithoutExtension(const QString& path)
{
    QString copy = path;
    RemoveExtension(copy);
    return copy;
}

// The dot is looked for in the name only, so "/a.b/c" stays whole while "/a/b.txt" becomes "/a/b".
void RemoveExtension(QString& path)
{
    QString folder, title, extension;
    if (!SplitPathExt(path, folder, title, extension))
        return;
    QString result = folder;
    CombinePath(result, title);
    path = result;
}

bool AddExtension(QString& path, const QString& extension)
{
    if (IsDotName(path))
        return false;
    if (extension.isEmpty())
        return true;
    if (!extension.startsWith(QLatin1Char('.')))
        path.append(QLatin1Char('.'));
    path.append(extension);
    return true;
}

void CombinePath(QString& path, const QString& part)
{
    qsizetype skip = 0;
    while (skip < part.size() && IsPathSeparator(part[skip]))
        ++skip;
    const QStringView rest = QStringView(part).mid(skip);
    // Leading separators are gone by now, so joining "/b" to an empty path gives the relative "b".
    // Joining "//b" to "/a" gives "/a/b", and a part made only of separators adds nothing.
    if (path.isEmpty()) {
        path = rest.toString();
        return;
    }
    if (!rest.isEmpty()) {
        AddTrailingBackslash(path);
        path.append(rest);
    }
}

QString JoinPath(const QString& folder, const QString& part)
{
    QString copy = folder;
    CombinePath(copy, part);
    return copy;
}

QString GetParentFolder(const QString& path)
{
    // Without removing the trailing '/' first, "/a/b/" would be its own parent; this way it gives
    // "/a/".
    return GetFolderPart(RemoveTrailingBackslash(path));
}

QStringList SplitPathComponents(const QString& path)
{
    QStringList components;
    const QString root = GetPathRoot(path);
    if (!root.isEmpty())
        components.append(root);
    const QStringList pieces = path.mid(root.size()).split(kSep, Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // A leading "." is kept so that NormalizePath can tell "./a", which refers to the current
        // folder, from "a".
        if (piece == QLatin1String(".") && !components.isEmpty())
            continue;
        components.append(piece);
    }
    return components;
}

bool NormalizePath(QString& path)
{
    QString root = GetPathRoot(path);
    if (path.isEmpty() || path == root)
        return true;
    QStringList components = SplitPathComponents(path.mid(root.size()));
    // Only a leading "." or ".." brings in the current folder; "a/b" stays relative. With /home/u
    // as current folder, "../x" becomes home, u, "..", x and ends as "/home/x".
    if (root.isEmpty() && !components.isEmpty() &&
        (components.front() == QLatin1String(".") || components.front() == QLatin1String(".."))) {
        const QString current = GetCurrentFolder();
        root = GetPathRoot(current);
        QStringList base = SplitPathComponents(current.mid(root.size()));
        components = base + components;
    }
    QStringList kept;
    for (const QString& c : components) {
        if (c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..")) {
            // Nothing is left to climb out of, as in "/a/../..". `path` is assigned only at the
            // end, so the caller's text is still whole here.
            if (kept.isEmpty())
                return false;
            kept.removeLast();
            continue;
        }
        kept.append(c);
    }
    QString result = root;
    for (const QString& c : kept)
        CombinePath(result, c);
    // The answer is not used, so a path need not exist to be normalised.
    GetLongPath(result);
    StripTrailingBackslash(result);
    path = result;
    return true;
}

QString MakeFullPath(const QString& base, const QString& path)
{
    // Returned before NormalizePath is reached, so a rooted "/a/../b" keeps its "..".
    if (!GetPathRoot(path).isEmpty())
        return path;
    QString full = base;
    CombinePath(full, path);
    if (!NormalizePath(full))
        return QString();
    return full;
}

bool GetLongPath(QString& path)
{
    struct stat st {
    };
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void MakeExtendedPath(QString&) {}

void MakeExtendedPathW(std::wstring&) {}

QString ToExtendedPath(const QString& path)
{
    return path;
}

QString MakeValidFileName(const QString& name)
{
    QString result = name.trimmed();
    static const QString kInvalid = QStringLiteral("\\/:*?<>\"|");
    for (QChar& c : result)
        if (kInvalid.contains(c))
            c = QLatin1Char('_');
    // Tested after trimming, so " .. " is caught and becomes "__". A longer name such as "..a"
    // keeps its dots, and an empty name stays empty.
    if (IsDotName(result))
        result.fill(QLatin1Char('_'));
    return result;
}

QString GetCurrentFolder()
{
    return WithTrailingBackslash(QDir::currentPath());
}

bool IsZipFile(const QString& path)
{
    const QString extension = GetExtension(path);
    return extension == QLatin1String(".zip") || extension == QLatin1String(".dmz");
}

QString CombineUrl(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    const bool firstEnds = first.endsWith(QLatin1Char('/'));
    const bool secondBegins = second.startsWith(QLatin1Char('/'));
    // Either side may bring the slash: "a" and "b" get one added, while "a/" and "/b" lose one of
    // their two.
    if (!firstEnds)
        return secondBegins ? first + second : first + QLatin1Char('/') + second;
    if (secondBegins)
        return first + second.mid(1);
    return first + second;
}

void AddTrailingSlash(QString& url)
{
    if (!url.isEmpty() && !url.endsWith(QLatin1Char('/')) && !url.endsWith(QLatin1Char('\\')))
        url.append(QLatin1Char('/'));
}

QString ResolveForeignRelativePath(const QString& root, const QString& relative)
{
    if (relative.isEmpty())
        return QString();
    QString unified = relative;
    unified.replace(QLatin1Char('\\'), kSep);
    // Any name whose second character is ':' is refused, whatever the first one is.
    if (unified.size() >= 2 && unified[1] == QLatin1Char(':'))
        return QString();
    QString result = root;
    for (const QString& piece : unified.split(kSep, Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        // Refused rather than resolved, so even "a/../b", which would stay under `root`, gives
        // empty text.
        if (piece == QLatin1String(".."))
            return QString();
        CombinePath(result, piece);
    }
    // Every accepted piece lengthens the result, so an unchanged root means there was none, as for
    // "/" or "./.". With root "/d", the name "\A\B" gives "/d/A/B".
    return result == root ? QString() : result;
}
