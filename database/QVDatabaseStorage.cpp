// The storage folder of copied files: "<title>.qvstorage/f-NNNNN/image-NNNNNNNNN.dcm",
// 1000 files per sub-folder, file numbers running on across sub-folders.
#include "database/QVDatabase.h"

#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
        // A link shares the source's permissions (a received file is its owner's alone); a copy is 0644.
        errno = linkIfPossible ? LinkFileExclusive(sourcePath, target) : EPERM;
        // Where no link can be made (another file system, one without links, too many links), the bytes are
        // copied under the same name.
        if (errno != 0 && errno != EEXIST)
            errno = CopyFileExclusive(sourcePath, target, 0644);
        if (errno == 0) {
            m_lastCopyStorage = storage;
            m_lastCopyNumber = n;
            if (ThreadState* state = State(); state && state->db->IsInTransaction())
                state->created.push_back(target);
            return FolderName(k) + QLatin1Char('\\') + name;
        }
        if (errno != EEXIST)
            break;
        ++n;
    }
    const int error = errno;
    if (ThreadState* state = State()) {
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
        const QString relative = CopyToStorage(resolved);
        if (relative.isEmpty())
            continue;
        const auto rc = db->Query(QStringLiteral("UPDATE images SET path = ? WHERE id = ?"), {}, relative,
                                  static_cast<long long>(id));
        if (rc != ISQLiteDB::kDone)
            RemoveStorageFile(ResolveStoredPath(relative));
    }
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
