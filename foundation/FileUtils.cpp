#include "foundation/FileUtils.h"

#include "foundation/FileFind.h"
#include "foundation/StringUtils.h"
#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool StatPath(const QString& path, struct stat& st)
{
    return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0;
}

// Deletes the entries of the open folder `dirFd`. Never follows a link:
// entries are examined with AT_SYMLINK_NOFOLLOW and folders are opened with
// O_NOFOLLOW relative to their parent, so a folder swapped for a link while
// the walk runs is not entered either.
bool DeleteContentAt(int dirFd, bool force)
{
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {
        };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !DeleteContentAt(sub, force) || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
            continue;
        }
        // A regular file without write permission is "read-only"; links and
        // special files carry no such state of their own.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            if (!force || ::fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) != 0) {
                ok = false;
                break;
            }
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            ok = false;
            break;
        }
    }
    ::closedir(d); // closes dirFd
    return ok;
}

// Calls `take` with the name of every entry of the folder but "." and "..".
template <typename F> void ForEachName(const QString& folder, F take)
{
    DIR* d = ::opendir(Native(folder).constData());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            take(name);
    }
    ::closedir(d);
}

} // namespace

bool IsFile(const QString& path)
{
    struct stat st {
    };
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool FolderExists(const QString& path)
{
    struct stat st {
    };
    return StatPath(RemoveTrailingBackslash(path), st) && S_ISDIR(st.st_mode);
}

bool PathExists(const QString& path)
{
    const QString plain = RemoveTrailingBackslash(path);
    struct stat st {
    };
    return !plain.isEmpty() && ::lstat(Native(plain).constData(), &st) == 0;
}

std::int64_t GetFileSize64(const QString& path)
{
    struct stat st {
    };
    if (!StatPath(path, st) || !S_ISREG(st.st_mode))
        return -1;
    return std::int64_t(st.st_size);
}

bool ClearReadOnly(const QString& path)
{
    struct stat st {
    };
    if (!StatPath(path, st) || (st.st_mode & S_IWUSR) != 0)
        return false;
    return ::chmod(Native(path).constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool CreateFolder(const QString& path)
{
    const QString plain = RemoveTrailingBackslash(path);
    return !plain.isEmpty() && ::mkdir(Native(plain).constData(), 0777) == 0;
}

bool CreateFolderTree(const QString& pathArg, bool& created)
{
    QString path = RemoveTrailingBackslash(pathArg);
    if (path.isEmpty())
        return false;
    if (FolderExists(path)) {
        created = false;
        return true;
    }
    const QString last = GetFileNamePart(path);
    if (last == QLatin1String(".") || last == QLatin1String("..")) {
        path = RemoveTrailingBackslash(GetParentFolder(path));
        if (path.isEmpty())
            return false;
        if (FolderExists(path)) {
            created = false;
            return true;
        }
    }
    const QString parent = GetParentFolder(path);
    if (IsRootPath(path) || parent.isEmpty())
        return false;
    bool parentCreated = false;
    if (!CreateFolderTree(parent, parentCreated))
        return false;
    if (!CreateFolder(path)) {
        // Another thread may have made it in the meantime.
        if (errno == EEXIST && FolderExists(path)) {
            created = false;
            return true;
        }
        return false;
    }
    created = true;
    return true;
}

bool CreateFolderTree(const QString& path)
{
    bool created = false;
    return CreateFolderTree(path, created);
}

bool RemoveFolder(const QString& path)
{
    const QString plain = RemoveTrailingBackslash(path);
    return !plain.isEmpty() && ::rmdir(Native(plain).constData()) == 0;
}

bool DeleteFolder(const QString& path, bool force)
{
    return DeleteFolderContent(path, force) && RemoveFolder(path);
}

bool DeleteFolderContent(const QString& path, bool force)
{
    const QString plain = RemoveTrailingBackslash(path);
    if (plain.isEmpty())
        return false;
    const int fd = ::open(Native(plain).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    return DeleteContentAt(fd, force);
}

bool IsFolderEmpty(const QString& path)
{
    if (!FolderExists(path))
        return false;
    FileFind finder;
    return !finder.FindFile(JoinPath(path, QStringLiteral("*.*")));
}

bool IsFolderWritable(const QString& path)
{
    if (!FolderExists(path))
        return false;
    const QString probe = MakeUniqueFilePath(path);
    if (probe.isEmpty())
        return false;
    ::unlink(Native(probe).constData());
    return true;
}

QString GetTempFolder()
{
    const QString folder = AppFolders::PrivateTempFolder();
    return folder.isEmpty() ? QString() : WithTrailingBackslash(folder);
}

QString GetSpecialFolder(int csidl)
{
    QStandardPaths::StandardLocation location;
    switch (csidl) {
    case 26: // roaming application data
        location = QStandardPaths::GenericConfigLocation;
        break;
    case 28: // local application data
        location = QStandardPaths::GenericDataLocation;
        break;
    case 5: // documents
        location = QStandardPaths::DocumentsLocation;
        break;
    case 16: // desktop
        location = QStandardPaths::DesktopLocation;
        break;
    case 39: // pictures
        location = QStandardPaths::PicturesLocation;
        break;
    case 14: // videos
        location = QStandardPaths::MoviesLocation;
        break;
    case 13: // music
        location = QStandardPaths::MusicLocation;
        break;
    default:
        return QString();
    }
    const QString folder = QStandardPaths::writableLocation(location);
    return FolderExists(folder) ? RemoveTrailingBackslash(folder) : QString();
}

QString GetModuleFilePath(const void*)
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(buffer.data(), qsizetype(n)));
}

QString GetAppDataProductFolder()
{
    return WithTrailingBackslash(AppFolders::ConfigFolder());
}

QString MakeUniqueFilePath(const QString& folderArg, const QString& prefixArg, const QString& extensionArg)
{
    const QString folder = folderArg.isEmpty() ? GetTempFolder() : folderArg;
    if (folder.isEmpty())
        return QString();
    const QString prefix = prefixArg.isEmpty() ? QStringLiteral("crl") : prefixArg;
    const QString extension = extensionArg.isEmpty() ? QStringLiteral("tmp") : extensionArg;
    // A fresh GUID practically never repeats; the bound only guards against
    // a folder that answers EEXIST for everything.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString path = folder;
        CombinePath(path, FormatString(u"%04u-%s-%s", unsigned(::getpid()), prefix, GuidToString(QUuid::createUuid())));
        AddExtension(path, extension);
        const int rc = CreateNewFile(path, nullptr, 0600);
        if (rc == 0)
            return path;
        if (rc != EEXIST)
            return QString();
    }
    return QString();
}

QString CreateTempFolder()
{
    const QString folder = GetTempFolder();
    if (folder.isEmpty())
        return QString();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString path = folder;
        CombinePath(path, FormatString(u"%04u-crl-%s", unsigned(::getpid()), GuidToString(QUuid::createUuid())));
        AddExtension(path, QStringLiteral("tmp"));
        if (::mkdir(Native(path).constData(), 0700) == 0)
            return WithTrailingBackslash(path);
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

QString TryUniqueFileNames(const QString& path, const std::function<int(const QString& candidate)>& attempt)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return {};
    }
    const QString base = GetPathWithoutExtension(path);
    const QString extension = GetExtension(path);
    QString candidate = path;
    for (int counter = 1;; ++counter) {
        const int rc = attempt(candidate);
        if (rc == 0)
            return candidate;
        if (rc != EEXIST || counter > 99998) {
            errno = rc;
            return {};
        }
        candidate = FormatString(u"%s_%05d%s", base, counter, extension);
    }
}

QString MakeUniqueFileName(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString last = path;
    const QString created = TryUniqueFileNames(path, [&last](const QString& candidate) {
        last = candidate;
        return CreateNewFile(candidate);
    });
    // A folder that cannot take files, or every number taken: the last name tried.
    return created.isEmpty() ? last : created;
}

int CreateNewFile(const QString& path, int* fd, unsigned mode)
{
    const int created = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (created < 0)
        return errno;
    if (fd)
        *fd = created;
    else
        ::close(created);
    return 0;
}

int CopyFileExclusive(const QString& source, const QString& target, unsigned mode)
{
    const int in = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = -1;
    if (const int rc = CreateNewFile(target, &out, mode); rc != 0) {
        ::close(in);
        return rc;
    }
    int failure = 0;
    std::vector<char> buffer(std::size_t(1) << 18);
    while (failure == 0) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno != EINTR)
                failure = errno;
            continue;
        }
        for (ssize_t written = 0; written < got && failure == 0;) {
            const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (w >= 0)
                written += w;
            else if (errno != EINTR)
                failure = errno;
        }
    }
    ::close(in);
    // A full disk may only show when the data is flushed at close.
    if (::close(out) != 0 && failure == 0)
        failure = errno;
    if (failure != 0)
        ::unlink(Native(target).constData());
    return failure;
}

QString MakeUniqueFolderName(const QString& pathArg)
{
    const QString path = RemoveTrailingBackslash(pathArg);
    if (path.isEmpty())
        return pathArg;
    const QString parent = GetParentFolder(path);
    if (!parent.isEmpty() && !FolderExists(parent))
        CreateFolderTree(parent);
    if (::mkdir(Native(path).constData(), 0777) == 0)
        return pathArg;
    if (errno != EEXIST)
        return pathArg;
    const QString last = GetFileNamePart(path);
    QString candidate;
    for (int counter = 1; counter <= 99998; ++counter) {
        candidate = JoinPath(parent, FormatString(u"%s_%05d", last, counter));
        AddTrailingBackslash(candidate);
        if (::mkdir(Native(RemoveTrailingBackslash(candidate)).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return candidate;
    }
    return candidate;
}

QString FindForeignPathOnDisk(const QString& root, const QString& relative)
{
    const QString exact = ResolveForeignRelativePath(root, relative);
    if (exact.isEmpty() || PathExists(exact))
        return exact;
    QString unified = relative;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString current = root;
    for (const QString& component : unified.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("."))
            continue;
        QString next = JoinPath(current, component);
        if (!PathExists(next)) {
            QString found;
            ForEachName(current, [&](const QString& name) {
                if (found.isEmpty() && name.compare(component, Qt::CaseInsensitive) == 0)
                    found = name;
            });
            if (found.isEmpty())
                return exact;
            next = JoinPath(current, found);
        }
        current = next;
    }
    return current;
}

QString ResolveShortcut(const QString&)
{
    return QString();
}

QString GetErrorMessage(int code)
{
    const int saved = errno;
    QString text;
    // Codes the system does not know have no name; their generic
    // "Unknown error" text is not a message.
    if (::strerrorname_np(code)) {
        char buffer[256];
        const char* msg = ::strerror_r(code, buffer, sizeof buffer);
        text = QString::fromLocal8Bit(msg);
    }
    errno = saved;
    return text;
}
