#include "dicom/network/ReceivedJournal.h"

#include "dicom/network/ReceivedFile.h"

#include "foundation/FileUtils.h"
#include "platform/AppFolders.h"

#include <QFile>
#include <QHash>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/diutil.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct Journal {
    std::mutex mutex;
    QString path;                // of the list this process writes, empty until first used
    int fd = -1;                 // opened for appending
    QHash<QString, int> waiting; // listed and not yet filed, with how often they were listed
};

Journal& TheJournal()
{
    // Never destroyed: a storage worker may still write while the process ends.
    static Journal* journal = new Journal;
    return *journal;
}

QByteArray Line(char sign, const QString& path)
{
    QByteArray line;
    line.append(sign);
    line.append(QUrl::toPercentEncoding(path, "/"));
    line.append('\n');
    return line;
}

// Caller holds the mutex.
bool OpenForAppending(Journal& journal)
{
    const QString path = ReceivedJournalPath();
    if (journal.fd >= 0 && journal.path == path)
        return true;
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    journal.path = path;
    AppFolders::EnsureFolder(AppFolders::DataFolder());
    journal.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (journal.fd < 0)
        DCMNET_ERROR("cannot open the list of received files to file: " << path.toStdString() << ": "
                                                                        << std::strerror(errno));
    return journal.fd >= 0;
}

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

} // namespace

QString ReceivedJournalPath()
{
    return AppFolders::DataFolder() + QStringLiteral("/received-unfiled.list");
}

bool ListUnfiledReceivedFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return true;
    QByteArray lines;
    for (const QString& path : paths)
        lines += Line('+', path);
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    if (!OpenForAppending(journal))
        return false;
    // One write: a kill cuts at most the last line.
    if (!WriteAll(journal.fd, lines)) {
        DCMNET_ERROR("cannot list received files to file: " << journal.path.toStdString() << ": "
                                                            << std::strerror(errno));
        return false;
    }
    for (const QString& path : paths)
        ++journal.waiting[path];
    return true;
}

void MarkReceivedFilesFiled(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    QByteArray lines;
    for (const QString& path : paths) {
        const auto it = journal.waiting.find(path);
        if (it == journal.waiting.end())
            continue;
        if (--it.value() <= 0)
            journal.waiting.erase(it);
        lines += Line('-', path);
    }
    if (lines.isEmpty() || !OpenForAppending(journal))
        return;
    if (journal.waiting.isEmpty()) {
        // Nothing waits: the list starts again from nothing.
        if (::ftruncate(journal.fd, 0) == 0)
            return;
    }
    WriteAll(journal.fd, lines);
}

QStringList TakeOverUnfiledReceivedFiles()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    const QString path = ReceivedJournalPath();
    QFile file(path);
    QHash<QString, int> listed;
    QStringList order;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        file.close();
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                break; // an unfinished last line: its write never completed
            const QByteArray line = text.mid(start, end - start);
            start = end + 1;
            if (line.size() < 2 || (line[0] != '+' && line[0] != '-'))
                continue;
            const QString received = QUrl::fromPercentEncoding(line.mid(1));
            if (line[0] == '+') {
                if (listed[received]++ == 0)
                    order.push_back(received);
            } else if (auto it = listed.find(received); it != listed.end() && --it.value() <= 0) {
                listed.erase(it);
            }
        }
    }
    QStringList waiting;
    for (const QString& received : order)
        if (listed.contains(received) && IsFile(received))
            waiting.push_back(received);

    QByteArray lines;
    for (const QString& received : waiting)
        lines += Line('+', received);
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    journal.waiting.clear();
    if (!file.exists() && waiting.isEmpty())
        return waiting;
    if (!WriteAside(path, lines))
        DCMNET_ERROR("cannot rewrite the list of received files to file: " << path.toStdString());
    for (const QString& received : waiting)
        journal.waiting[received] = 1;
    return waiting;
}

void ResetReceivedJournalForTests()
{
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    journal.path.clear();
    journal.waiting.clear();
}
