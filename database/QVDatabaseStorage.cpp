// The storage folder of copied files: "<title>.qvstorage/f-NNNNN/image-NNNNNNNNN.dcm",
// 1000 files per sub-folder, file numbers running on across sub-folders.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"
#include "foundation/AsideFiles.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

using namespace qvdb;

namespace {

QStringList Components(const QString& path)
{
    QStringList out;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            out.append(part);
    }
    return out;
}

QString FolderName(int64_t k)
{
    return QStringLiteral("f-%1").arg(k, 5, 10, QLatin1Char('0'));
}

QString FileName(int64_t n)
{
    return QStringLiteral("image-%1.dcm").arg(n, 9, 10, QLatin1Char('0'));
}

// The journals of the processes copying into a storage folder lie in this
// hidden folder of it. Each line is a copy's path relative to the storage
// folder ("f-00000/image-000000007.dcm").
QString CopyJournalFolder(const QString& storage)
{
    return storage + QStringLiteral("/.pending-copies");
}

// This process's journal of copies into one storage folder.
ProcessJournal& CopyJournal(const QString& storage)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<ProcessJournal>> journals;
    std::lock_guard lock(mutex);
    std::unique_ptr<ProcessJournal>& journal = journals[storage];
    if (!journal)
        journal = std::make_unique<ProcessJournal>([storage] { return CopyJournalFolder(storage); });
    return *journal;
}

// A lock on the journal folder: shared by the processes while each notes a
// copy and makes it, exclusive for the clean-up. So the clean-up never
// takes a copy that a living process has made but not yet noted for one of
// a killed process. Without the folder (it cannot be made) nothing is locked.
class CopyJournalLock
{
public:
    CopyJournalLock(const QString& storage, int operation)
    {
        const QString folder = CopyJournalFolder(storage);
        if (operation == LOCK_SH)
            QDir().mkpath(folder);
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, operation) != 0 && errno == EINTR) {
        }
    }
    ~CopyJournalLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    bool Held() const { return m_fd >= 0; }
    CopyJournalLock(const CopyJournalLock&) = delete;
    CopyJournalLock& operator=(const CopyJournalLock&) = delete;

private:
    int m_fd = -1;
};

// An open descriptor, closed with its owner.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Valid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A file as the file system knows it, whatever path names it.
using FileIdentity = std::pair<dev_t, ino_t>;

// A copy a killed import may have left: a name in a storage sub-folder.
struct Candidate {
    int folder; // descriptor of the sub-folder
    QByteArray name;
};

} // namespace

QString CQVDatabase::GetStorageFolder() const
{
    return m_storageFolder;
}

bool CQVDatabase::IsInStorageFolder(const QString& path) const
{
    // Compared by whole path components, so a sibling such as "x.qvstorage2"
    // is outside, and any ".." makes the path count as outside.
    if (!path.startsWith(QLatin1Char('/')) || m_storageParts.isEmpty() || !path.contains(m_storageParts.back()))
        return false;
    const QStringList parts = Components(path);
    if (parts.contains(QStringLiteral("..")))
        return false;
    const QStringList& root = m_storageParts;
    if (parts.size() <= root.size())
        return false;
    for (qsizetype i = 0; i < root.size(); ++i) {
        if (parts[i] != root[i])
            return false;
    }
    return true;
}

QString CQVDatabase::ResolveStoredPath(const QString& stored) const
{
    if (stored.isEmpty() || stored.startsWith(QLatin1Char('/')))
        return stored;
    // Relative paths are kept with '\' separators in the file.
    QString relative = stored;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return GetStorageFolder() + QLatin1Char('/') + relative;
}

QString CQVDatabase::MakeStoredPath(const QString& path) const
{
    if (!IsInStorageFolder(path))
        return path;
    const QStringList parts = Components(path);
    const qsizetype rootSize = m_storageParts.size();
    return parts.mid(rootSize).join(QLatin1Char('\\'));
}

namespace {
thread_local int receivedFilesImports = 0;
} // namespace

CQVDatabase::ReceivedFilesImport::ReceivedFilesImport()
{
    ++receivedFilesImports;
}

CQVDatabase::ReceivedFilesImport::~ReceivedFilesImport()
{
    --receivedFilesImports;
}

bool CQVDatabase::ReceivedFilesImport::Active()
{
    return receivedFilesImports > 0;
}

QString CQVDatabase::CopyToStorage(const QString& sourcePath, bool linkIfPossible)
{
    if (sourcePath.isEmpty())
        return {};
    std::lock_guard guard(m_storageMutex);
    const QString storage = GetStorageFolder();
    QDir().mkpath(storage);

    int64_t k = GetLastFolderNumber(storage, QStringLiteral("f-*"));
    QString folder = storage + QLatin1Char('/') + FolderName(k);
    int64_t n = k * 1000;
    // The copy after this database's last one takes the next number while that file is still the newest
    // there (the same folder, the file still present): no listing of a folder of up to 1,000 files for every
    // image. Otherwise the folder's highest number decides, so numbers freed at its end are used again.
    if (m_lastCopyNumber >= 0 && m_lastCopyStorage == storage && m_lastCopyNumber / 1000 == k &&
        QFileInfo::exists(folder + QLatin1Char('/') + FileName(m_lastCopyNumber)))
        n = m_lastCopyNumber + 1;
    else if (QDir().mkpath(folder); !IsFolderEmpty(folder))
        n = int64_t(GetLastFileNumber(folder, QStringLiteral("image-*.dcm"), static_cast<uint32_t>(k * 1000))) + 1;

    ThreadState* state = State();
    const bool inTransaction = state && state->db->IsInTransaction();
    ProcessJournal& journal = CopyJournal(storage);
    const CopyJournalLock noting(storage, LOCK_SH);
    // The target is created exclusively: a slot taken meanwhile by another
    // process or thread moves the copy to the next number.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        if (n >= k * 1000 + 1000) {
            k = n / 1000;
            folder = storage + QLatin1Char('/') + FolderName(k);
            QDir().mkpath(folder);
        }
        const QString name = FileName(n);
        const QString target = folder + QLatin1Char('/') + name;
        // Noted before the file exists: a kill can leave a line without its
        // copy, never a copy without its line.
        const QByteArray line = QFile::encodeName(FolderName(k) + QLatin1Char('/') + name);
        const bool noted = journal.Add(line);
        // A link shares the source's permissions (a received file is its owner's alone); a copy is 0644.
        errno = linkIfPossible ? LinkFileExclusive(sourcePath, target) : EPERM;
        // Where no link can be made (another file system, one without links, too many links), the bytes are
        // copied under the same name.
        if (errno != 0 && errno != EEXIST)
            errno = CopyFileExclusive(sourcePath, target, 0644);
        const int result = errno;
        if (result == 0) {
            m_lastCopyStorage = storage;
            m_lastCopyNumber = n;
            if (inTransaction) {
                state->created.push_back(target);
                if (noted)
                    state->copyLines.push_back(line);
            } else if (noted) {
                // Outside a transaction the caller answers for the copy.
                journal.Strike(line);
            }
            return FolderName(k) + QLatin1Char('\\') + name;
        }
        // Whatever holds that name (or nothing) is not this copy's.
        if (noted)
            journal.Strike(line);
        errno = result;
        if (errno != EEXIST)
            break;
        ++n;
    }
    const int error = errno;
    if (state) {
        ++state->copyFailures.files;
        state->copyFailures.reason = QString::fromLocal8Bit(std::strerror(error == 0 ? EIO : error));
    }
    return {};
}

QString CQVDatabase::CopyFailures::Text(const QString& storageFolder) const
{
    return QStringLiteral("%1 files could not be copied into the database folder %2: %3.")
        .arg(files)
        .arg(QDir::toNativeSeparators(storageFolder), reason);
}

CQVDatabase::CopyFailures CQVDatabase::TakeCopyFailures()
{
    ThreadState* state = State();
    return state ? std::exchange(state->copyFailures, {}) : CopyFailures{};
}

void CQVDatabase::CopyFilesIntoStorage(const std::vector<int64_t>& imageIds)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    for (const int64_t id : imageIds) {
        const QString stored = GetImagePath(id);
        if (stored.isEmpty())
            continue;
        const QString resolved = ResolveStoredPath(stored);
        if (IsInStorageFolder(resolved))
            continue;
        // Each copy commits with its row's new path, or is removed with the
        // rolled-back change; nothing else waits for it.
        RunInTransaction([&] {
            const QString relative = CopyToStorage(resolved);
            if (relative.isEmpty())
                return;
            db->Query(QStringLiteral("UPDATE images SET path = ? WHERE id = ?"), {}, relative,
                      static_cast<long long>(id));
        });
    }
}

void CQVDatabase::StrikeCopyLines(std::vector<QByteArray>& lines)
{
    if (lines.empty())
        return;
    ProcessJournal& journal = CopyJournal(GetStorageFolder());
    for (const QByteArray& line : lines)
        journal.Strike(line);
    lines.clear();
}

int CQVDatabase::RemoveUncommittedCopies()
{
    const QString storage = GetStorageFolder();
    const QString folder = CopyJournalFolder(storage);
    // The usual case, read without a lock: no journal but this process's own.
    const QString own = QString::number(::getpid()) + QLatin1Char('-');
    const QStringList journals = QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
    if (std::all_of(journals.begin(), journals.end(), [&](const QString& name) { return name.startsWith(own); }))
        return 0;
    const CopyJournalLock sweeping(storage, LOCK_EX);
    if (!sweeping.Held())
        return 0;
    std::set<QByteArray> living;
    return SweepStaleJournals(folder, &living, [&](const std::set<QByteArray>& stale) -> int {
        static const QRegularExpression shape(QStringLiteral(R"(^(f-[0-9]{5,})/(image-[0-9]{9,}\.dcm)$)"));
        // The storage folder wherever a link puts it (it may lie on another
        // disk); below it no link is followed, so a journal line reaches
        // only a file that lies in the storage folder itself.
        const FileDescriptor root(
            ::open(QFile::encodeName(storage).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (!root.Valid())
            return 0;
        std::map<QByteArray, FileDescriptor> subfolders; // "f-NNNNN" → opened without following a link
        std::multimap<FileIdentity, Candidate> candidates;
        for (const QByteArray& line : stale) {
            // Copies of ended processes, except those a living process noted
            // again since (the same number taken anew).
            if (living.count(line))
                continue;
            const QRegularExpressionMatch match = shape.match(QFile::decodeName(line));
            if (!match.hasMatch())
                continue;
            const QByteArray subfolder = QFile::encodeName(match.captured(1));
            auto opened = subfolders.find(subfolder);
            if (opened == subfolders.end()) {
                const int fd = ::openat(root.Get(), subfolder.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                opened = subfolders.emplace(subfolder, FileDescriptor(fd)).first;
            }
            if (!opened->second.Valid())
                continue; // a link, or no folder
            Candidate candidate{opened->second.Get(), QFile::encodeName(match.captured(2))};
            struct stat status {
            };
            if (::fstatat(candidate.folder, candidate.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode))
                candidates.emplace(FileIdentity{status.st_dev, status.st_ino}, std::move(candidate));
        }
        if (candidates.empty())
            return 0;
        m_storageSweepGate.Pass();
        // A file a row names stays, whatever the journal says (the import
        // committed before its lines were struck off) and whatever path
        // names it: a row's file is known by its identity, with links
        // followed, so a link to its folder or a second hard link of it is
        // the same file. A row's file in the storage folder is looked up in
        // the folder opened above, not through the storage folder's path:
        // that path may lead to another folder by now (a link re-pointed to
        // another copy of it), whose files are not the candidates' files.
        CSQLiteDB::OpenOptions readOnly;
        readOnly.readOnly = true;
        std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(m_path, readOnly);
        if (!db)
            return -1;
        bool unsure = false;
        const auto rc = db->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
            const QString resolved = ResolveStoredPath(CellText(row, 0));
            QString stored = MakeStoredPath(resolved); // relative, with backslashes, inside the storage folder
            const bool inside = !stored.startsWith(QLatin1Char('/'));
            const QByteArray path =
                QFile::encodeName(inside ? stored.replace(QLatin1Char('\\'), QLatin1Char('/')) : resolved);
            struct stat status {
            };
            const int found = inside ? ::fstatat(root.Get(), path.constData(), &status, AT_SYMLINK_NOFOLLOW)
                                     : ::stat(path.constData(), &status);
            if (found == 0) {
                candidates.erase(FileIdentity{status.st_dev, status.st_ino});
                // A link a row names keeps what it leads to as well.
                if (inside && S_ISLNK(status.st_mode) && ::fstatat(root.Get(), path.constData(), &status, 0) == 0)
                    candidates.erase(FileIdentity{status.st_dev, status.st_ino});
            } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ENAMETOOLONG) {
                // The row may name one of the candidates: nothing goes.
                unsure = true;
                return ISQLiteDB::kAbort;
            }
            return candidates.empty() ? ISQLiteDB::kAbort : ISQLiteDB::kOk;
        });
        if (unsure || (rc != ISQLiteDB::kOk && rc != ISQLiteDB::kDone && !candidates.empty()))
            return -1;
        int removed = 0;
        for (const auto& [identity, candidate] : candidates) {
            // Still the file looked at above, not one put in its place since.
            struct stat status {
            };
            if (::fstatat(candidate.folder, candidate.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(status.st_mode) || FileIdentity{status.st_dev, status.st_ino} != identity)
                continue;
            if (::unlinkat(candidate.folder, candidate.name.constData(), 0) == 0)
                ++removed;
        }
        return removed;
    });
}

void CQVDatabase::DeleteAfterCommit(const QString& resolvedPath)
{
    ThreadState* state = State();
    if (state && state->db->IsInTransaction())
        state->pendingDeletes.push_back(resolvedPath);
    else
        RemoveStorageFile(resolvedPath);
}

bool CQVDatabase::RemoveStorageFile(const QString& resolvedPath) const
{
    if (!IsInStorageFolder(resolvedPath))
        return false;
    // The folder holding the file, with links resolved, must lie inside the
    // storage folder as well: a planted link to another folder is not followed.
    const QString storage = QFileInfo(GetStorageFolder()).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(resolvedPath).absolutePath()).canonicalFilePath();
    if (storage.isEmpty() || parent.isEmpty())
        return false;
    if (parent != storage && !parent.startsWith(storage + QLatin1Char('/')))
        return false;
    const QByteArray native = QFile::encodeName(resolvedPath);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(native.constData()) == 0;
}
