#include "foundation/AsideFiles.h"

#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString JournalFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/pending-writes");
}

constexpr char kJournalSuffix[] = ".journal";

// This process's journal: created on the first aside write, locked for the
// life of the process (a kill releases the lock), emptied whenever no aside
// write is under way.
class Journal
{
public:
    bool Add(const QString& target)
    {
        std::lock_guard lock(m_mutex);
        if (!Open())
            return false;
        const QByteArray line = QFile::encodeName(target) + '\n';
        // Appended before the temporary exists: a kill can leave a journal
        // line without temporary, never a temporary without line.
        if (::write(m_fd, line.constData(), std::size_t(line.size())) != line.size())
            return false;
        ++m_open;
        return true;
    }
    void Remove()
    {
        std::lock_guard lock(m_mutex);
        if (m_open > 0 && --m_open == 0 && m_fd >= 0)
            (void)::ftruncate(m_fd, 0);
    }

private:
    bool Open()
    {
        const QString folder = JournalFolder();
        if (m_fd >= 0 && m_pid != ::getpid()) {
            // A forked child shares the parent's descriptor and its lock: a
            // kill of the child would release nothing, and its lines would
            // land in the parent's journal. The child keeps a journal of its own.
            ::close(m_fd);
            m_fd = -1;
            m_open = 0;
        }
        if (m_fd >= 0 && m_open == 0 && (folder != m_folder || Unlinked())) {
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
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        m_fd = fd; // kept open until the process ends
        m_pid = ::getpid();
        m_folder = folder;
        return true;
    }

    bool Unlinked() const
    {
        struct stat status;
        return ::fstat(m_fd, &status) != 0 || status.st_nlink == 0;
    }

    std::mutex m_mutex;
    int m_fd = -1;
    int m_open = 0;
    pid_t m_pid = 0;
    QString m_folder;
};

Journal& TheJournal()
{
    static Journal journal;
    return journal;
}

class JournalEntry : public AsideWrite
{
public:
    ~JournalEntry() override { TheJournal().Remove(); }
};

// The temporaries of one target left in its folder.
int RemoveTemporariesOf(const QString& target)
{
    const QFileInfo info(target);
    const QDir folder = info.absoluteDir();
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    int removed = 0;
    const QStringList names =
        folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || !IsProgramTemporaryName(name))
            continue;
        if (QFile::remove(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

} // namespace

bool IsProgramTemporaryName(QStringView fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\..+\.(qv[a-z]+-[A-Za-z0-9]{6}|[A-Za-z0-9]{6}\.part)$)"));
    return pattern.match(fileName).hasMatch();
}

std::shared_ptr<AsideWrite> BeginAsideWrite(const QString& target)
{
    if (!TheJournal().Add(QFileInfo(target).absoluteFilePath()))
        return nullptr;
    return std::make_shared<JournalEntry>();
}

QByteArray AsideTemporaryTemplate(const QString& target, QStringView kind)
{
    const QFileInfo info(target);
    return QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".qv") +
                             kind.toString() + QStringLiteral("-XXXXXX"));
}

int RemoveStaleAsideTemporaries()
{
    const QDir folder(JournalFolder());
    if (!folder.exists())
        return 0;
    int removed = 0;
    const QStringList journals =
        folder.entryList({QLatin1Char('*') + QLatin1String(kJournalSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Held by a living process (this one's own included): its writes
        // are under way, and its temporaries are not stale.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QFile journal;
        std::set<QString> targets;
        if (journal.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            while (!journal.atEnd()) {
                const QByteArray line = journal.readLine().trimmed();
                if (!line.isEmpty())
                    targets.insert(QFile::decodeName(line));
            }
            journal.close();
        }
        for (const QString& target : targets)
            removed += RemoveTemporariesOf(target);
        ::unlink(path.constData());
        ::close(fd);
    }
    return removed;
}
