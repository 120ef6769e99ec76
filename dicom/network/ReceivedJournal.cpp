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
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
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

QByteArray Encoded(const QString& path)
{
    return QUrl::toPercentEncoding(path, "/");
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

// The spelling a received file is compared by: its folder's real path and its name (an import may name the
// receive folder through a link, or with a trailing separator).
QString FileKey(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const QString folder = QFileInfo(path.left(slash + 1)).canonicalFilePath();
    return folder.isEmpty() ? path : folder + QLatin1Char('/') + path.mid(slash + 1);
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

// --- Lines ----------------------------------------------------------------------------------------------------

QByteArray Line(char sign, const QString& path, const QByteArray& owner, const QString& database = QString())
{
    QByteArray line;
    line.append(sign);
    line.append(Encoded(path));
    line.append(' ');
    line.append(owner.isEmpty() ? QByteArray(kNoOwner) : owner);
    if (sign == kKept) {
        line.append(' ');
        line.append(Encoded(database));
    }
    line.append('\n');
    return line;
}

struct ListLine {
    char sign = '\0';
    QString path;
    QByteArray owner; // kNoOwner when the line names none
    QString database; // of a kept mark
    QByteArray text;  // the whole line with its end
};

// One complete line (without its end); false for anything else.
bool ParseLine(const QByteArray& line, ListLine& out)
{
    if (line.size() < 2)
        return false;
    const char sign = line[0];
    if (sign != kListed && sign != kStruckOff && sign != kToDelete && sign != kToDeleteWhenHeld && sign != kKept)
        return false;
    const QList<QByteArray> fields = line.mid(1).split(' ');
    if (fields.isEmpty() || fields.size() > 3 || fields[0].isEmpty())
        return false;
    out.sign = sign;
    out.path = QUrl::fromPercentEncoding(fields[0]);
    out.owner = fields.size() > 1 && !fields[1].isEmpty() ? fields[1] : QByteArray(kNoOwner);
    out.database = fields.size() > 2 ? QUrl::fromPercentEncoding(fields[2]) : QString();
    if (sign == kKept && out.database.isEmpty())
        return false;
    out.text = line + '\n';
    return true;
}

// The complete lines of the list's text; an unfinished last line (its write never completed) is not among them.
std::vector<ListLine> ParseList(const QByteArray& text)
{
    std::vector<ListLine> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            break;
        ListLine line;
        if (ParseLine(text.mid(start, end - start), line))
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A kept mark as it stands in the list.
struct MarkKey {
    QString path;
    QString database;
    QByteArray owner;
    bool operator<(const MarkKey& other) const
    {
        return std::tie(path, database, owner) < std::tie(other.path, other.database, other.owner);
    }
};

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

// Caller holds the mutex. One write: a kill cuts at most the last line. A write that would take the list past its
// bound is not made, or the next start would refuse the whole list.
bool Append(Journal& journal, QByteArray lines)
{
    const ListLock lock(ReceivedJournalPath(), false);
    if (!OpenForAppending(journal))
        return false;
    if (journal.startNewLine)
        lines.prepend('\n');
    struct stat st {
    };
    if (::fstat(journal.fd, &st) != 0 || st.st_size + lines.size() > kMaxListBytes) {
        DCMNET_ERROR("cannot write the list of received files: "
                     << journal.path.toStdString() << ": it would grow past " << kMaxListBytes << " bytes");
        return false;
    }
    if (!WriteAll(journal.fd, lines)) {
        DCMNET_ERROR("cannot write the list of received files: " << journal.path.toStdString() << ": "
                                                                 << std::strerror(errno));
        return false;
    }
    journal.startNewLine = false;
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
// process's `own` lines in place of the list; an empty list is truncated where it stands.
void ReplaceList(Journal& journal, const QString& path, const QByteArray& kept, const QByteArray& own)
{
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    const QByteArray lines = kept + own;
    if (lines.size() > kMaxListBytes) {
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString() << ": it would grow past "
                                                                   << kMaxListBytes << " bytes");
        return;
    }
    if (lines.isEmpty()) {
        int fd = -1;
        if (OpenOwnRegularFileForAppending(path, kMaxListBytes, fd) == 0) {
            if (::ftruncate(fd, 0) != 0)
                DCMNET_ERROR("cannot empty the list of received files: " << path.toStdString());
            ::close(fd);
        }
        return;
    }
    if (!WriteAside(path, lines))
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString());
}

// Caller holds the mutex. Rewrites this process's lines as what it now has waiting and recorded, leaving every
// other process's lines and every mark as they are (but the marks in `dropMarks`).
void RewriteOwnLines(Journal& journal, const std::set<MarkKey>& dropMarks = {})
{
    const QString path = ReceivedJournalPath();
    if (journal.refused == path)
        return;
    const ListLock lock(path, true);
    QByteArray text;
    const int refusal = ReadOwnRegularFile(path, kMaxListBytes, text);
    if (refusal != 0 && refusal != ENOENT) {
        DCMNET_ERROR(RefusalText(path, refusal));
        return;
    }
    const QByteArray owner = OwnName(journal);
    QByteArray kept;
    for (const ListLine& line : ParseList(text)) {
        if (line.sign == kKept) {
            if (!dropMarks.count({line.path, line.database, line.owner}))
                kept += line.text;
        } else if (line.owner != owner || owner.isEmpty()) {
            kept += line.text;
        }
    }
    const QByteArray own = OwnLines(journal, WaitingList(journal));
    if (refusal == ENOENT && kept.isEmpty() && own.isEmpty())
        return;
    ReplaceList(journal, path, kept, own);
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
    // Only received files: a link import of a user's folder of thousands of files adds nothing to the list.
    const QStringList folders = StorageFolders();
    QStringList received;
    for (const QString& path : paths)
        if (IsReceivedFileIn(path, folders))
            received.push_back(path);
    if (received.isEmpty())
        return true;
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    QByteArray lines;
    const QByteArray& owner = Owner(journal);
    for (const QString& path : received)
        lines += Line(kKept, path, owner, database);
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
void Fold(EndedLines& ended, const ListLine& line)
{
    const QString& received = line.path;
    if (line.sign == kListed) {
        if (ended.listed[received]++ == 0)
            ended.order.push_back(received);
        // Listed for filing after its record: it goes only once the database holds it.
        if (ended.deletionSet.contains(received))
            ended.deletionsWhenHeld.insert(received);
        return;
    }
    if (auto it = ended.listed.find(received); it != ended.listed.end() && --it.value() <= 0)
        ended.listed.erase(it);
    if (line.sign == kStruckOff)
        return;
    if (!ended.deletionSet.contains(received)) {
        ended.deletionSet.insert(received);
        ended.deletions.push_back(received);
    }
    if (line.sign == kToDeleteWhenHeld)
        ended.deletionsWhenHeld.insert(received);
}

} // namespace

TakenOverReceivedFiles TakeOverReceivedFiles(const QStringList& storageFolders, bool keepDeletions)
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
    // The lines of every process that has ended, each folded in its own order, and the files its marks name that
    // are gone; checked on the disk here, off every lock, for the list may hold tens of megabytes of lines.
    std::map<QByteArray, EndedLines> ended;
    std::map<QByteArray, bool> lives;
    const auto livesNow = [&](const QByteArray& owner) {
        auto known = lives.find(owner);
        if (known == lives.end())
            known = lives.emplace(owner, OwnerLives(self, owner)).first;
        return known->second;
    };
    QHash<QString, bool> gone;
    const auto fileGone = [&gone](const QString& file) {
        auto known = gone.find(file);
        if (known == gone.end()) {
            struct stat st {
            };
            known = gone.insert(file, ::lstat(QFile::encodeName(file).constData(), &st) != 0 && errno == ENOENT);
        }
        return known.value();
    };
    for (const ListLine& line : ParseList(text)) {
        if (line.sign == kKept) {
            if (!livesNow(line.owner))
                fileGone(line.path);
            continue;
        }
        if (!livesNow(line.owner))
            Fold(ended[line.owner], line);
    }
    text = QByteArray();
    // The list is trusted with nothing but the program's own received files: a line naming any other file
    // (a user's, outside the storage folder, through a link) is dropped and its file never touched.
    std::map<QByteArray, TakenOverReceivedFiles> trusted;
    for (auto& [owner, lines] : ended) {
        TakenOverReceivedFiles& theirs = trusted[owner];
        for (const QString& received : lines.order)
            if (lines.listed.contains(received) && IsReceivedFileIn(received, storageFolders))
                theirs.unfiled.push_back(received);
        if (keepDeletions)
            for (const QString& received : lines.deletions)
                if (IsReceivedFileIn(received, storageFolders)) {
                    theirs.toDelete.push_back(received);
                    if (lines.deletionsWhenHeld.contains(received))
                        theirs.whenHeld.push_back(received);
                }
    }

    // Merged with what this process listed and recorded meanwhile (its lines may or may not have been read):
    // a file this process still files itself is not handed over a second time, and a record of its own stays
    // whatever an earlier process's records become. The list is read again under its lock: only the ended
    // processes whose lines are still there are taken over (another start may have taken some meanwhile), and
    // the lines of every process that runs stay as they are.
    std::lock_guard lock(journal.mutex);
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
        it = IsReceivedFileIn(it.key(), storageFolders) ? std::next(it) : journal.waiting.erase(it);
    QStringList ownDeletions;
    for (const QString& received : journal.toDeleteOrder)
        if (IsReceivedFileIn(received, storageFolders))
            ownDeletions.push_back(received);
    journal.toDeleteOrder = ownDeletions;
    journal.toDelete = QSet<QString>(ownDeletions.cbegin(), ownDeletions.cend());
    for (auto it = journal.whenHeld.begin(); it != journal.whenHeld.end();)
        it = journal.toDelete.contains(*it) ? std::next(it) : journal.whenHeld.erase(it);

    self = OwnName(journal);
    QByteArray kept;
    QList<QByteArray> takenOwners; // in the order their lines stand
    QSet<QByteArray> taking;
    std::set<std::pair<QString, QString>> marks;
    for (const ListLine& line : ParseList(now)) {
        if (line.sign == kKept) {
            // A mark stays while its file is there; an ended process's repeated mark goes.
            if (livesNow(line.owner) || (!fileGone(line.path) && marks.insert({line.path, line.database}).second))
                kept += line.text;
            continue;
        }
        if (!self.isEmpty() && line.owner == self)
            continue; // written again from what this process holds
        if (ended.count(line.owner)) {
            if (!taking.contains(line.owner)) {
                taking.insert(line.owner);
                takenOwners.push_back(line.owner);
            }
            continue;
        }
        kept += line.text; // a process that runs (or one that ended since it was read): its lines stay
    }
    now = QByteArray();
    TakenOverReceivedFiles taken;
    for (const QByteArray& owner : takenOwners) {
        const TakenOverReceivedFiles& theirs = trusted[owner];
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
            if (!taken.toDelete.contains(received)) {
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
// marks in `dropMarks`.
void ForgetRecords(Journal& journal, const QSet<QString>* decided, const std::set<MarkKey>& dropMarks = {})
{
    QStringList left;
    for (const QString& received : journal.toDeleteOrder)
        if (decided && !decided->contains(received))
            left.push_back(received);
    if (left.size() == journal.toDeleteOrder.size() && dropMarks.empty())
        return;
    journal.toDeleteOrder = left;
    journal.toDelete = QSet<QString>(left.cbegin(), left.cend());
    for (auto it = journal.whenHeld.begin(); it != journal.whenHeld.end();)
        it = journal.toDelete.contains(*it) ? std::next(it) : journal.whenHeld.erase(it);
    RewriteOwnLines(journal, dropMarks);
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

struct Mark {
    MarkKey key; // as it stands in the list
    bool ownerLives = false;
};

// The marks every process has written for `files`, by FileKey, read from the list as it stands (a line being
// appended meanwhile is not complete and not read).
QHash<QString, std::vector<Mark>> MarksOf(const std::vector<ReceivedFileToDelete>& files)
{
    QHash<QString, std::vector<Mark>> marks;
    Journal& journal = TheJournal();
    const QString path = ReceivedJournalPath();
    QByteArray self;
    {
        std::lock_guard lock(journal.mutex);
        if (journal.refused == path)
            return marks;
        self = OwnName(journal);
    }
    QByteArray text;
    if (ReadOwnRegularFile(path, kMaxListBytes, text) != 0)
        return marks;
    std::vector<ListLine> lines = ParseList(text);
    text = QByteArray();
    QSet<QString> asked;
    for (const ReceivedFileToDelete& file : files)
        asked.insert(FileKey(file.path));
    std::map<QByteArray, bool> lives;
    std::set<MarkKey> seen;
    QHash<QString, QString> keys;
    for (ListLine& line : lines) {
        if (line.sign != kKept)
            continue;
        auto key = keys.find(line.path);
        if (key == keys.end())
            key = keys.insert(line.path, FileKey(line.path));
        if (!asked.contains(key.value()))
            continue;
        MarkKey mark{line.path, line.database, line.owner};
        if (!seen.insert(mark).second)
            continue;
        auto known = lives.find(line.owner);
        if (known == lives.end())
            known = lives.emplace(line.owner, OwnerLives(self, line.owner)).first;
        marks[key.value()].push_back({std::move(mark), known->second});
    }
    return marks;
}

} // namespace

ReceivedFilesAtExit WorkOffReceivedFilesAtExit(bool deleteAfterClosing, const QString& currentDatabase,
                                               const ReceivedFileJudge& judge,
                                               std::chrono::steady_clock::time_point deadline)
{
    // So many are always judged, whatever the clock says: the deadline bounds an exit with a great many files,
    // never decides the fate of a few. (A database that keeps the judge waiting is asked once: its answer stands
    // for every file, see the judge.)
    constexpr int kAlwaysJudged = 256;
    ReceivedFilesAtExit outcome;
    QStringList decided;
    std::set<MarkKey> staleMarks;
    int judged = 0;
    const std::vector<ReceivedFileToDelete> files = ReceivedFilesToDeleteAtExit();
    const QHash<QString, std::vector<Mark>> marks =
        deleteAfterClosing && !files.empty() ? MarksOf(files) : QHash<QString, std::vector<Mark>>();
    const auto ask = [&judge](const QString& path, const QString& database, bool askHeld) {
        if (database.isEmpty() || !judge)
            return ReceivedFileInDatabase::NotNamed; // no database: nothing named
        return judge(path, database, askHeld);
    };
    for (const ReceivedFileToDelete& file : files) {
        // Unticked before the exit: every received file stays, and so is no longer to be deleted.
        if (!deleteAfterClosing) {
            decided.push_back(file.path);
            ++outcome.kept;
            continue;
        }
        // What is not judged in time stays recorded for the next exit: never deleted unchecked.
        if (judged >= kAlwaysJudged && std::chrono::steady_clock::now() >= deadline) {
            ++outcome.undecided;
            continue;
        }
        ++judged;
        // Judged now, whatever auto-add was when the file arrived: since then the receive folder may have been
        // imported with links, into this database or another, or a later import may have replaced the database's
        // copy.
        const ReceivedFileInDatabase current = ask(file.path, currentDatabase, file.whenHeld);
        bool named = current == ReceivedFileInDatabase::Named;
        bool unknown = current == ReceivedFileInDatabase::Unknown;
        std::vector<MarkKey> stale;
        for (const Mark& mark : marks.value(FileKey(file.path))) {
            if (named)
                break;
            const ReceivedFileInDatabase verdict =
                mark.key.database == currentDatabase ? current : ask(file.path, mark.key.database, false);
            if (verdict == ReceivedFileInDatabase::Named)
                named = true;
            else if (verdict == ReceivedFileInDatabase::Unknown || mark.ownerLives)
                unknown = true; // a link import of a process that runs may not have committed its rows yet
            else
                stale.push_back(mark.key);
        }
        if (named) {
            decided.push_back(file.path);
            ++outcome.kept;
            continue;
        }
        if (unknown) {
            ++outcome.undecided; // never deleted unchecked
            continue;
        }
        // No database names the file (any more): the marks of ended imports go.
        staleMarks.insert(stale.begin(), stale.end());
        if (file.whenHeld && current != ReceivedFileInDatabase::Held) {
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
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    ForgetRecords(journal, &done, staleMarks);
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
