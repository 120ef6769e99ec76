#include "foundation/AsideFiles.h"

#include "foundation/FileUtils.h"

#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kJournalSuffix[] = ".journal";

// A journal holds a line or two for each file its process is making; one
// larger than this is no journal of this program's and is not read.
constexpr qsizetype kMaxJournalBytes = 64 * 1024 * 1024;

// Whole lines only: a kill in the middle of a line leaves a piece that may
// name another file. False when the journal outgrows kMaxJournalBytes or
// cannot be read.
bool CompleteLines(int fd, std::vector<QByteArray>& lines)
{
    QByteArray text;
    if (ReadOpenFile(fd, kMaxJournalBytes, text) != 0)
        return false;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; start = end + 1, end = text.indexOf('\n', start)) {
        if (end > start)
            lines.push_back(text.mid(start, end - start));
    }
    return true;
}

// The lines of one journal still standing: "-NAME" strikes NAME off. False
// (nothing added) for a journal too large to be read.
bool ReadStanding(int fd, std::set<QByteArray>& into)
{
    std::vector<QByteArray> lines;
    if (!CompleteLines(fd, lines))
        return false;
    std::set<QByteArray> standing;
    for (QByteArray& line : lines) {
        if (line.startsWith('-'))
            standing.erase(line.mid(1));
        else
            standing.insert(std::move(line));
    }
    into.insert(standing.begin(), standing.end());
    return true;
}

QString AsideJournalFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/pending-writes");
}

// Every journal of this process, for EndProcessJournals. Never destroyed:
// journals may end after the other globals.
struct JournalRegistry {
    std::mutex mutex;
    std::set<ProcessJournal*> journals;
};
JournalRegistry& Registry()
{
    static JournalRegistry* registry = new JournalRegistry;
    return *registry;
}

ProcessJournal& TheJournal()
{
    static ProcessJournal journal(&AsideJournalFolder);
    return journal;
}

// What BeginAsideWrite puts after "." + the target's name + ".": "qv" + the
// kind of write + "-" + six letters or digits.
constexpr char kAsideSuffix[] = R"(qv[a-z]+-[A-Za-z0-9]{6})";

// Exactly the shape BeginAsideWrite gives a temporary.
bool IsAsideTemporaryName(QStringView fileName)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\..+\.)") + QLatin1String(kAsideSuffix) +
                                            QLatin1Char('$'));
    return pattern.match(fileName).hasMatch();
}

class JournalledWrite : public AsideWrite
{
public:
    JournalledWrite(const QString& target, QStringView kind, mode_t mode)
    {
        const QFileInfo info(target);
        const QByteArray prefix = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                                    QStringLiteral(".qv") + kind.toString() + QLatin1Char('-'));
        static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = prefix;
            for (int i = 0; i < 6; ++i)
                name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
            // In the journal before it exists: a kill can leave a line
            // without its temporary, never a temporary without its line.
            const bool journalled = TheJournal().Add(name);
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (m_fd >= 0) {
                m_temporary = name;
                m_journalled = journalled;
                return;
            }
            m_error = errno;
            // Whatever holds that name is not this write's.
            if (journalled)
                TheJournal().Strike(name);
            if (m_error != EEXIST)
                return;
        }
    }
    ~JournalledWrite() override
    {
        if (m_journalled)
            TheJournal().Strike(m_temporary);
    }

private:
    bool m_journalled = false;
};

} // namespace

ProcessJournal::ProcessJournal(std::function<QString()> folder) : m_folderOf(std::move(folder))
{
    JournalRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.journals.insert(this);
}

ProcessJournal::~ProcessJournal()
{
    End();
    JournalRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.journals.erase(this);
}

void EndProcessJournals()
{
    JournalRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (ProcessJournal* journal : registry.journals)
        journal->End();
}

void ProcessJournal::End()
{
    std::lock_guard lock(m_mutex);
    // An ended process leaves no journal behind, unless a write of its own
    // is still under way (a thread the exit did not wait for): that journal
    // stays locked until the process is gone.
    if (m_fd < 0 || (m_pid == ::getpid() && m_pending > 0))
        return;
    if (m_pid == ::getpid())
        ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}

bool ProcessJournal::Add(const QByteArray& line)
{
    std::lock_guard lock(m_mutex);
    if (!Open())
        return false;
    const QByteArray text = line + '\n';
    if (::write(m_fd, text.constData(), std::size_t(text.size())) != text.size())
        return false;
    ++m_pending;
    return true;
}

void ProcessJournal::Strike(const QByteArray& line)
{
    std::lock_guard lock(m_mutex);
    // A forked child's copies of its parent's writes are the parent's.
    if (m_fd < 0 || m_pid != ::getpid() || m_pending == 0)
        return;
    if (--m_pending == 0)
        (void)::ftruncate(m_fd, 0);
    else
        Append('-' + line + '\n');
}

void ProcessJournal::Append(const QByteArray& text)
{
    (void)!::write(m_fd, text.constData(), std::size_t(text.size()));
}

bool ProcessJournal::Open()
{
    const QString folder = m_folderOf();
    if (m_fd >= 0 && m_pid != ::getpid()) {
        // A forked child shares the parent's descriptor and its lock: a
        // kill of the child would release nothing, and its lines would
        // land in the parent's journal. The child keeps a journal of its own.
        ::close(m_fd);
        m_fd = -1;
        m_pending = 0;
    }
    if (m_fd >= 0 && m_pending == 0 && (folder != m_folder || Unlinked())) {
        // No write under way, and the journal is gone from where the
        // next clean-up looks (the data folder moved or was emptied).
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        return true;
    if (!AppFolders::EnsureFolder(folder))
        return false;
    const QString name =
        QStringLiteral("%1-%2").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8)) +
        QLatin1String(kJournalSuffix);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    // Made under another name and locked before it takes the journals' name:
    // a clean-up never sees it unlocked and takes it for an ended process's.
    const QByteArray opening = path + ".new";
    const int fd = ::open(opening.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(opening.constData(), path.constData()) != 0) {
        ::unlink(opening.constData());
        ::close(fd);
        return false;
    }
    m_fd = fd; // kept open until the process ends
    m_pid = ::getpid();
    m_folder = folder;
    m_path = path;
    return true;
}

bool ProcessJournal::Unlinked() const
{
    struct stat status;
    return ::fstat(m_fd, &status) != 0 || status.st_nlink == 0;
}

int SweepStaleJournals(const QString& folder, std::set<QByteArray>* living,
                       const std::function<int(const std::set<QByteArray>& stale)>& handle)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    const QStringList journals = dir.entryList({QLatin1Char('*') + QLatin1String(kJournalSuffix)},
                                               QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    std::set<QByteArray> stale;
    std::vector<std::pair<QByteArray, int>> ended;
    bool livingUnread = false;
    for (const QString& name : journals) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // Not waiting for a writer should the name hold a FIFO by now.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            continue;
        }
        const bool small = status.st_size <= kMaxJournalBytes;
        // Held by a living process (this one's own included): its writes
        // are under way.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (living && (!small || !ReadStanding(fd, *living)))
                livingUnread = true;
            ::close(fd);
            continue;
        }
        // An ended journal too large to read is passed over, and kept.
        std::set<QByteArray> lines;
        if (!small || !ReadStanding(fd, lines)) {
            ::close(fd);
            continue;
        }
        stale.insert(lines.begin(), lines.end());
        ended.emplace_back(path, fd);
    }
    // What a living process is making is unknown: the ended journals' files
    // may have been taken anew by it, so nothing is removed this time.
    if (livingUnread) {
        for (const auto& [path, fd] : ended)
            ::close(fd);
        return 0;
    }
    const int result = ended.empty() ? 0 : handle(stale);
    for (const auto& [path, fd] : ended) {
        if (result >= 0)
            ::unlink(path.constData());
        ::close(fd);
    }
    return std::max(result, 0);
}

bool IsProgramTemporaryName(QStringView fileName)
{
    // An aside write's temporary, or a receive's ("." + name + "." + six letters or digits + ".part").
    static const QRegularExpression pattern(QStringLiteral(R"(^\..+\.()") + QLatin1String(kAsideSuffix) +
                                            QStringLiteral(R"(|[A-Za-z0-9]{6}\.part)$)"));
    return pattern.match(fileName).hasMatch();
}

std::unique_ptr<AsideWrite> BeginAsideWrite(const QString& target, QStringView kind, mode_t mode)
{
    return std::make_unique<JournalledWrite>(target, kind, mode);
}

int MoveWithoutReplacing(const QByteArray& temporary, const QString& target)
{
    const QByteArray name = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(temporary.constData(), name.constData()) != 0)
        return errno;
    ::unlink(temporary.constData());
    return 0;
}

int RemoveStaleAsideTemporaries()
{
    return SweepStaleJournals(AsideJournalFolder(), nullptr, [](const std::set<QByteArray>& stale) {
        int removed = 0;
        for (const QByteArray& line : stale) {
            // Only what a writer of this user made: an absolute path whose
            // name has the temporaries' exact shape, a regular file (a
            // link or a folder is no temporary) owned by this user.
            if (!line.startsWith('/') || !IsAsideTemporaryName(QFileInfo(QFile::decodeName(line)).fileName()))
                continue;
            struct stat status;
            if (::lstat(line.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
                continue;
            if (::unlink(line.constData()) == 0)
                ++removed;
        }
        return removed;
    });
}
