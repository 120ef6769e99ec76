#include "foundation/FileUtils.h"

#include "foundation/FileFind.h"
#include "foundation/StringUtils.h"
#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <sys/file.h>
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

namespace {

constexpr char kRunPrefix[] = "run-";

// This process's folder and the lock that marks it in use. A child made by
// fork() gets one of its own.
struct RunFolder {
    pid_t pid = 0;
    int lockFd = -1;
    QString path;
};
std::mutex g_runMutex;
RunFolder g_run;

QString RunLockPath(const QString& base, long long pid)
{
    return base + QStringLiteral("/") + QLatin1String(kRunPrefix) + QString::number(pid) + QStringLiteral(".lock");
}

// Opens and locks the lock file that stands under `path` now: a sweeper that
// unlinks a stale lock while holding it leaves the opener an orphan, which is
// detected (another inode under the name) and opened again.
int LockRunFile(const QString& path)
{
    const QByteArray name = Native(path);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat opened {
            }, named{};
            if (::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino)
                return fd;
        }
        ::close(fd);
        // A sweeper is removing a stale folder of the same number.
        ::usleep(2000);
    }
    return -1;
}

bool ProcessRuns(long long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

QString GetTempFolder()
{
    std::lock_guard lock(g_runMutex);
    const QString base = AppFolders::PrivateTempFolder();
    if (base.isEmpty())
        return QString();
    const pid_t pid = ::getpid();
    const QString folder = base + QStringLiteral("/") + QLatin1String(kRunPrefix) + QString::number(pid);
    // Made again when the temporary folder moved or the folder went away.
    if (g_run.pid == pid && g_run.path == WithTrailingBackslash(folder))
        return AppFolders::EnsurePrivateFolder(folder) ? g_run.path : QString();
    if (g_run.lockFd >= 0) {
        ::close(g_run.lockFd); // an earlier folder's, or the parent's inherited through fork()
        g_run = RunFolder{};
    }
    // The lock first, then the folder: a folder without a held lock is never
    // one a running process has started to use.
    const int fd = LockRunFile(RunLockPath(base, pid));
    if (fd < 0)
        return QString();
    if (!AppFolders::EnsurePrivateFolder(folder)) {
        ::close(fd);
        return QString();
    }
    // A folder of this number left by a process that ended: its content is stale.
    DeleteFolderContent(folder, true);
    g_run = RunFolder{pid, fd, WithTrailingBackslash(folder)};
    return g_run.path;
}

void RemoveStaleTempFolders()
{
    const QString base = AppFolders::PrivateTempFolder();
    if (base.isEmpty())
        return;
    const long long own = ::getpid();
    const QStringList names =
        QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    static const QRegularExpression runFolder(QStringLiteral("^run-(\\d+)$"));
    // What earlier versions made beside the folders: "<pid>-<prefix>-<GUID>.<extension>".
    static const QRegularExpression loose(QStringLiteral("^(\\d+)-[A-Za-z0-9]+-[0-9a-f-]{36}\\.[A-Za-z0-9]+$"));
    for (const QString& name : names) {
        const QString path = base + QStringLiteral("/") + name;
        if (const QRegularExpressionMatch m = loose.match(name); m.hasMatch()) {
            const long long pid = m.captured(1).toLongLong();
            if (pid != own && !ProcessRuns(pid)) {
                if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                    DeleteFolder(path, true);
                else
                    ::unlink(Native(path).constData());
            }
            continue;
        }
        const QRegularExpressionMatch m = runFolder.match(name);
        if (!m.hasMatch())
            continue;
        const long long pid = m.captured(1).toLongLong();
        if (pid == own)
            continue;
        const QString lockPath = RunLockPath(base, pid);
        const int fd = ::open(Native(lockPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // in use
            continue;
        }
        if (fd < 0 && errno != ENOENT)
            continue;
        // Held (or never made): nobody uses the folder; the lock goes last,
        // while it is still held.
        DeleteFolder(path, true);
        if (fd >= 0) {
            ::unlink(Native(lockPath).constData());
            ::close(fd);
        }
    }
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

int LinkFileExclusive(const QString& source, const QString& target)
{
    // link(2) does not follow a link at `source`: it would name the link itself, not the file behind it.
    struct stat st {
    };
    if (::lstat(Native(source).constData(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EPERM;
    return ::link(Native(source).constData(), Native(target).constData()) == 0 ? 0 : errno;
}

namespace {

// What the name `path` is, without following a link: 0 for a regular file, else the errno value a reader of the
// program's own files answers for it.
int OwnFileKind(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return 0;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

// Opens `path` with `flags` when it is a regular file, checked before the open (so a device or a FIFO is never
// opened: an open may wait or act on the device) and again on the open file (the name may have been replaced
// meanwhile). 0 and the descriptor, or the errno value.
int OpenOwnRegularFile(const QString& path, int flags, unsigned mode, std::int64_t maxBytes, int& fd)
{
    fd = -1;
    const QByteArray name = Native(path);
    struct stat before {
    };
    if (path.isEmpty())
        return ENOENT;
    const bool exists = ::lstat(name.constData(), &before) == 0;
    if (!exists && (errno != ENOENT || (flags & O_CREAT) == 0))
        return errno;
    if (exists) {
        if (const int kind = OwnFileKind(before); kind != 0)
            return kind;
        if (before.st_size > maxBytes)
            return EFBIG;
    }
    // O_NOFOLLOW and O_NONBLOCK: whatever took the name since the check, a link is not followed and a FIFO does
    // not hold the open until a writer comes.
    const int opened = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (opened < 0)
        return errno;
    struct stat st {
    };
    int refusal = ::fstat(opened, &st) == 0 ? OwnFileKind(st) : errno;
    if (refusal == 0 && st.st_size > maxBytes)
        refusal = EFBIG;
    if (refusal != 0) {
        ::close(opened);
        return refusal;
    }
    fd = opened;
    return 0;
}

} // namespace

int ReadOwnRegularFile(const QString& path, std::int64_t maxBytes, QByteArray& bytes)
{
    bytes.clear();
    int fd = -1;
    if (const int refusal = OpenOwnRegularFile(path, O_RDONLY, 0, maxBytes, fd); refusal != 0)
        return refusal;
    const int failure = ReadOpenFile(fd, maxBytes, bytes);
    ::close(fd);
    return failure;
}

int ReadOpenFile(int fd, std::int64_t maxBytes, QByteArray& bytes)
{
    bytes.clear();
    // Read straight into one buffer sized for what the file holds now (a list of tens of megabytes is read at an
    // exit), grown should the file grow meanwhile. Read past the bound rather than stop at it: a file that grew
    // since it was looked at is refused, not cut.
    const std::int64_t limit = std::min<std::int64_t>(maxBytes, std::numeric_limits<qsizetype>::max() - 1) + 1;
    std::int64_t expected = 65536;
    struct stat st {
    };
    if (const off_t at = ::lseek(fd, 0, SEEK_CUR); at >= 0 && ::fstat(fd, &st) == 0 && st.st_size > at)
        expected = st.st_size - at + 1; // one byte more: the end is seen by the first read
    int failure = 0;
    qsizetype filled = 0;
    bytes.resize(qsizetype(std::min(expected, limit)));
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= limit) {
                failure = EFBIG;
                break;
            }
            bytes.resize(qsizetype(std::min<std::int64_t>(std::int64_t(filled) * 2, limit)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (failure == 0 && filled > maxBytes)
        failure = EFBIG;
    if (failure != 0)
        bytes.clear();
    else
        bytes.resize(filled);
    return failure;
}

int OpenOwnRegularFileForReading(const QString& path, std::int64_t maxBytes, int& fd)
{
    return OpenOwnRegularFile(path, O_RDONLY, 0, maxBytes, fd);
}

int OpenOwnRegularFileForAppending(const QString& path, std::int64_t maxBytes, int& fd, unsigned mode)
{
    return OpenOwnRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, mode, maxBytes, fd);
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
