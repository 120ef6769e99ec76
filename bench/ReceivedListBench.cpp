// The exit's work on the received files recorded for it (WorkOffReceivedFilesAtExit, one received file recorded
// for deletion) when other processes grew the shared list of received files while the window ran, against the least
// an exit that rewrites the list does: reading the list whole and writing it aside under a temporary name, renamed
// into place. Two lists: 60 MB of marks of the received file in one database that names it (every link import of the
// receive folder marking it again, each by a process that has ended), and 250,000 marks of the file in databases that
// no longer exist. The judge answers at once: what is measured is the list's share of the exit, not a database's
// query. Each round writes the list afresh outside the time, then runs the exit and the reference in alternating
// order, one thread. Prints, for each list, the medians with their ranges, the median ratio with its range, whether
// every exit ended by its 3 s deadline as it reports, and the load average before and after.
//
// Then a start after a killed instance that had recorded 100,000 and 500,000 received files for deletion at its exit
// (each file there, empty): the start's take-over of those records and the exit that judges them (the judge answers
// at once: every file named by the current database), against a bare read of the same list and its write aside.
// Meanwhile a receiving thread lists and strikes off a file every millisecond, as the storage provider does for each
// instance: the longest it waited for the journal is printed, with the medians and ranges of the take-over, the exit,
// their sum, the reference and the ratio of the sum to the reference.
//
//   bench_received_list [rounds]
#include "bench/BenchSupport.h"
#include "dicom/network/ReceivedJournal.h"
#include "foundation/FileUtils.h"
#include "settings/DicomServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The name a process that has ended wrote its lines under, one for each `number`.
QByteArray EndedWriter(int number)
{
    return QByteArray::number(700000 + number % 100000) + '-' +
           QByteArray::number(quint64(number), 16).rightJustified(16, '0');
}

// The last field of the mark this program writes for `received` in `database`: its path and its file's identity.
QByteArray MarkField(const QString& received, const QString& database)
{
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
    MarkReceivedFilesKept({received}, database);
    QFile list(ReceivedJournalPath());
    const QByteArray line = list.open(QIODevice::ReadOnly) ? list.readAll().trimmed() : QByteArray();
    return line.mid(line.lastIndexOf(' ') + 1);
}

bool WriteWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Measured {
    std::vector<double> exit;
    std::vector<double> reference;
    int inTime = 0;
};

// The bare read of the list at `path` and its write aside, renamed into place.
double ReadAndWriteAside(const QString& path)
{
    const auto start = bench::Clock::now();
    QByteArray bytes;
    ReadOwnRegularFile(path, kMaxReceivedListBytes, bytes);
    WriteWhole(path + QStringLiteral(".part"), bytes);
    QFile::remove(path);
    QFile::rename(path + QStringLiteral(".part"), path);
    return bench::Seconds(bench::Clock::now() - start);
}

// A killed instance's records of `count` received files in `storage`, each made there (empty) once.
struct KilledRecords {
    int count;
    QByteArray lines;
    std::vector<double> takeOver, exit, reference;
    double longestReceiveWait = 0;
    int inTime = 0;
};

bool MakeKilledRecords(const QString& storage, KilledRecords& records)
{
    const QByteArray killed = EndedWriter(1);
    records.lines.reserve(qsizetype(records.count) * 120);
    for (int i = 0; i < records.count; ++i) {
        const QString file = storage + QStringLiteral("/CT.1.2.826.0.1.3680043.9.94.%1.dcm").arg(i + 1);
        if (!QFileInfo::exists(file) && !WriteWhole(file, QByteArray()))
            return false;
        records.lines += 'x' + QUrl::toPercentEncoding(file, "/") + ' ' + killed + '\n';
    }
    return records.lines.size() <= kMaxReceivedListBytes;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication application(argc, argv);
    const int rounds = bench::StartRounds(argc, argv);

    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    QDir().mkpath(storage);
    const QString received = storage + QStringLiteral("/CT.1.2.826.0.1.3680043.9.93.1.dcm");
    const QString database = home.filePath(QStringLiteral("Second.qvdb"));
    if (!WriteWhole(received, "received") || !WriteWhole(database, "a database")) {
        std::fprintf(stderr, "cannot write the files of the benchmark\n");
        return 1;
    }
    const QByteArray encoded = QUrl::toPercentEncoding(received, "/");
    const QByteArray field = MarkField(received, database);
    const QByteArray absent = QUrl::toPercentEncoding(home.filePath(QStringLiteral("absent-")), "/");

    struct List {
        const char* name;
        QByteArray marks;
        Measured measured;
    } lists[] = {{"60 MB of marks of one database that names the file", {}, {}},
                 {"250,000 marks of databases that no longer exist", {}, {}}};
    for (int i = 0; lists[0].marks.size() < (qsizetype(60) << 20); ++i)
        lists[0].marks += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + field + '\n';
    for (int i = 0; i < 250000; ++i)
        lists[1].marks += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + absent + QByteArray::number(i) +
                          ".qvdb#801:" + QByteArray::number(i, 16) + '\n';

    const QString copy = home.filePath(QStringLiteral("reference.list"));
    const auto judge = [&database](const QString&, const QString& which, bool) {
        return which == database ? ReceivedFileInDatabase::Named : ReceivedFileInDatabase::NotNamed;
    };
    for (int round = 0; round < rounds; ++round)
        for (List& list : lists) {
            // Outside the time: this process's record, then the marks others wrote meanwhile; the same bytes for
            // the reference.
            ResetReceivedJournalForTests();
            QFile::remove(ReceivedJournalPath());
            MarkReceivedFilesForDeletionAtExit({received});
            QFile journal(ReceivedJournalPath());
            if (!journal.open(QIODevice::Append) || journal.write(list.marks) != list.marks.size()) {
                std::fprintf(stderr, "cannot write the list\n");
                return 1;
            }
            journal.close();
            QFile listed(ReceivedJournalPath());
            listed.open(QIODevice::ReadOnly);
            WriteWhole(copy, listed.readAll());
            bench::RunAlternately(
                round,
                [&] {
                    const auto start = bench::Clock::now();
                    const ReceivedFilesAtExit outcome =
                        WorkOffReceivedFilesAtExit(true, QString(), judge, start + std::chrono::seconds(3));
                    list.measured.exit.push_back(bench::Seconds(bench::Clock::now() - start));
                    if (outcome.endedInTime && outcome.kept == 1)
                        ++list.measured.inTime;
                },
                [&] { list.measured.reference.push_back(ReadAndWriteAside(copy)); });
        }
    for (const List& list : lists) {
        const bench::Spread exit = bench::SpreadOf(list.measured.exit);
        const bench::Spread reference = bench::SpreadOf(list.measured.reference);
        const bench::Spread ratio = bench::SpreadOf(bench::Ratios(list.measured.exit, list.measured.reference));
        std::printf("%s (%lld bytes), %d rounds, one thread:\n", list.name, static_cast<long long>(list.marks.size()),
                    rounds);
        std::printf("  exit %.3f s (%.3f-%.3f), read and write aside %.3f s (%.3f-%.3f), ratio %.2f (%.2f-%.2f)\n",
                    exit.median, exit.low, exit.high, reference.median, reference.low, reference.high, ratio.median,
                    ratio.low, ratio.high);
        std::printf("  exits that kept the file and ended by their deadline: %d of %d\n", list.measured.inTime, rounds);
    }

    KilledRecords killed[] = {{100000, {}, {}, {}, {}, 0, 0}, {500000, {}, {}, {}, {}, 0, 0}};
    for (KilledRecords& records : killed)
        if (!MakeKilledRecords(storage, records)) {
            std::fprintf(stderr, "cannot make the received files of the benchmark\n");
            return 1;
        }
    // A current database that names every file: the exit keeps them all, and the next round finds them there.
    const QString current = home.filePath(QStringLiteral("Current.qvdb"));
    const auto named = [](const QString&, const QString&, bool) { return ReceivedFileInDatabase::Named; };
    const QString receivedMeanwhile = storage + QStringLiteral("/CT.1.2.826.0.1.3680043.9.95.1.dcm");
    for (int round = 0; round < rounds; ++round)
        for (KilledRecords& records : killed) {
            ResetReceivedJournalForTests();
            if (!WriteWhole(ReceivedJournalPath(), records.lines) || !WriteWhole(copy, records.lines)) {
                std::fprintf(stderr, "cannot write the list\n");
                return 1;
            }
            bench::RunAlternately(
                round,
                [&] {
                    std::atomic<bool> done = false;
                    double longest = 0;
                    std::thread receiving([&] {
                        while (!done.load()) {
                            const auto start = bench::Clock::now();
                            ListUnfiledReceivedFiles({receivedMeanwhile});
                            MarkReceivedFilesForDeletionAtExit({receivedMeanwhile});
                            longest = std::max(longest, bench::Seconds(bench::Clock::now() - start));
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    });
                    const auto start = bench::Clock::now();
                    TakeOverReceivedFiles({storage}, true);
                    const auto exitStart = bench::Clock::now();
                    const ReceivedFilesAtExit outcome =
                        WorkOffReceivedFilesAtExit(true, current, named, exitStart + std::chrono::seconds(3));
                    const auto end = bench::Clock::now();
                    done = true;
                    receiving.join();
                    records.takeOver.push_back(bench::Seconds(exitStart - start));
                    records.exit.push_back(bench::Seconds(end - exitStart));
                    records.longestReceiveWait = std::max(records.longestReceiveWait, longest);
                    if (outcome.endedInTime)
                        ++records.inTime;
                },
                [&] { records.reference.push_back(ReadAndWriteAside(copy)); });
        }
    for (const KilledRecords& records : killed) {
        std::vector<double> both;
        for (std::size_t i = 0; i < records.takeOver.size(); ++i)
            both.push_back(records.takeOver[i] + records.exit[i]);
        const bench::Spread takeOver = bench::SpreadOf(records.takeOver);
        const bench::Spread exit = bench::SpreadOf(records.exit);
        const bench::Spread sum = bench::SpreadOf(both);
        const bench::Spread reference = bench::SpreadOf(records.reference);
        const bench::Spread ratio = bench::SpreadOf(bench::Ratios(both, records.reference));
        std::printf("%d records of a killed instance (%lld bytes), %d rounds:\n", records.count,
                    static_cast<long long>(records.lines.size()), rounds);
        std::printf("  take-over %.3f s (%.3f-%.3f), exit %.3f s (%.3f-%.3f), both %.3f s (%.3f-%.3f)\n",
                    takeOver.median, takeOver.low, takeOver.high, exit.median, exit.low, exit.high, sum.median, sum.low,
                    sum.high);
        std::printf("  read and write aside %.3f s (%.3f-%.3f), ratio %.2f (%.2f-%.2f)\n", reference.median,
                    reference.low, reference.high, ratio.median, ratio.low, ratio.high);
        std::printf("  exits that ended by their deadline: %d of %d; longest wait of a receive meanwhile %.3f s\n",
                    records.inTime, rounds, records.longestReceiveWait);
    }
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    ResetReceivedJournalForTests();
    return 0;
}
