#include "dicom/network/ReceivedJournal.h"

#include "dicom/network/ReceivedFile.h"

#include "foundation/FileUtils.h"
#include "platform/AppFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/diutil.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kMaxListBytes = kMaxReceivedListBytes;

// The signs of the list's lines.
constexpr char kListed = '+';
constexpr char kStruckOff = '-';
constexpr char kToDelete = 'x';         // struck off, to delete at exit
constexpr char kToDeleteWhenHeld = '!'; // struck off, to delete at exit only while the database holds its data

struct Journal {
    std::mutex mutex;
    QString path;                // of the list this process writes, empty until first used
    int fd = -1;                 // opened for appending
    QString refused;             // a list found not to be one this program wrote: never read or written again
    QHash<QString, int> waiting; // listed and not yet filed, with how often they were listed
    QSet<QString> toDelete;      // recorded for deletion at exit
    QStringList toDeleteOrder;   // the same, in the order they were recorded
    // Of those, the ones the exit deletes only while the database holds their data: filed ones, and any listed for
    // filing since (the only copy of an instance its sender was told is stored, until the database holds it).
    QSet<QString> whenHeld;
    // Until the list an earlier process left was read and merged, the list holds lines this process does not
    // know: it is only appended to, never emptied or rewritten.
    bool takenOver = false;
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
    if (journal.refused == path)
        return false;
    AppFolders::EnsureFolder(AppFolders::DataFolder());
    // Never through a link, never into a FIFO or a device: what lies there is left alone.
    if (const int refusal = OpenOwnRegularFileForAppending(path, kMaxListBytes, journal.fd); refusal != 0) {
        DCMNET_ERROR("cannot open the list of received files to file: " << RefusalText(path, refusal));
        journal.fd = -1;
        return false;
    }
    return true;
}

// Caller holds the mutex and opened the list. One write: a kill cuts at most the last line. A write that would
// take the list past its bound is not made, or the next start would refuse the whole list.
bool Append(Journal& journal, const QByteArray& lines)
{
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
        lines += Line(kListed, path);
    Journal& journal = TheJournal();
    std::lock_guard lock(journal.mutex);
    if (!OpenForAppending(journal) || !Append(journal, lines))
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

namespace {

// Caller holds the mutex. Strikes the paths off (one listing each) and appends `sign` lines for those it
// concerns; a list that then holds nothing starts again from nothing.
void StrikeOff(Journal& journal, const QStringList& paths, char sign)
{
    const bool recording = sign == kToDelete || sign == kToDeleteWhenHeld;
    QByteArray lines;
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
            lines += Line(sign, path);
    }
    if (lines.isEmpty() || !OpenForAppending(journal))
        return;
    if (journal.takenOver && journal.waiting.isEmpty() && journal.toDelete.isEmpty()) {
        // Nothing waits: the list starts again from nothing.
        if (::ftruncate(journal.fd, 0) == 0)
            return;
    }
    Append(journal, lines);
}

// Caller holds the mutex. Replaces the list by the files recorded for deletion and the listed files `unfiled` (in
// this order): a record strikes off a listing before it, and a listing after a record reads as the stricter terms
// a file waiting for the database has anyway.
void Rewrite(Journal& journal, const QString& path, const QStringList& unfiled)
{
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = -1;
    if (journal.refused == path)
        return;
    QByteArray lines;
    for (const QString& received : journal.toDeleteOrder)
        lines += Line(journal.whenHeld.contains(received) ? kToDeleteWhenHeld : kToDelete, received);
    for (const QString& received : unfiled)
        lines += Line(kListed, received);
    if (!WriteAside(path, lines))
        DCMNET_ERROR("cannot rewrite the list of received files: " << path.toStdString());
}

} // namespace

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
        journal.takenOver = true;
        return {};
    }
    QHash<QString, int> listed;
    QStringList order;
    QStringList deletions;
    QSet<QString> deletionSet;
    QSet<QString> deletionsWhenHeld;
    if (refusal == 0) {
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                break; // an unfinished last line: its write never completed
            const QByteArray line = text.mid(start, end - start);
            start = end + 1;
            const char sign = line.isEmpty() ? '\0' : line[0];
            if (line.size() < 2 ||
                (sign != kListed && sign != kStruckOff && sign != kToDelete && sign != kToDeleteWhenHeld))
                continue;
            const QString received = QUrl::fromPercentEncoding(line.mid(1));
            if (sign == kListed) {
                if (listed[received]++ == 0)
                    order.push_back(received);
                // Listed for filing after its record: it goes only once the database holds it.
                if (deletionSet.contains(received))
                    deletionsWhenHeld.insert(received);
                continue;
            }
            if (auto it = listed.find(received); it != listed.end() && --it.value() <= 0)
                listed.erase(it);
            if (sign == kStruckOff)
                continue;
            if (!deletionSet.contains(received)) {
                deletionSet.insert(received);
                deletions.push_back(received);
            }
            if (sign == kToDeleteWhenHeld)
                deletionsWhenHeld.insert(received);
        }
    }
    text = QByteArray();
    // The list is trusted with nothing but the program's own received files: a line naming any other file
    // (a user's, outside the storage folder, through a link) is dropped and its file never touched.
    TakenOverReceivedFiles taken;
    for (const QString& received : order)
        if (listed.contains(received) && IsReceivedFileIn(received, storageFolders))
            taken.unfiled.push_back(received);
    if (keepDeletions)
        for (const QString& received : deletions)
            if (IsReceivedFileIn(received, storageFolders)) {
                taken.toDelete.push_back(received);
                if (deletionsWhenHeld.contains(received))
                    taken.whenHeld.push_back(received);
            }

    // Merged with what this process listed and recorded meanwhile (its lines may or may not have been read):
    // a file this process still files itself is not handed over a second time, and a record of its own stays
    // whatever an earlier process's records become.
    std::lock_guard lock(journal.mutex);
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
    QStringList handedOver;
    for (const QString& received : taken.unfiled)
        if (!journal.waiting.contains(received)) {
            journal.waiting[received] = 1;
            handedOver.push_back(received);
        }
    taken.unfiled = handedOver;
    // An earlier process's record keeps the terms it was made on (the stricter ones when this process recorded the
    // file too), and this exit judges it as one of its own.
    for (const QString& received : taken.whenHeld)
        journal.whenHeld.insert(received);
    for (const QString& received : taken.toDelete) {
        if (!journal.toDelete.contains(received)) {
            journal.toDelete.insert(received);
            journal.toDeleteOrder.push_back(received);
        }
    }
    // A recorded file that waits for the database goes only once the database holds it.
    for (const QString& received : journal.toDeleteOrder)
        if (journal.waiting.contains(received))
            journal.whenHeld.insert(received);
    if (refusal == ENOENT && journal.waiting.isEmpty() && journal.toDelete.isEmpty()) {
        if (journal.fd >= 0)
            ::close(journal.fd);
        journal.fd = -1;
        return taken;
    }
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
    for (const QString& received : order)
        add(received);
    for (auto it = journal.waiting.cbegin(); it != journal.waiting.cend(); ++it)
        add(it.key());
    Rewrite(journal, path, unfiled);
    return taken;
}

namespace {

// Caller holds the mutex. Forgets the records `decided` says are done with (all when it is null).
void ForgetRecords(Journal& journal, const QSet<QString>* decided)
{
    QStringList left;
    for (const QString& received : journal.toDeleteOrder)
        if (decided && !decided->contains(received))
            left.push_back(received);
    if (left.size() == journal.toDeleteOrder.size())
        return;
    journal.toDeleteOrder = left;
    journal.toDelete = QSet<QString>(left.cbegin(), left.cend());
    for (auto it = journal.whenHeld.begin(); it != journal.whenHeld.end();)
        it = journal.toDelete.contains(*it) ? std::next(it) : journal.whenHeld.erase(it);
    const QString path = journal.path.isEmpty() ? ReceivedJournalPath() : journal.path;
    // Before the list was taken over it may hold an earlier process's lines: it stays as it is, and the next start
    // finds the records of deleted files gone and those of kept files for its exit to judge again.
    if (journal.refused == path || !journal.takenOver)
        return;
    if (journal.waiting.isEmpty() && journal.toDelete.isEmpty() && OpenForAppending(journal) &&
        ::ftruncate(journal.fd, 0) == 0)
        return;
    QStringList unfiled;
    for (auto it = journal.waiting.cbegin(); it != journal.waiting.cend(); ++it)
        for (int i = 0; i < it.value(); ++i)
            unfiled.push_back(it.key());
    Rewrite(journal, path, unfiled);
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

ReceivedFilesAtExit WorkOffReceivedFilesAtExit(bool deleteAfterClosing, const ReceivedFileJudge& judge,
                                               std::chrono::steady_clock::time_point deadline)
{
    // So many are always judged, whatever the clock says: the deadline bounds an exit with a great many files,
    // never decides the fate of a few.
    constexpr int kAlwaysJudged = 256;
    ReceivedFilesAtExit outcome;
    QStringList decided;
    int judged = 0;
    for (const ReceivedFileToDelete& file : ReceivedFilesToDeleteAtExit()) {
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
        // imported with links, or a later import may have replaced the database's copy.
        const ReceivedFileInDatabase verdict =
            judge ? judge(file.path, file.whenHeld) : ReceivedFileInDatabase::NotNamed;
        if (verdict == ReceivedFileInDatabase::Unknown) {
            ++outcome.undecided; // never deleted unchecked
            continue;
        }
        if (verdict == ReceivedFileInDatabase::Named || (file.whenHeld && verdict != ReceivedFileInDatabase::Held)) {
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
    ForgetReceivedFilesDeletedAtExit(decided);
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
    journal.waiting.clear();
    journal.toDelete.clear();
    journal.toDeleteOrder.clear();
    journal.whenHeld.clear();
    journal.takenOver = false;
}
