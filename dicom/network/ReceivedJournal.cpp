#include "dicom/network/ReceivedJournal.h"

#include "dicom/network/ReceivedFile.h"

#include "foundation/FileUtils.h"
#include "platform/AppFolders.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/diutil.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::int64_t kMaxListBytes = kMaxReceivedListBytes;

// The signs of the list's lines.
constexpr char kListed = '+';
constexpr char kStruckOff = '-';
constexpr char kToDelete = 'x';         // struck off, to delete at exit
constexpr char kToDeleteWhenHeld = '!'; // struck off, to delete at exit only while the database holds its data
constexpr char kKept = 'k';             // a database links the file itself: never deleted while it names it

// A line's writer when it named none (a list of an earlier version): a process that has ended.
constexpr char kNoOwner[] = "-";
// Between a mark's database and the identity of that database's file, in one field: never part of a path the list
// writes (percent-encoded), and read by an earlier version as part of a database path that names no database.
constexpr char kIdentitySeparator = '#';

struct Journal {
    std::mutex mutex;
    QString path;     // of the list this process writes, empty until first used
    int fd = -1;      // opened for appending
    dev_t device = 0; // the file `fd` is open on
    ino_t inode = 0;
    bool startNewLine = false;   // the list ends inside a line a killed writer left unfinished
    QString refused;             // a list found not to be one this program wrote: never read or written again
    QHash<QString, int> waiting; // listed and not yet filed, with how often they were listed
    QSet<QString> toDelete;      // recorded for deletion at exit
    QStringList toDeleteOrder;   // the same, in the order they were recorded
    // Of those, the ones the exit deletes only while the database holds their data: filed ones, and any listed for
    // filing since (the only copy of an instance its sender was told is stored, until the database holds it).
    QSet<QString> whenHeld;
    // This process's name in the lines it writes, and the lock it holds on "<owners>/<name>.lock" while it lives;
    // made on the first line. Empty name: the lock could not be made, and the lines name no writer.
    QByteArray owner;
    QString ownerLock;
    int ownerFd = -1;
    bool takenOver = false; // the start has read the list
};

Journal& TheJournal()
{
    // Never destroyed: a storage worker may still write while the process ends.
    static Journal* journal = new Journal;
    return *journal;
}

// A path's UTF-8 percent-encoded, '/' and the unreserved characters as they are. Most paths hold nothing to encode:
// they cost one conversion, for a list of a killed receive names hundreds of thousands.
QByteArray Encoded(const QString& path)
{
    QByteArray utf8 = path.toUtf8();
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == '/';
    };
    if (std::all_of(utf8.cbegin(), utf8.cend(), plain))
        return utf8;
    return utf8.toPercentEncoding("/");
}

// --- Who wrote a line, and whether that process still runs ----------------------------------------------------

QString OwnersFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/received-owners");
}

// "<pid>-<16 hexadecimal digits>": the only names a lock is looked for under.
bool IsOwnerName(const QByteArray& name)
{
    const qsizetype dash = name.indexOf('-');
    if (dash <= 0 || dash > 10 || name.size() - dash - 1 != 16)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == dash)
            continue;
        const bool digit = c >= '0' && c <= '9';
        if (i < dash ? !digit : !(digit || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool SameFile(int fd, const QByteArray& path)
{
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Caller holds the mutex. This process's name, made with its lock on first use (again after the data folder
// moved); empty when no lock could be made.
const QByteArray& Owner(Journal& journal)
{
    const QString folder = OwnersFolder();
    if (journal.ownerFd >= 0 && journal.ownerLock.startsWith(folder + QLatin1Char('/')))
        return journal.owner;
    if (journal.ownerFd >= 0)
        ::close(journal.ownerFd);
    journal.ownerFd = -1;
    journal.owner.clear();
    journal.ownerLock.clear();
    AppFolders::EnsureFolder(AppFolders::DataFolder());
    if (!QDir().mkpath(folder))
        return journal.owner;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const quint64 random = QRandomGenerator::system()->generate64();
        const QByteArray name = QByteArray::number(qint64(::getpid())) + '-' +
                                QByteArray::number(random, 16).rightJustified(16, '0').right(16);
        const QString lock = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".lock");
        const QByteArray native = QFile::encodeName(lock);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        // A start that sweeps ended writers' locks may have removed the name before the lock was taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, native)) {
            journal.owner = name;
            journal.ownerLock = lock;
            journal.ownerFd = fd;
            return journal.owner;
        }
        ::close(fd);
    }
    DCMNET_ERROR("cannot make the lock that tells other processes this one lives: " << folder.toStdString());
    return journal.owner;
}

// Whether the process that wrote lines as `owner` still runs; `self` is this process's name (it does).
bool OwnerLives(const QByteArray& self, const QByteArray& owner)
{
    if (owner.isEmpty() || owner == kNoOwner)
        return false;
    if (owner == self)
        return true;
    if (!IsOwnerName(owner))
        return false;
    const QByteArray lock =
        QFile::encodeName(OwnersFolder() + QLatin1Char('/') + QString::fromLatin1(owner) + QStringLiteral(".lock"));
    const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    bool lives = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        lives = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return lives;
}

// Caller holds the mutex. This process's name as its lines carry it, without making one: empty while it has
// written none.
QByteArray OwnName(const Journal& journal)
{
    return journal.ownerFd >= 0 ? journal.owner : QByteArray();
}

// Removes the locks of processes that have ended: what they wrote reads as an ended process's all the same.
void RemoveEndedOwnerLocks(const Journal& journal)
{
    const QString folder = OwnersFolder();
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden)) {
        const QString lock = folder + QLatin1Char('/') + name;
        if (lock == journal.ownerLock || !IsOwnerName(name.chopped(5).toLatin1()))
            continue;
        const QByteArray native = QFile::encodeName(lock);
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {
        };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, native))
            ::unlink(native.constData());
        ::close(fd);
    }
}

// Whether the processes that wrote lines still run, each asked once.
class Owners
{
public:
    explicit Owners(QByteArray self) : m_self(std::move(self)) {}
    // This process's name changes once, when it writes its first line.
    void SetSelf(const QByteArray& self) { m_self = self; }
    bool Lives(std::string_view owner)
    {
        const QByteArray raw = QByteArray::fromRawData(owner.data(), qsizetype(owner.size()));
        if (!m_self.isEmpty() && raw == m_self)
            return true;
        auto known = m_lives.constFind(raw);
        if (known == m_lives.cend())
            known = m_lives.insert(QByteArray(owner.data(), qsizetype(owner.size())), OwnerLives(m_self, raw));
        return known.value();
    }

private:
    QByteArray m_self;
    QHash<QByteArray, bool> m_lives;
};

// --- Lines ----------------------------------------------------------------------------------------------------

// Parts of the list's text; they point into the bytes read, which outlive them.
using Bytes = std::string_view;

Bytes ViewOf(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray Copied(Bytes bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString DecodedPath(Bytes encoded)
{
    if (encoded.find('%') == Bytes::npos)
        return QString::fromUtf8(encoded.data(), qsizetype(encoded.size()));
    return QUrl::fromPercentEncoding(QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size())));
}

// The file system's name of a path the list holds: the list encodes a path's UTF-8, and Qt names files in UTF-8 on
// this platform, so no text is made on the way.
QByteArray NativePath(Bytes encoded)
{
    if (encoded.find('%') == Bytes::npos)
        return Copied(encoded);
    return QByteArray::fromPercentEncoding(QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size())));
}

// `identity` (IdentityOf) follows a mark's database after kIdentitySeparator.
QByteArray Line(char sign, const QString& path, const QByteArray& owner, const QString& database = QString(),
                const QByteArray& identity = QByteArray())
{
    QByteArray line;
    line.append(sign);
    line.append(Encoded(path));
    line.append(' ');
    line.append(owner.isEmpty() ? QByteArray(kNoOwner) : owner);
    if (sign == kKept) {
        line.append(' ');
        line.append(Encoded(database));
        if (!identity.isEmpty()) {
            line.append(kIdentitySeparator);
            line.append(identity);
        }
    }
    line.append('\n');
    return line;
}

struct ListLine {
    char sign = '\0';
    Bytes path;          // percent-encoded
    Bytes owner;         // kNoOwner when the line names none
    Bytes databaseField; // a mark's last field: its database, and the identity of that database's file
    Bytes database;      // of a mark, percent-encoded
    Bytes identity;      // of a mark's database file; empty in a mark of an earlier version
    Bytes text;          // the whole line with its end
};

// One complete line (`line` without its end); false for anything else.
bool ParseLine(Bytes line, ListLine& out)
{
    if (line.size() < 2)
        return false;
    const char sign = line[0];
    if (sign != kListed && sign != kStruckOff && sign != kToDelete && sign != kToDeleteWhenHeld && sign != kKept)
        return false;
    Bytes fields[3];
    int count = 0;
    std::size_t start = 1;
    for (;;) {
        if (count == 3)
            return false; // a fourth field
        const std::size_t space = line.find(' ', start);
        fields[count++] = line.substr(start, space == Bytes::npos ? Bytes::npos : space - start);
        if (space == Bytes::npos)
            break;
        start = space + 1;
    }
    if (fields[0].empty())
        return false;
    out.sign = sign;
    out.path = fields[0];
    out.owner = count > 1 && !fields[1].empty() ? fields[1] : Bytes(kNoOwner);
    out.databaseField = count > 2 ? fields[2] : Bytes();
    const std::size_t separator = out.databaseField.find(kIdentitySeparator);
    out.database = out.databaseField.substr(0, separator);
    out.identity = separator == Bytes::npos ? Bytes() : out.databaseField.substr(separator + 1);
    return sign != kKept || !out.database.empty();
}

// Calls `visit` with each complete line of the list's text, in order; an unfinished last line (its write never
// completed) and lines of no known shape are passed over.
template <typename Visit> void ForEachLine(Bytes text, Visit&& visit)
{
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(data + start, '\n', size - start);
        if (!found)
            break;
        const std::size_t end = std::size_t(static_cast<const char*>(found) - data);
        ListLine line;
        if (ParseLine(Bytes(data + start, end - start), line)) {
            line.text = Bytes(data + start, end - start + 1);
            visit(static_cast<const ListLine&>(line));
        }
        start = end + 1;
    }
}

bool IsRecord(char sign)
{
    return sign == kListed || sign == kToDelete || sign == kToDeleteWhenHeld;
}

// The spelling a received file is compared by, percent-encoded as the list writes paths: its folder's real path
// and its name (an import may name the receive folder through a link, or with a trailing separator). A folder that
// does not resolve keeps its spelling. Each folder is resolved once.
class FileKeys
{
public:
    QByteArray OfEncoded(Bytes encoded)
    {
        const std::size_t slash = encoded.rfind('/');
        const Bytes name = slash == Bytes::npos ? encoded : encoded.substr(slash + 1);
        QByteArray key;
        if (slash != Bytes::npos) {
            const Bytes folder = encoded.substr(0, slash + 1);
            if (!m_lastKnown || folder != Bytes(m_lastFolder)) {
                auto known = m_folders.find(std::string(folder));
                if (known == m_folders.end()) {
                    const QString real = QFileInfo(DecodedPath(folder)).canonicalFilePath();
                    known =
                        m_folders.emplace(std::string(folder), real.isEmpty() ? Copied(folder) : Encoded(real) + '/')
                            .first;
                }
                m_lastFolder = known->first;
                m_lastKey = known->second;
                m_lastKnown = true;
            }
            key = m_lastKey;
        }
        // A name spelt with other escapes than the list's own reads the same.
        if (name.find('%') != Bytes::npos)
            key += Encoded(DecodedPath(name));
        else
            key.append(name.data(), qsizetype(name.size()));
        return key;
    }
    QByteArray Of(const QString& path)
    {
        const QByteArray encoded = Encoded(path);
        return OfEncoded(ViewOf(encoded));
    }

private:
    std::unordered_map<std::string, QByteArray> m_folders;
    std::string m_lastFolder;
    QByteArray m_lastKey;
    bool m_lastKnown = false;
};

// IsReceivedFileIn for many files at once: the storage folders and each folder a file lies in are resolved once
// (a list of a killed receive names hundreds of thousands of files in one folder).
class ReceivedFileCheck
{
public:
    explicit ReceivedFileCheck(const QStringList& folders)
    {
        for (const QString& folder : folders)
            if (!folder.isEmpty())
                if (const QString real = QFileInfo(folder).canonicalFilePath(); !real.isEmpty())
                    m_folders.insert(real);
    }
    bool operator()(const QString& path)
    {
        const qsizetype slash = ReceivedInstanceFileSlash(path);
        if (slash < 0)
            return false;
        const QString folder = path.left(slash + 1);
        auto known = m_parents.constFind(folder);
        if (known == m_parents.cend()) {
            const QString parent = QFileInfo(folder).canonicalFilePath();
            known = m_parents.insert(folder, !parent.isEmpty() && m_folders.contains(parent));
        }
        return known.value();
    }

private:
    QSet<QString> m_folders;        // real paths
    QHash<QString, bool> m_parents; // a folder as spelt → whether it is one of them
};

// --- Databases that marks name ----------------------------------------------------------------------------------

// The identity of the file at `native` as a mark carries it: its device and inode, and its birth time where the
// file system keeps one (an inode freed by a deleted database may be given to the next file made), in hexadecimal,
// "<device>:<inode>[:<seconds>.<nanoseconds>]". Empty, with `error` set, when it cannot be looked at.
QByteArray IdentityOf(const QByteArray& native, int& error)
{
    struct statx st {
    };
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &st) != 0) {
        error = errno;
        return QByteArray();
    }
    error = 0;
    QByteArray identity = QByteArray::number(quint64(makedev(st.stx_dev_major, st.stx_dev_minor)), 16) + ':' +
                          QByteArray::number(quint64(st.stx_ino), 16);
    if (st.stx_mask & STATX_BTIME)
        identity += ':' + QByteArray::number(qint64(st.stx_btime.tv_sec), 16) + '.' +
                    QByteArray::number(quint64(st.stx_btime.tv_nsec), 16);
    return identity;
}

// Whether two identities name one file: device and inode agree, and so does the birth time where both carry one.
bool SameIdentity(Bytes marked, Bytes now)
{
    const auto part = [](Bytes identity, int index) {
        for (int i = 0; i < index; ++i) {
            const std::size_t colon = identity.find(':');
            if (colon == Bytes::npos)
                return Bytes();
            identity = identity.substr(colon + 1);
        }
        return identity.substr(0, identity.find(':'));
    };
    if (part(marked, 0) != part(now, 0) || part(marked, 1) != part(now, 1) || part(marked, 0).empty())
        return false;
    const Bytes markedBirth = part(marked, 2);
    const Bytes birth = part(now, 2);
    return markedBirth.empty() || birth.empty() || markedBirth == birth;
}

// What lies at the path of a mark's database.
enum class MarkedDatabase {
    There,     // the database file the mark was written for
    Elsewhere, // nothing, or another file: the database was moved or deleted, and if moved, it may name the file still
    Unproven,  // a file, and the mark (of an earlier version) names its database by path alone
    Unknown,   // the path cannot be looked at now (no access, an I/O error)
};

// What the disk says of the files and databases marks name, each path looked at once.
class DiskFacts
{
public:
    bool FileGone(Bytes encoded)
    {
        const QByteArray raw = QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size()));
        auto known = m_gone.constFind(raw);
        if (known == m_gone.cend()) {
            struct stat st {
            };
            const bool gone = ::lstat(NativePath(encoded).constData(), &st) != 0 && errno == ENOENT;
            known = m_gone.insert(Copied(encoded), gone);
        }
        return known.value();
    }
    MarkedDatabase Database(Bytes database, Bytes identity)
    {
        const QByteArray raw = QByteArray::fromRawData(database.data(), qsizetype(database.size()));
        auto known = m_databases.constFind(raw);
        if (known == m_databases.cend()) {
            DatabaseFile file;
            int error = 0;
            file.identity = IdentityOf(NativePath(database), error);
            file.there = error == 0;
            file.unknown = error != 0 && error != ENOENT && error != ENOTDIR;
            known = m_databases.insert(Copied(database), file);
        }
        const DatabaseFile& file = known.value();
        if (file.unknown)
            return MarkedDatabase::Unknown;
        if (!file.there)
            return MarkedDatabase::Elsewhere;
        if (identity.empty())
            return MarkedDatabase::Unproven;
        return SameIdentity(identity, ViewOf(file.identity)) ? MarkedDatabase::There : MarkedDatabase::Elsewhere;
    }

private:
    struct DatabaseFile {
        QByteArray identity;
        bool there = false;
        bool unknown = false;
    };
    QHash<QByteArray, bool> m_gone;
    QHash<QByteArray, DatabaseFile> m_databases;
};

// Which marks still tell something. A mark of a process that runs stays as it is (its import may not have
// committed yet). One of a process that has ended goes when its file is gone, and when its database is not at its
// path any more while no line records the file (the exit that judges a recorded file learns from it that the
// database moved, and keeps the file for good); of marks that say the same of one file and one database file, one
// stays.
class MarkCompaction
{
public:
    // `text`: the list whose marks are judged, whose record lines say which files are recorded.
    MarkCompaction(Owners& owners, DiskFacts& disk, FileKeys& keys, Bytes text)
        : m_owners(owners), m_disk(disk), m_keys(keys), m_text(text)
    {
    }
    bool Keeps(const ListLine& mark)
    {
        if (m_owners.Lives(mark.owner))
            return true;
        if (m_disk.FileGone(mark.path))
            return false;
        const QByteArray key = m_keys.OfEncoded(mark.path);
        if (m_disk.Database(mark.database, mark.identity) == MarkedDatabase::Elsewhere && !Recorded().contains(key))
            return false;
        QByteArray fact = key;
        fact += ' ';
        fact.append(mark.databaseField.data(), qsizetype(mark.databaseField.size()));
        if (m_facts.contains(fact))
            return false;
        m_facts.insert(fact);
        return true;
    }

private:
    // The files the list's records name, by FileKeys: looked up only when a mark's database is gone, so a list of
    // many records and few marks is not gone through for them.
    const QSet<QByteArray>& Recorded()
    {
        if (!m_recordedKnown) {
            m_recordedKnown = true;
            ForEachLine(m_text, [this](const ListLine& line) {
                if (IsRecord(line.sign))
                    m_recorded.insert(m_keys.OfEncoded(line.path));
            });
        }
        return m_recorded;
    }

    Owners& m_owners;
    DiskFacts& m_disk;
    FileKeys& m_keys;
    Bytes m_text;
    bool m_recordedKnown = false;
    QSet<QByteArray> m_recorded;
    QSet<QByteArray> m_facts;
};

// Lines to leave out of a rewrite, by their whole text.
using LineSet = std::unordered_set<Bytes>;

// --- The file -------------------------------------------------------------------------------------------------

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Why the list at `path` is not read or written, for the log.
std::string RefusalText(const QString& path, int refusal)
{
    std::string why;
    switch (refusal) {
    case ELOOP:
        why = "it is a symbolic link";
        break;
    case EISDIR:
        why = "it is a folder";
        break;
    case ENODEV:
        why = "it is not a regular file (a FIFO, a device or a socket)";
        break;
    case EFBIG:
        why = "it is larger than " + std::to_string(kMaxListBytes) + " bytes";
        break;
    default:
        why = std::strerror(refusal);
        break;
    }
    return "the list of received files to file is left as it is and not used: " + path.toStdString() + ": " + why;
}

// The lock every process takes beside the list: shared to append, exclusive to rewrite, so that no line another
// process appends falls between a rewrite's reading and its renaming. A lock that cannot be made (a FIFO at its
// name, a folder that cannot be written) is gone without; the list itself is refused on its own terms.
class ListLock
{
public:
    ListLock(const QString& list, bool exclusive)
    {
        AppFolders::EnsureFolder(AppFolders::DataFolder());
        const QByteArray name = QFile::encodeName(list + QStringLiteral(".lock"));
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {
        };
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0)
            return;
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~ListLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    int m_fd = -1;
};

// Caller holds the mutex and the list lock. Opens the list that stands at its name now for appending: another
// process's rewrite may have put a new file in place since the last line.
bool OpenForAppending(Journal& journal)
{
    const QString path = ReceivedJournalPath();
    const QByteArray native = QFile::encodeName(path);
    if (journal.fd >= 0 && journal.path == path) {
        struct stat named {
        };
        if (::lstat(native.constData(), &named) == 0 && named.st_dev == journal.device && named.st_ino == journal.inode)
            return true;
    }
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    journal.path = path;
    if (journal.refused == path)
        return false;
    AppFolders::EnsureFolder(AppFolders::DataFolder());
    // Never through a link, never into a FIFO or a device: what lies there is left alone.
    if (const int refusal = OpenOwnRegularFileForAppending(path, kMaxListBytes, journal.fd); refusal != 0) {
        DCMNET_ERROR("cannot open the list of received files to file: " << RefusalText(path, refusal));
        journal.fd = -1;
        return false;
    }
    struct stat st {
    };
    ::fstat(journal.fd, &st);
    journal.device = st.st_dev;
    journal.inode = st.st_ino;
    // A killed writer's unfinished line: the next line starts on a line of its own.
    char last = '\n';
    journal.startNewLine = st.st_size > 0 && ::pread(journal.fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
    return true;
}

// Replaces the file at `path` with `bytes` in one rename.
bool WriteAside(const QString& path, const QByteArray& bytes)
{
    CIncomingFile file(path);
    if (!file.IsOpen())
        return false;
    const int fd = ::open(QFile::encodeName(file.TempPath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes);
    ::close(fd);
    return written && file.Commit();
}

// Caller holds the mutex. The lines of what this process has waiting and recorded: the records first (a record
// strikes off a listing before it, and a listing after a record reads as the stricter terms a file waiting for
// the database has anyway), then each listing as often as it was listed, `unfiled` giving their order.
QByteArray OwnLines(Journal& journal, const QStringList& unfiled)
{
    if (journal.toDeleteOrder.isEmpty() && unfiled.isEmpty())
        return QByteArray();
    const QByteArray& owner = Owner(journal);
    QByteArray lines;
    for (const QString& received : journal.toDeleteOrder)
        lines += Line(journal.whenHeld.contains(received) ? kToDeleteWhenHeld : kToDelete, received, owner);
    for (const QString& received : unfiled)
        lines += Line(kListed, received, owner);
    return lines;
}

// Caller holds the mutex. The files waiting, each as often as it was listed.
QStringList WaitingList(const Journal& journal)
{
    QStringList unfiled;
    for (auto it = journal.waiting.cbegin(); it != journal.waiting.cend(); ++it)
        for (int i = 0; i < it.value(); ++i)
            unfiled.push_back(it.key());
    return unfiled;
}

// Caller holds the mutex and the list lock, exclusively. Puts `kept` (other processes' lines, marks) and this
// process's `own` lines in place of the list, an empty list too: a list's file only ever grows where it stands.
// False when it could not (logged).
bool ReplaceList(Journal& journal, const QString& path, QByteArray kept, const QByteArray& own)
{
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    QByteArray lines = std::move(kept);
    lines += own;
    if (lines.size() > kMaxListBytes) {
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString() << ": it would grow past "
                                                                   << kMaxListBytes << " bytes");
        return false;
    }
    if (!WriteAside(path, lines)) {
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString());
        return false;
    }
    return true;
}

// The list as one read saw it: its text, and the file it was read from.
struct ListRead {
    QByteArray text;
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads the list whole: 0, or the errno value that refused it (as ReadOwnRegularFile).
int ReadList(const QString& path, ListRead& read)
{
    read = ListRead();
    int fd = -1;
    if (const int refusal = OpenOwnRegularFileForReading(path, kMaxListBytes, fd); refusal != 0)
        return refusal;
    struct stat st {
    };
    int failure = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (failure == 0)
        failure = ReadOpenFile(fd, kMaxListBytes, read.text);
    ::close(fd);
    read.device = st.st_dev;
    read.inode = st.st_ino;
    return failure;
}

// The lines appended to the list since `seen` was read, from the end of its last complete line on, when the list is
// still the file `seen` was read from and still holds what was read where it was: a list's file only ever grows by
// appends (a rewrite, an emptying included, puts another file in its place), which the first and last bytes read
// confirm. False when the list must be read whole.
bool ReadAppendedLines(const QString& path, const ListRead& seen, QByteArray& appended)
{
    constexpr qsizetype kCompared = 4096;
    const qsizetype complete = seen.text.lastIndexOf('\n') + 1;
    int fd = -1;
    if (complete == 0 || OpenOwnRegularFileForReading(path, kMaxListBytes, fd) != 0)
        return false;
    struct stat st {
    };
    bool same =
        ::fstat(fd, &st) == 0 && st.st_dev == seen.device && st.st_ino == seen.inode && st.st_size >= seen.text.size();
    for (const qsizetype at : {qsizetype(0), std::max<qsizetype>(0, complete - kCompared)}) {
        const qsizetype length = std::min(kCompared, complete - at);
        QByteArray bytes(length, '\0');
        same = same && ::pread(fd, bytes.data(), std::size_t(length), off_t(at)) == ssize_t(length) &&
               std::memcmp(bytes.constData(), seen.text.constData() + at, std::size_t(length)) == 0;
    }
    same = same && ::lseek(fd, off_t(complete), SEEK_SET) == off_t(complete) &&
           ReadOpenFile(fd, kMaxListBytes - complete, appended) == 0;
    ::close(fd);
    return same;
}

// Caller holds the mutex. Rewrites this process's lines as what it now has waiting and recorded, leaving every
// other process's lines and every mark as they are, but the marks in `drop` (a start folds the marks). With
// `seen`, a read of the list made since (whose text `drop` may point into), only what was appended after it is read
// again.
void RewriteOwnLines(Journal& journal, const LineSet& drop = {}, const ListRead* seen = nullptr)
{
    const QString path = ReceivedJournalPath();
    if (journal.refused == path)
        return;
    const ListLock lock(path, true);
    QByteArray text;
    Bytes before; // lines of `seen` that stand in the list as they were
    int refusal = 0;
    if (seen && ReadAppendedLines(path, *seen, text)) {
        before = Bytes(seen->text.constData(), std::size_t(seen->text.lastIndexOf('\n') + 1));
    } else {
        refusal = ReadOwnRegularFile(path, kMaxListBytes, text);
        if (refusal != 0 && refusal != ENOENT) {
            DCMNET_ERROR(RefusalText(path, refusal));
            return;
        }
    }
    const QByteArray owner = OwnName(journal);
    QByteArray kept;
    kept.reserve(qsizetype(before.size()) + text.size());
    const auto keep = [&](const ListLine& line) {
        if (line.sign == kKept ? drop.empty() || !drop.count(line.text)
                               : owner.isEmpty() || line.owner != ViewOf(owner))
            kept.append(line.text.data(), qsizetype(line.text.size()));
    };
    ForEachLine(before, keep);
    ForEachLine(ViewOf(text), keep);
    text = QByteArray();
    const QByteArray own = OwnLines(journal, WaitingList(journal));
    if (refusal == ENOENT && kept.isEmpty() && own.isEmpty())
        return;
    ReplaceList(journal, path, std::move(kept), own);
}

// Caller holds the mutex. Drops the marks that tell nothing any more (MarkCompaction, each file and database looked
// at on the disk) and repeated lines of marks; every other byte of the list stays as it stands. False when there
// was nothing to drop, or the list could not be read or written (logged).
bool CompactMarks(Journal& journal)
{
    const QString path = ReceivedJournalPath();
    if (journal.refused == path)
        return false;
    const ListLock lock(path, true);
    QByteArray text;
    if (const int refusal = ReadOwnRegularFile(path, kMaxListBytes, text); refusal != 0) {
        if (refusal != ENOENT)
            DCMNET_ERROR(RefusalText(path, refusal));
        return false;
    }
    Owners owners(OwnName(journal));
    DiskFacts disk;
    FileKeys keys;
    MarkCompaction compaction(owners, disk, keys, ViewOf(text));
    LineSet marks;
    QByteArray kept;
    kept.reserve(text.size());
    const char* data = text.constData();
    const std::size_t size = std::size_t(text.size());
    std::size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(data + start, '\n', size - start);
        const std::size_t end = found ? std::size_t(static_cast<const char*>(found) - data) + 1 : size;
        const Bytes segment(data + start, end - start);
        ListLine line;
        const bool mark = found && ParseLine(segment.substr(0, segment.size() - 1), line) && line.sign == kKept;
        line.text = segment;
        if (!mark || (marks.insert(segment).second && compaction.Keeps(line)))
            kept.append(segment.data(), qsizetype(segment.size()));
        start = end;
    }
    if (kept.size() == text.size())
        return false;
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    if (!WriteAside(path, kept)) {
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString());
        return false;
    }
    return true;
}

// Caller holds the mutex. One write: a kill cuts at most the last line. A write that would take the list past its
// bound is not made, or the next start would refuse the whole list; the marks that tell nothing any more make
// room first where they can.
bool Append(Journal& journal, const QByteArray& lines)
{
    for (bool compacted = false;; compacted = true) {
        {
            const ListLock lock(ReceivedJournalPath(), false);
            if (!OpenForAppending(journal))
                return false;
            QByteArray line = lines;
            if (journal.startNewLine)
                line.prepend('\n');
            struct stat st {
            };
            if (::fstat(journal.fd, &st) != 0) {
                DCMNET_ERROR("cannot write the list of received files: " << journal.path.toStdString() << ": "
                                                                         << std::strerror(errno));
                return false;
            }
            if (st.st_size + line.size() <= kMaxListBytes) {
                if (!WriteAll(journal.fd, line)) {
                    DCMNET_ERROR("cannot write the list of received files: " << journal.path.toStdString() << ": "
                                                                             << std::strerror(errno));
                    return false;
                }
                journal.startNewLine = false;
                return true;
            }
        }
        if (compacted || !CompactMarks(journal)) {
            DCMNET_ERROR("cannot write the list of received files: "
                         << journal.path.toStdString() << ": it would grow past " << kMaxListBytes << " bytes");
            return false;
        }
    }
}

// Caller holds the mutex. Strikes the paths off (one listing each) and appends `sign` lines for those it
// concerns; when nothing of this process's own waits or is recorded any more, its lines go from the list.
void StrikeOff(Journal& journal, const QStringList& paths, char sign)
{
    const bool recording = sign == kToDelete || sign == kToDeleteWhenHeld;
    QByteArray lines;
    const QByteArray& owner = Owner(journal);
    for (const QString& path : paths) {
        bool concerned = false;
        if (const auto it = journal.waiting.find(path); it != journal.waiting.end()) {
            if (--it.value() <= 0)
                journal.waiting.erase(it);
            concerned = true;
        }
        if (recording && !journal.toDelete.contains(path)) {
            journal.toDelete.insert(path);
            journal.toDeleteOrder.push_back(path);
            concerned = true;
        }
        // A file recorded both ways is deleted only on the stricter terms.
        if (sign == kToDeleteWhenHeld && !journal.whenHeld.contains(path)) {
            journal.whenHeld.insert(path);
            concerned = true;
        }
        if (concerned)
            lines += Line(sign, path, owner);
    }
    if (lines.isEmpty())
        return;
    if (journal.waiting.isEmpty() && journal.toDelete.isEmpty()) {
        // Nothing of this process's waits: its lines go (another process's stay).
        RewriteOwnLines(journal);
        return;
    }
    Append(journal, lines);
}

// The storage folders received files lie in: the configured one and the default one that stands in for it.
QStringList StorageFolders()
{
    QStringList folders{settings::DicomServers::GetDefaultStorageFolder()};
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    if (options && !options->folder.isEmpty())
        folders.push_back(options->folder);
    return folders;
}

} // namespace

QString ReceivedJournalPath()
{
    return AppFolders::DataFolder() + QStringLiteral("/received-unfiled.list");
}

bool ListUnfiledReceivedFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return true;
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    QByteArray lines;
    const QByteArray& owner = Owner(journal);
    for (const QString& path : paths)
        lines += Line(kListed, path, owner);
    if (!Append(journal, lines))
        return false;
    for (const QString& path : paths) {
        ++journal.waiting[path];
        // Recorded for deletion earlier: from now on it goes only once the database holds it. A start that reads
        // this line after the record knows the same.
        if (journal.toDelete.contains(path))
            journal.whenHeld.insert(path);
    }
    return true;
}

void MarkReceivedFilesFiled(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    StrikeOff(journal, paths, kStruckOff);
}

void MarkReceivedFilesForDeletionAtExit(const QStringList& paths, bool whenHeld)
{
    if (paths.isEmpty())
        return;
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    StrikeOff(journal, paths, whenHeld ? kToDeleteWhenHeld : kToDelete);
}

bool MarkReceivedFilesKept(const QStringList& paths, const QString& database)
{
    if (paths.isEmpty() || database.isEmpty())
        return true;
    // A received file has a received instance's name. Under another name only a symbolic link (to the file, or to
    // a folder on its path: the name it reaches is the received one) or a hard link reaches one, so a link import
    // of a user's folder of thousands of files looks at each once and reads nothing else.
    struct Candidate {
        QString reached; // the path the link leads to, or the path itself
        dev_t device = 0;
        ino_t inode = 0;
        bool hardLinked = false;
    };
    std::vector<Candidate> candidates;
    for (const QString& named : paths) {
        const QByteArray native = QFile::encodeName(named);
        struct stat st {
        };
        if (::lstat(native.constData(), &st) != 0)
            continue;
        QString reached = named;
        if (S_ISLNK(st.st_mode)) {
            if (::stat(native.constData(), &st) != 0)
                continue;
            reached = QFileInfo(named).canonicalFilePath();
        }
        if (reached.isEmpty() || !S_ISREG(st.st_mode))
            continue;
        const bool hardLinked = st.st_nlink > 1;
        if (hardLinked || IsReceivedInstanceName(reached.mid(reached.lastIndexOf(QLatin1Char('/')) + 1)))
            candidates.push_back({reached, st.st_dev, st.st_ino, hardLinked});
    }
    if (candidates.empty())
        return true;
    // Another process reads the mark: the database by its absolute path, and by its file, which a rename keeps.
    const QString databasePath = QFileInfo(database).absoluteFilePath();
    int error = 0;
    const QByteArray identity = IdentityOf(QFile::encodeName(databasePath), error);
    QByteArray field = Encoded(databasePath);
    if (!identity.isEmpty())
        field += kIdentitySeparator + identity;

    Journal& journal = TheJournal();
    const QString path = ReceivedJournalPath();
    QByteArray self;
    bool refused = false;
    {
        std::lock_guard lock(journal.mutex);
        self = OwnName(journal);
        refused = journal.refused == path;
    }
    // The received files are those the shared list records (listed for filing, or for deletion at exit), whichever
    // process listed them with whatever storage folder its settings named, and those in this process's storage
    // folders. The list is read as it stands, off the journal's lock: a line being appended meanwhile is not
    // complete and not read. A list that cannot be read leaves unknown which of these files are received ones an
    // exit may delete: the import cannot mark what it links, and fails rather than leave rows that name files an
    // exit deletes. A file this process already marked for this database file is not marked again.
    QByteArray text;
    const int refusal = refused ? 0 : ReadOwnRegularFile(path, kMaxListBytes, text);
    if (refused || (refusal != 0 && refusal != ENOENT)) {
        DCMNET_ERROR("a link import into "
                     << databasePath.toStdString() << " cannot tell which of the " << candidates.size()
                     << " files it links may be received files to keep, and fails: "
                     << (refused ? "the list of received files was left unused at this start: " + path.toStdString()
                                 : RefusalText(path, refusal)));
        return false;
    }
    FileKeys keys;
    QHash<QByteArray, Bytes> recorded; // by FileKeys: the path as the list records it
    QSet<QByteArray> marked;
    ForEachLine(ViewOf(text), [&](const ListLine& line) {
        if (IsRecord(line.sign))
            recorded.insert(keys.OfEncoded(line.path), line.path);
        else if (line.sign == kKept && !self.isEmpty() && line.owner == ViewOf(self) &&
                 line.databaseField == ViewOf(field))
            marked.insert(keys.OfEncoded(line.path));
    });
    // The recorded files by the file each is, looked up once and only when a hard link asks.
    std::map<std::pair<dev_t, ino_t>, Bytes> recordedFiles;
    bool recordedFilesKnown = false;
    ReceivedFileCheck inStorage(StorageFolders());
    QStringList received;
    const auto mark = [&](const QString& file, const QByteArray& key) {
        if (!marked.contains(key)) {
            received.push_back(file);
            marked.insert(key);
        }
    };
    for (const Candidate& candidate : candidates) {
        const QByteArray key = keys.Of(candidate.reached);
        if (const auto found = recorded.constFind(key); found != recorded.cend()) {
            mark(DecodedPath(found.value()), key);
            continue;
        }
        if (inStorage(candidate.reached)) {
            mark(candidate.reached, key);
            continue;
        }
        if (!candidate.hardLinked)
            continue;
        if (!recordedFilesKnown) {
            recordedFilesKnown = true;
            for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
                struct stat st {
                };
                if (::stat(NativePath(it.value()).constData(), &st) == 0 && S_ISREG(st.st_mode))
                    recordedFiles.emplace(std::pair{st.st_dev, st.st_ino}, it.value());
            }
        }
        if (const auto found = recordedFiles.find({candidate.device, candidate.inode}); found != recordedFiles.end())
            mark(DecodedPath(found->second), keys.OfEncoded(found->second));
    }
    if (received.isEmpty())
        return true;
    std::lock_guard lock(journal.mutex);
    QByteArray lines;
    const QByteArray& owner = Owner(journal);
    for (const QString& file : received)
        lines += Line(kKept, file, owner, databasePath, identity);
    return Append(journal, lines);
}

int UnfiledReceivedFileCount()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    return int(journal.waiting.size());
}

CTestGate& ReceivedListTakeOverGate()
{
    static CTestGate gate;
    return gate;
}

namespace {

// What one ended process left: what waits (in the order it was listed, with how often) and what it recorded.
struct EndedLines {
    QStringList order;
    QHash<QString, int> listed;
    QStringList deletions;
    QSet<QString> deletionSet;
    QSet<QString> deletionsWhenHeld;
};

// The lines of one process, in the order it wrote them.
void Fold(EndedLines& ended, char sign, const QString& received)
{
    if (sign == kListed) {
        if (ended.listed[received]++ == 0)
            ended.order.push_back(received);
        // Listed for filing after its record: it goes only once the database holds it.
        if (ended.deletionSet.contains(received))
            ended.deletionsWhenHeld.insert(received);
        return;
    }
    if (auto it = ended.listed.find(received); it != ended.listed.end() && --it.value() <= 0)
        ended.listed.erase(it);
    if (sign == kStruckOff)
        return;
    if (!ended.deletionSet.contains(received)) {
        ended.deletionSet.insert(received);
        ended.deletions.push_back(received);
    }
    if (sign == kToDeleteWhenHeld)
        ended.deletionsWhenHeld.insert(received);
}

} // namespace

TakenOverReceivedFiles TakeOverReceivedFiles(const QStringList& storageFolders, bool keepDeletions,
                                             const std::stop_token& stop)
{
    ReceivedListTakeOverGate().Pass();
    Journal& journal = TheJournal();
    const QString path = ReceivedJournalPath();
    // Read whole, off the journal's lock (storage workers list and strike off meanwhile, appending): only a regular
    // file of bounded size, never through a link and never waiting for a FIFO's writer. Anything else stays as it
    // is, and is neither read nor written.
    QByteArray text;
    const int refusal = ReadOwnRegularFile(path, kMaxListBytes, text);
    if (refusal != 0 && refusal != ENOENT) {
        DCMNET_ERROR(RefusalText(path, refusal));
        std::lock_guard lock(journal.mutex);
        if (journal.fd >= 0)
            ::close(journal.fd);
        journal.fd = -1;
        journal.path = path;
        journal.refused = path;
        journal.waiting.clear();
        journal.toDelete.clear();
        journal.toDeleteOrder.clear();
        journal.whenHeld.clear();
        return {};
    }
    QByteArray self;
    {
        std::lock_guard lock(journal.mutex);
        self = OwnName(journal);
    }
    // The lines of every process that has ended, each folded in its own order, and what the disk says of the files
    // and databases their marks name; looked up here, off every lock, for the list may hold tens of megabytes of
    // lines.
    Owners owners(self);
    DiskFacts disk;
    std::map<QByteArray, EndedLines> ended;
    // Looked at between so many files: an exit asks a take-over to stop, and finds the list as it was.
    constexpr int kFilesBetweenLooks = 1024;
    int looked = 0;
    const auto stopped = [&stop, &looked] { return ++looked % kFilesBetweenLooks == 0 && stop.stop_requested(); };
    bool halted = false;
    ForEachLine(ViewOf(text), [&](const ListLine& line) {
        if (halted || (halted = stopped()))
            return;
        if (owners.Lives(line.owner))
            return;
        if (line.sign == kKept) {
            if (!disk.FileGone(line.path))
                disk.Database(line.database, line.identity);
            return;
        }
        Fold(ended[Copied(line.owner)], line.sign, DecodedPath(line.path));
    });
    text = QByteArray();
    if (halted || stop.stop_requested())
        return {};
    // The list is trusted with nothing but the program's own received files: a line naming any other file
    // (a user's, outside the storage folder, through a link) is dropped and its file never touched.
    ReceivedFileCheck isReceived(storageFolders);
    struct Trusted {
        QStringList unfiled;
        QStringList toDelete;
        QSet<QString> whenHeld;
    };
    std::map<QByteArray, Trusted> trusted;
    for (auto& [owner, lines] : ended) {
        Trusted& theirs = trusted[owner];
        for (const QString& received : lines.order) {
            if (stopped())
                return {};
            if (lines.listed.contains(received) && isReceived(received))
                theirs.unfiled.push_back(received);
        }
        if (keepDeletions)
            for (const QString& received : lines.deletions) {
                if (stopped())
                    return {};
                if (isReceived(received)) {
                    theirs.toDelete.push_back(received);
                    if (lines.deletionsWhenHeld.contains(received))
                        theirs.whenHeld.insert(received);
                }
            }
    }

    // Merged with what this process listed and recorded meanwhile (its lines may or may not have been read):
    // a file this process still files itself is not handed over a second time, and a record of its own stays
    // whatever an earlier process's records become. The list is read again under its lock: only the ended
    // processes whose lines are still there are taken over (another start may have taken some meanwhile), and
    // the lines of every process that runs stay as they are.
    std::lock_guard lock(journal.mutex);
    if (stop.stop_requested())
        return {};
    const ListLock listLock(path, true);
    QByteArray now;
    const int again = ReadOwnRegularFile(path, kMaxListBytes, now);
    if (again != 0 && again != ENOENT) {
        DCMNET_ERROR(RefusalText(path, again));
        return {};
    }
    // A rewrite of the list that a kill cut off.
    RemoveAbandonedIncomingFiles(QFileInfo(path).path(), QFileInfo(path).fileName());
    journal.refused.clear();
    journal.takenOver = true;
    // What this process recorded is kept as far as it names received files of these folders (the list's own
    // rule), so a record made for another setup goes as its lines do.
    for (auto it = journal.waiting.begin(); it != journal.waiting.end();)
        it = isReceived(it.key()) ? std::next(it) : journal.waiting.erase(it);
    QStringList ownDeletions;
    for (const QString& received : journal.toDeleteOrder)
        if (isReceived(received))
            ownDeletions.push_back(received);
    journal.toDeleteOrder = ownDeletions;
    journal.toDelete = QSet<QString>(ownDeletions.cbegin(), ownDeletions.cend());
    for (auto it = journal.whenHeld.begin(); it != journal.whenHeld.end();)
        it = journal.toDelete.contains(*it) ? std::next(it) : journal.whenHeld.erase(it);

    self = OwnName(journal);
    owners.SetSelf(self);
    FileKeys keys;
    MarkCompaction compaction(owners, disk, keys, ViewOf(now));
    QByteArray kept;
    kept.reserve(now.size());
    QList<QByteArray> takenOwners; // in the order their lines stand
    QSet<QByteArray> taking;
    LineSet marks;
    ForEachLine(ViewOf(now), [&](const ListLine& line) {
        if (line.sign == kKept) {
            if (marks.insert(line.text).second && compaction.Keeps(line))
                kept.append(line.text.data(), qsizetype(line.text.size()));
            return;
        }
        if (!self.isEmpty() && line.owner == ViewOf(self))
            return; // written again from what this process holds
        const QByteArray owner = QByteArray::fromRawData(line.owner.data(), qsizetype(line.owner.size()));
        if (ended.count(owner)) {
            if (!taking.contains(owner)) {
                const QByteArray copy = Copied(line.owner);
                taking.insert(copy);
                takenOwners.push_back(copy);
            }
            return;
        }
        // A process that runs (or one that ended since it was read): its lines stay.
        kept.append(line.text.data(), qsizetype(line.text.size()));
    });
    TakenOverReceivedFiles taken;
    QSet<QString> takenDeletions; // taken.toDelete, looked up
    for (const QByteArray& owner : takenOwners) {
        const Trusted& theirs = trusted[owner];
        for (const QString& received : theirs.unfiled) {
            // A file this process files itself (or another ended process listed too) is handed over once.
            if (journal.waiting.contains(received))
                continue;
            journal.waiting[received] = 1;
            taken.unfiled.push_back(received);
        }
        // An earlier process's record keeps the terms it was made on (the stricter ones when this process recorded
        // the file too), and this exit judges it as one of its own.
        for (const QString& received : theirs.whenHeld)
            journal.whenHeld.insert(received);
        for (const QString& received : theirs.toDelete) {
            if (!takenDeletions.contains(received)) {
                takenDeletions.insert(received);
                taken.toDelete.push_back(received);
                if (theirs.whenHeld.contains(received))
                    taken.whenHeld.push_back(received);
            }
            if (!journal.toDelete.contains(received)) {
                journal.toDelete.insert(received);
                journal.toDeleteOrder.push_back(received);
            }
        }
    }
    marks = LineSet();
    now = QByteArray();
    // A recorded file that waits for the database goes only once the database holds it.
    for (const QString& received : journal.toDeleteOrder)
        if (journal.waiting.contains(received))
            journal.whenHeld.insert(received);
    // What waits, in the order it was listed (a start files it in that order), then what this process listed.
    QStringList unfiled;
    QSet<QString> written;
    const auto add = [&](const QString& received) {
        const auto it = journal.waiting.constFind(received);
        if (it == journal.waiting.cend() || written.contains(received))
            return;
        written.insert(received);
        for (int i = 0; i < it.value(); ++i)
            unfiled.push_back(received);
    };
    for (const QString& received : taken.unfiled)
        add(received);
    for (auto it = journal.waiting.cbegin(); it != journal.waiting.cend(); ++it)
        add(it.key());
    const QByteArray own = OwnLines(journal, unfiled);
    if (!(again == ENOENT && kept.isEmpty() && own.isEmpty()))
        ReplaceList(journal, path, kept, own);
    RemoveEndedOwnerLocks(journal);
    return taken;
}

namespace {

// Caller holds the mutex. Forgets the records `decided` says are done with (all when it is null), and drops the
// marks in `drop`; `seen` as RewriteOwnLines takes it.
void ForgetRecords(Journal& journal, const QSet<QString>* decided, const LineSet& drop = {},
                   const ListRead* seen = nullptr)
{
    QStringList left;
    for (const QString& received : journal.toDeleteOrder)
        if (decided && !decided->contains(received))
            left.push_back(received);
    if (left.size() == journal.toDeleteOrder.size() && drop.empty())
        return;
    journal.toDeleteOrder = left;
    journal.toDelete = QSet<QString>(left.cbegin(), left.cend());
    for (auto it = journal.whenHeld.begin(); it != journal.whenHeld.end();)
        it = journal.toDelete.contains(*it) ? std::next(it) : journal.whenHeld.erase(it);
    RewriteOwnLines(journal, drop, seen);
}

} // namespace

void ForgetReceivedFilesDeletedAtExit()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    ForgetRecords(journal, nullptr);
}

void ForgetReceivedFilesDeletedAtExit(const QStringList& decided)
{
    if (decided.isEmpty())
        return;
    const QSet<QString> done(decided.cbegin(), decided.cend());
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    ForgetRecords(journal, &done);
}

std::vector<ReceivedFileToDelete> ReceivedFilesToDeleteAtExit()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    std::vector<ReceivedFileToDelete> files;
    for (const QString& received : journal.toDeleteOrder)
        files.push_back({received, journal.whenHeld.contains(received)});
    return files;
}

namespace {

// The marks every process has written for one file that name one database file, in the order they stand: their
// writers and their lines.
struct MarkGroup {
    Bytes database;
    Bytes identity;
    struct Line {
        Bytes owner;
        Bytes text;
    };
    std::vector<Line> lines;
};

// The marks of the list as it stands (a line being appended meanwhile is not complete and not read), by FileKeys and
// then by database file. They point into `text`. The files the exit judges are looked up in them one by one, as far
// as the exit gets: a list of hundreds of thousands of records and no marks costs one pass.
QHash<QByteArray, std::vector<MarkGroup>> MarksOf(const QByteArray& text, FileKeys& keys)
{
    QHash<QByteArray, std::vector<MarkGroup>> marks;
    QHash<QByteArray, std::unordered_map<Bytes, std::size_t>> groups;
    // Marks of one file and one database come in runs (an import marks a file once; each later import, often of the
    // same folder, marks it again): the last line's file and group are tried first.
    Bytes lastPath;
    std::vector<MarkGroup>* lastFile = nullptr;
    std::unordered_map<Bytes, std::size_t>* lastGroups = nullptr;
    Bytes lastField;
    std::size_t lastGroup = 0;
    ForEachLine(ViewOf(text), [&](const ListLine& line) {
        if (line.sign != kKept)
            return;
        if (!lastFile || line.path != lastPath) {
            const QByteArray key = keys.OfEncoded(line.path);
            lastPath = line.path;
            lastField = Bytes();
            lastFile = &marks[key];
            lastGroups = &groups[key];
        }
        if (lastField.data() == nullptr || line.databaseField != lastField) {
            const auto [group, added] = lastGroups->try_emplace(line.databaseField, lastFile->size());
            if (added)
                lastFile->push_back({line.database, line.identity, {}});
            lastField = line.databaseField;
            lastGroup = group->second;
        }
        (*lastFile)[lastGroup].lines.push_back({line.owner, line.text});
    });
    return marks;
}

} // namespace

ReceivedFilesAtExit WorkOffReceivedFilesAtExit(bool deleteAfterClosing, const QString& currentDatabase,
                                               const ReceivedFileJudge& judge,
                                               std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    // So many are always judged, whatever the clock says: the deadline bounds an exit with a great many files,
    // never decides the fate of a few. (A database that keeps the judge waiting is asked once: its answer stands
    // for every file, see the judge.)
    constexpr int kAlwaysJudged = 256;
    // The clock is read after so many writers of the marks of one file and one database have been asked whether
    // they run; one not asked in time counts as running.
    constexpr std::size_t kMarksBetweenLooks = 256;
    const Clock::time_point started = Clock::now();
    ReceivedFilesAtExit outcome;
    QStringList decided;
    const std::vector<ReceivedFileToDelete> files = ReceivedFilesToDeleteAtExit();
    Journal& journal = TheJournal();
    QByteArray self;
    bool refused = false;
    {
        std::lock_guard lock(journal.mutex);
        self = OwnName(journal);
        refused = journal.refused == ReceivedJournalPath();
    }
    // The list as it stands now; the marks and the marks to drop point into it.
    ListRead list;
    FileKeys keys;
    QHash<QByteArray, std::vector<MarkGroup>> marks;
    // A list that cannot be read now (an I/O error, past its bound), or that this start left unused, may hold marks,
    // and a link import could not have written its own while it stood so: no file is judged without them.
    bool marksUnknown = deleteAfterClosing && !files.empty() && refused;
    if (deleteAfterClosing && !files.empty() && !refused) {
        const int failure = ReadList(ReceivedJournalPath(), list);
        marksUnknown = failure != 0 && failure != ENOENT;
        marks = MarksOf(list.text, keys);
    }
    outcome.listUnusable = marksUnknown;
    // The rewrite at the end goes through the whole list again (what was appended since is read, the rest is
    // written anew): the judging leaves it time, at least three times what reading the list and finding the marks
    // took.
    const Clock::duration reserve =
        std::max<Clock::duration>(std::chrono::milliseconds(200), 3 * (Clock::now() - started));
    const Clock::time_point judgingEnds = deadline - reserve;
    Owners owners(self);
    DiskFacts disk;
    LineSet drop;
    const QByteArray current =
        currentDatabase.isEmpty() ? QByteArray() : Encoded(QFileInfo(currentDatabase).absoluteFilePath());
    const auto ask = [&judge](const QString& path, const QString& database, bool askHeld) {
        if (database.isEmpty() || !judge)
            return ReceivedFileInDatabase::NotNamed; // no database: nothing named
        return judge(path, database, askHeld);
    };
    const auto dropAll = [&drop](const MarkGroup& group) {
        drop.reserve(drop.size() + group.lines.size());
        for (const MarkGroup::Line& line : group.lines)
            drop.insert(line.text);
    };
    int judged = 0;
    for (const ReceivedFileToDelete& file : files) {
        // Unticked before the exit: every received file stays, and so is no longer to be deleted.
        if (!deleteAfterClosing) {
            decided.push_back(file.path);
            ++outcome.kept;
            continue;
        }
        // What is not judged in time stays recorded for the next exit: never deleted unchecked.
        if (marksUnknown || (judged >= kAlwaysJudged && Clock::now() >= judgingEnds)) {
            ++outcome.undecided;
            continue;
        }
        ++judged;
        // Judged now, whatever auto-add was when the file arrived: since then the receive folder may have been
        // imported with links, into this database or another, or a later import may have replaced the database's
        // copy.
        const ReceivedFileInDatabase verdictOfCurrent = ask(file.path, currentDatabase, file.whenHeld);
        bool named = verdictOfCurrent == ReceivedFileInDatabase::Named;
        bool unknown = verdictOfCurrent == ReceivedFileInDatabase::Unknown;
        // A database a link import marked the file for is no longer at its path: moved away, it may name the file
        // still, wherever it lies now. The file is kept for good.
        bool elsewhere = false;
        const auto found = marks.isEmpty() ? marks.cend() : marks.constFind(keys.Of(file.path));
        const std::vector<MarkGroup> none;
        const std::vector<MarkGroup>& groups = found == marks.cend() ? none : found.value();
        for (const MarkGroup& group : groups) {
            // Kept whatever the other databases say: their marks are left as they stand (the next start drops those
            // that tell nothing once the file is no longer recorded).
            if (named || elsewhere)
                break;
            if (&group != &groups.front() && Clock::now() >= judgingEnds) {
                unknown = true; // not every mark was looked at: left recorded
                break;
            }
            const MarkedDatabase at = disk.Database(group.database, group.identity);
            if (at == MarkedDatabase::Elsewhere) {
                elsewhere = true;
                dropAll(group);
                continue;
            }
            if (at == MarkedDatabase::Unknown) {
                unknown = true;
                continue;
            }
            const ReceivedFileInDatabase verdict = group.database == ViewOf(current)
                                                       ? verdictOfCurrent
                                                       : ask(file.path, DecodedPath(group.database), false);
            if (verdict == ReceivedFileInDatabase::Named) {
                named = true;
                // One line tells it.
                drop.reserve(drop.size() + group.lines.size());
                for (const MarkGroup::Line& line : group.lines)
                    if (line.text != group.lines.front().text)
                        drop.insert(line.text);
                continue;
            }
            if (verdict == ReceivedFileInDatabase::Unknown) {
                unknown = true;
                continue;
            }
            // A link import of a process that runs may not have committed its rows yet.
            bool running = false;
            for (std::size_t i = 0; i < group.lines.size() && !running; ++i)
                running = owners.Lives(group.lines[i].owner) ||
                          (i % kMarksBetweenLooks == kMarksBetweenLooks - 1 && Clock::now() >= judgingEnds);
            if (running) {
                unknown = true;
                continue;
            }
            // A mark of an earlier version cannot tell the database it was written for from another one made at
            // its path since: the file is kept for good.
            if (at == MarkedDatabase::Unproven)
                elsewhere = true;
            // Either way the mark has said what it can: its database no longer names the file.
            dropAll(group);
        }
        if (named || elsewhere) {
            decided.push_back(file.path);
            ++outcome.kept;
            continue;
        }
        if (unknown) {
            ++outcome.undecided; // never deleted unchecked
            continue;
        }
        if (file.whenHeld && verdictOfCurrent != ReceivedFileInDatabase::Held) {
            decided.push_back(file.path);
            ++outcome.kept;
            continue;
        }
        // The name itself goes, never what a link there leads to.
        const QByteArray native = QFile::encodeName(file.path);
        if (::unlink(native.constData()) == 0 || errno == ENOENT) {
            decided.push_back(file.path);
            ++outcome.deleted;
        } else {
            ++outcome.undecided;
        }
    }
    const QSet<QString> done(decided.cbegin(), decided.cend());
    {
        std::lock_guard lock(journal.mutex);
        ForgetRecords(journal, &done, drop, list.text.isEmpty() ? nullptr : &list);
    }
    outcome.endedInTime = Clock::now() <= deadline;
    return outcome;
}

void ResetReceivedJournalForTests()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    journal.path.clear();
    journal.refused.clear();
    journal.startNewLine = false;
    journal.waiting.clear();
    journal.toDelete.clear();
    journal.toDeleteOrder.clear();
    journal.whenHeld.clear();
    // As a kill leaves it: the lock goes with the process, its name stays for the next start to find ended.
    if (journal.ownerFd >= 0)
        ::close(journal.ownerFd);
    journal.ownerFd = -1;
    journal.owner.clear();
    journal.ownerLock.clear();
    journal.takenOver = false;
}
