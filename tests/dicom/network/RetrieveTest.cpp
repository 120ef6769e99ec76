// C-MOVE and C-GET against dcmqrscp and Orthanc: what lands in the storage
// folder, what the activity entry shows, refusals, hostile UIDs and cancels;
// the background download job that runs them.
#include "NetworkTestSupport.h"
#include "StoreTestSender.h"
#include "TransferTestSupport.h"

#include "dicom/network/DicomRetrieveStandard.h"
#include "dicom/network/DownloadStudiesJob.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/ProgressWorker.h"
#include "foundation/UITasks.h"
#include "model/DicomFileReading.h"
#include "settings/DicomServers.h"
#include "tests/support/DicomPeers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RetrieveTest : public StorageFolderTest
{
protected:
    // The provider, then dcmqrscp and Orthanc that know it as a move destination, both loaded with `files`.
    void StartPeers(const QStringList& files)
    {
        ASSERT_TRUE(StartStorageProvider(providerPort, kOwnAeTitle));
        qr.AddAe(QStringLiteral("QRSCP"));
        qr.AddHost(QStringLiteral("qv"), kOwnAeTitle, QStringLiteral("127.0.0.1"), providerPort);
        QString why;
        ASSERT_TRUE(qr.Start(&why)) << why.toStdString();
        orthanc.AddModality(QStringLiteral("qv"), kOwnAeTitle, providerPort);
        ASSERT_TRUE(orthanc.Start(&why)) << why.toStdString();
        ASSERT_TRUE(qr.Store(files));
        ASSERT_TRUE(orthanc.Store(files));
    }

    struct Outcome {
        RequestResult result;
        CNetworkMonitor::Entry entry;
    };
    // One retrieve as the download job runs it: a download entry, the retrieve, the finish.
    Outcome Retrieve(const DicomServer& node, const RetriveEntry& what, const QString& destination = kOwnAeTitle)
    {
        const std::atomic<bool> cancel{false};
        CNetworkMonitor::Entry* activity = monitor.AddDownloadEntry(node.GetDisplayName(), what);
        const std::size_t index = monitor.GetEntryCount() - 1;
        Outcome outcome{PACS::RetrieveFromServer(node, destination, what, cancel, activity), {}};
        monitor.FinishEntry(activity, outcome.result, false);
        outcome.entry = monitor.GetEntry(index);
        return outcome;
    }

    std::vector<DicomServer> Nodes(std::int32_t protocol)
    {
        DicomServer a = ClassicNode(qr.AeTitle(), qr.Port(), QStringLiteral("dcmqrscp"));
        DicomServer b = ClassicNode(orthanc.AeTitle(), orthanc.Port(), QStringLiteral("Orthanc"));
        a.protocol = b.protocol = protocol;
        return {a, b};
    }

    std::uint16_t providerPort = 0;
    QrScpPeer qr;
    OrthancPeer orthanc;
};

RetriveEntry SeriesEntry(int seed, const QString& patientId = QStringLiteral("QV-RETRIEVE"))
{
    RetriveEntry e;
    e.studyInstanceUid = QString::fromStdString(StudyUidOf(seed));
    e.seriesInstanceUid = QString::fromStdString(SeriesUidOf(seed));
    e.patientId = patientId;
    e.numberOfInstances = QStringLiteral("3");
    return e;
}

RetriveEntry StudyEntry(const QString& file)
{
    DcmFileFormat f;
    OFString study;
    f.loadFile(QFile::encodeName(file).constData());
    f.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study);
    RetriveEntry e;
    e.studyInstanceUid = QString::fromLatin1(study.c_str());
    return e;
}

// Hands `follower` every change notice of `monitor` while it lives, on the thread that makes the change.
class FollowChanges
{
public:
    FollowChanges(CNetworkMonitor& monitor, std::function<void()> follower) : m_monitor(monitor)
    {
        m_monitor.SetChangeFollower(std::move(follower));
    }
    ~FollowChanges() { m_monitor.SetChangeFollower({}); }
    FollowChanges(const FollowChanges&) = delete;
    FollowChanges& operator=(const FollowChanges&) = delete;

private:
    CNetworkMonitor& m_monitor;
};

} // namespace

TEST(RetrieveIdentifier, SeriesAndStudyKeysWithThePatientIdWhenKnown)
{
    const struct {
        RetriveEntry entry;
        const char* level;
        bool series;
        bool patientId;
    } cases[] = {
        {SeriesEntry(1), "SERIES", true, true},
        {SeriesEntry(1, QString()), "SERIES", true, false},
        {StudyEntry(CtSmall()), "STUDY", false, false},
    };
    for (const auto& c : cases) {
        DcmDataset keys;
        CDicomRetrieveStandard::BuildIdentifier(c.entry, keys);
        OFString level, study;
        keys.findAndGetOFString(DCM_QueryRetrieveLevel, level);
        keys.findAndGetOFString(DCM_StudyInstanceUID, study);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(QString::fromLatin1(study.c_str()), c.entry.studyInstanceUid);
        EXPECT_EQ(keys.tagExists(DCM_SeriesInstanceUID), c.series);
        EXPECT_EQ(keys.tagExists(DCM_PatientID), c.patientId);
        EXPECT_EQ(keys.card(), 2u + (c.series ? 1 : 0) + (c.patientId ? 1 : 0));
    }
}

TEST_F(RetrieveTest, MoveBringsSeriesAndStudiesIntoTheStorageFolder)
{
    const QStringList series = WriteCtSeries(root.filePath(QStringLiteral("src")), 1, 3);
    ASSERT_EQ(series.size(), 3);
    StartPeers(series + QStringList{CtSmall(), MrSmall()});

    for (const DicomServer& node : Nodes(DicomServer::ProtocolCMove)) {
        SCOPED_TRACE(node.description.toStdString());
        const struct {
            RetriveEntry what;
            QStringList sources;
        } cases[] = {
            {SeriesEntry(1), series}, {StudyEntry(CtSmall()), {CtSmall()}}, {StudyEntry(MrSmall()), {MrSmall()}}};
        for (const auto& c : cases) {
            ClearStorage();
            const Outcome outcome = Retrieve(node, c.what);
            ASSERT_TRUE(outcome.result.Succeeded()) << ConditionText(outcome.result.condition).toStdString();
            EXPECT_EQ(outcome.result.dimseStatus, 0x0000);
            EXPECT_EQ(outcome.entry.status, CNetworkMonitor::StatusFinished);
            EXPECT_EQ(outcome.entry.errorMessage, QString());
            EXPECT_EQ(outcome.entry.fileCount, c.sources.size());
            QStringList expected;
            for (const QString& source : c.sources) {
                const QString name = (source == MrSmall() ? QStringLiteral("MR.") : QStringLiteral("CT.")) +
                                     SopInstanceUid(source) + QStringLiteral(".dcm");
                expected << name;
                EXPECT_EQ(StoredPixelData(storage + QLatin1Char('/') + name), StoredPixelData(source))
                    << name.toStdString();
            }
            expected.sort();
            EXPECT_EQ(FolderEntries(storage), expected);
        }
    }

    // An unknown move destination: each peer refuses in its own words, and the entry shows them.
    const char* texts[] = {"Refused: MoveDestinationUnknown", "Failed: UnableToProcess"};
    const std::uint16_t statuses[] = {0xA801, 0xC000};
    const std::vector<DicomServer> nodes = Nodes(DicomServer::ProtocolCMove);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Outcome outcome = Retrieve(nodes[i], SeriesEntry(1), QStringLiteral("NOWHERE"));
        EXPECT_TRUE(outcome.result.Succeeded()) << nodes[i].description.toStdString();
        EXPECT_EQ(outcome.result.message, QLatin1String(texts[i]));
        EXPECT_EQ(outcome.entry.errorMessage, QLatin1String(texts[i]));
        if (i == 0) {
            EXPECT_EQ(outcome.result.dimseStatus, statuses[i]);
        }
    }
}

TEST_F(RetrieveTest, GetWritesUidFilesAndCountsAsTheyArrive)
{
    const QStringList series = WriteCtSeries(root.filePath(QStringLiteral("src")), 2, 5, 128);
    ASSERT_EQ(series.size(), 5);
    // The hostile instance names a path two folders up; it sits in a study of its own.
    DcmDataset hostile = MakeCtDataset("1.2.826.0.1.3680043.9.7291.66", "1.2.826.0.1.3680043.9.7291.67", "../../evil");
    const QString hostileFile = root.filePath(QStringLiteral("src/hostile.dcm"));
    ASSERT_TRUE(SaveAsFile(hostile, hostileFile));
    StartPeers(series + QStringList{hostileFile});

    qint64 totalSize = 0;
    for (const QString& file : series)
        totalSize += QFileInfo(file).size();

    for (const DicomServer& node : Nodes(DicomServer::ProtocolCGet)) {
        SCOPED_TRACE(node.description.toStdString());
        ClearStorage();
        std::map<QString, ino_t> firstInodes;
        for (int round = 0; round < 2; ++round) {
            // The entry as it stands at each change notice the monitor posts, recorded on the retrieving thread
            // as the notice goes out: the counts only grow, by at most one file a notice.
            std::vector<std::pair<int, std::uint64_t>> notices;
            const std::size_t index = monitor.GetEntryCount();
            Outcome outcome;
            {
                const FollowChanges follow(monitor, [&] {
                    if (monitor.GetEntryCount() > index) {
                        const CNetworkMonitor::Entry e = monitor.GetEntry(index);
                        notices.emplace_back(e.fileCount, e.byteCount);
                    }
                });
                RetriveEntry what = SeriesEntry(2);
                what.numberOfInstances = QStringLiteral("5");
                outcome = Retrieve(node, what);
            }

            ASSERT_TRUE(outcome.result.Succeeded()) << ConditionText(outcome.result.condition).toStdString();
            EXPECT_EQ(outcome.entry.fileCount, 5);
            EXPECT_EQ(outcome.entry.receivedFiles.size(), 5);
            EXPECT_GT(outcome.entry.byteCount, static_cast<std::uint64_t>(totalSize) / 2);
            EXPECT_LT(outcome.entry.byteCount, static_cast<std::uint64_t>(totalSize) * 2);
            // From the blank entry to the finish, so every count from 0 to 5 was shown on its own.
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ(notices.front().first, 0);
            EXPECT_EQ(notices.back().first, 5);
            for (std::size_t i = 1; i < notices.size(); ++i) {
                EXPECT_GE(notices[i].first, notices[i - 1].first) << "notice " << i;
                EXPECT_LE(notices[i].first, notices[i - 1].first + 1) << "notice " << i;
                EXPECT_GE(notices[i].second, notices[i - 1].second) << "notice " << i;
                EXPECT_LE(notices[i].second - notices[i - 1].second, static_cast<std::uint64_t>(totalSize))
                    << "notice " << i;
            }
            QStringList expected;
            for (const QString& source : series) {
                // Named as the storage provider names the same instance.
                const QString name = QStringLiteral("CT.") + SopInstanceUid(source) + QStringLiteral(".dcm");
                expected << name;
                const QString path = storage + QLatin1Char('/') + name;
                EXPECT_EQ(StoredPixelData(path), StoredPixelData(source)) << name.toStdString();
                struct stat info {
                };
                ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
                if (round == 0)
                    firstInodes[name] = info.st_ino;
                else
                    EXPECT_NE(firstInodes[name], info.st_ino) << "the second C-GET writes the file anew";
            }
            expected.sort();
            EXPECT_EQ(FolderEntries(storage), expected);
        }

        // The hostile study: refused, nothing written anywhere, the entry says so.
        RetriveEntry evil;
        evil.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7291.66");
        const Outcome outcome = Retrieve(node, evil);
        EXPECT_TRUE(outcome.entry.errorMessage.contains(QLatin1String("1 instance refused")))
            << outcome.entry.errorMessage.toStdString();
        EXPECT_EQ(outcome.entry.fileCount, 0);
        EXPECT_EQ(FolderEntries(storage).size(), 5);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("evil"))));
        EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/../../evil")));
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("work/evil"))));
    }
}

// A study of three instances, two nested deeper than the reading follows (200 and 1,000 levels): a C-GET from
// either peer files the one the reading reads, answers the others 0xC000, as a C-STORE of them is answered,
// and leaves nothing of them in the storage folder.
TEST_F(RetrieveTest, GetFilesExactlyWhatTheReadingReads)
{
    const std::string study = "1.2.826.0.1.3680043.9.7291.80";
    const std::string series = study + ".1";
    QStringList files;
    std::map<std::string, bool> readable;
    for (const int depth : {0, 200, 1000}) {
        const std::string uid = series + "." + std::to_string(depth + 1);
        DcmDataset dataset = MakeCtDataset(study, series, uid);
        DcmItem* level = &dataset;
        for (int i = 0; i < depth; ++i)
            ASSERT_TRUE(level->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, level, -2).good());
        const QString path = root.filePath(QStringLiteral("src/deep%1.dcm").arg(depth));
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("src"))));
        ASSERT_TRUE(SaveAsFile(dataset, path));
        DcmFileFormat fromDisk;
        readable[uid] = ReadDicomFile(fromDisk, path).good();
        files << path;
    }
    ASSERT_EQ(readable, (std::map<std::string, bool>{
                            {series + ".1", true}, {series + ".201", false}, {series + ".1001", false}}));
    StartPeers(files);
    for (const DicomServer& node : Nodes(DicomServer::ProtocolCGet)) {
        SCOPED_TRACE(node.description.toStdString());
        ClearStorage();
        RetriveEntry what;
        what.studyInstanceUid = QString::fromStdString(study);
        const Outcome outcome = Retrieve(node, what);
        EXPECT_EQ(outcome.entry.receivedFiles.size(), 1);
        EXPECT_EQ(FolderEntries(storage),
                  QStringList{QStringLiteral("CT.%1.1.dcm").arg(QString::fromStdString(series))});
    }
}

TEST_F(RetrieveTest, ACancelEndsMoveAndGetAndKeepsWhatArrived)
{
    const QStringList series = WriteCtSeries(root.filePath(QStringLiteral("src")), 3, 60, 512);
    ASSERT_EQ(series.size(), 60);
    StartPeers(series);
    // C-GET first: a cancelled C-MOVE stops only our wait for responses, and the peer may go on sending to the
    // storage provider for a while after it.
    for (std::int32_t protocol : {DicomServer::ProtocolCGet, DicomServer::ProtocolCMove}) {
        const DicomServer node = Nodes(protocol).front();
        SCOPED_TRACE(protocol);
        ClearStorage();
        std::atomic<bool> cancel{false};
        RetriveEntry what = SeriesEntry(3);
        CNetworkMonitor::Entry* activity = monitor.AddDownloadEntry(node.GetDisplayName(), what);
        const std::size_t index = monitor.GetEntryCount() - 1;
        // Cancelled as the second file is reported, on the thread that reports it: before the rest can arrive,
        // however the machine's load delays other threads.
        Clock::time_point cancelledAt, ended;
        RequestResult result;
        {
            const FollowChanges follow(monitor, [&] {
                if (!cancel && monitor.GetEntry(index).fileCount >= 2) {
                    cancelledAt = Clock::now();
                    cancel = true;
                }
            });
            result = PACS::RetrieveFromServer(node, kOwnAeTitle, what, cancel, activity);
            ended = Clock::now();
        }
        ASSERT_TRUE(cancel.load()) << "two files were never reported";
        monitor.FinishEntry(activity, result, cancel.load());
        EXPECT_LT(ended - cancelledAt, kCancelEndsWithin);
        const CNetworkMonitor::Entry entry = monitor.GetEntry(index);
        EXPECT_EQ(entry.status, CNetworkMonitor::StatusCanceled);
        EXPECT_EQ(entry.errorMessage, QString());
        EXPECT_GE(entry.fileCount, 2);
        EXPECT_LT(entry.fileCount, 60);
        // What arrived stays; a C-GET leaves nothing half-written (the provider may still be receiving after a
        // C-MOVE's cancel, under its own temporary names).
        if (protocol == DicomServer::ProtocolCGet) {
            for (const QString& name : FolderEntries(storage))
                EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        }
        EXPECT_GE(FolderEntries(storage).size(), 2);
    }
}

TEST_F(RetrieveTest, APeerLostDuringAGetLeavesOnlyWholeFiles)
{
    const QStringList series = WriteCtSeries(root.filePath(QStringLiteral("src")), 5, 60, 512);
    ASSERT_EQ(series.size(), 60);
    StartPeers(series);
    const DicomServer node = Nodes(DicomServer::ProtocolCGet).front();
    const RetriveEntry what = SeriesEntry(5);
    CNetworkMonitor::Entry* activity = monitor.AddDownloadEntry(node.GetDisplayName(), what);
    const std::size_t index = monitor.GetEntryCount() - 1;
    // The retrieve is held at the notice of its second file until the peer is gone: the peer goes on sending
    // meanwhile, so it most likely dies in the middle of an instance (they follow one another without a pause),
    // and never after the last one, however late the killer gets to run.
    std::atomic<bool> held{false}, killed{false};
    RequestResult result;
    {
        const FollowChanges follow(monitor, [&] {
            if (held || monitor.GetEntry(index).fileCount < 2)
                return;
            held = true;
            for (const auto end = Clock::now() + 30s; !killed && Clock::now() < end;)
                std::this_thread::sleep_for(1ms);
        });
        std::thread killer([&] {
            for (const auto end = Clock::now() + 30s; !held && Clock::now() < end;)
                std::this_thread::sleep_for(1ms);
            qr.Stop();
            killed = true;
        });
        const std::atomic<bool> cancel{false};
        result = PACS::RetrieveFromServer(node, kOwnAeTitle, what, cancel, activity);
        killer.join();
    }
    ASSERT_TRUE(held.load()) << "two files were never reported";
    EXPECT_FALSE(result.Succeeded());
    std::map<QString, QString> sources;
    for (const QString& source : series)
        sources[QStringLiteral("CT.") + SopInstanceUid(source) + QStringLiteral(".dcm")] = source;
    const QStringList arrived = FolderEntries(storage);
    EXPECT_GE(arrived.size(), 2);
    for (const QString& name : arrived) {
        ASSERT_TRUE(sources.count(name)) << "not a whole instance: " << name.toStdString();
        EXPECT_EQ(StoredPixelData(storage + QLatin1Char('/') + name), StoredPixelData(sources[name]));
    }
}

namespace {

// Runs the job on a thread of its own, as the application runs background tasks.
struct JobRun {
    CProgressWorker worker{3000};
    std::atomic<bool> ended{false};
    std::thread thread;

    JobRun(const DownloadGroups& groups, bool importAfterDownload)
    {
        thread = std::thread([this, groups, importAfterDownload] {
            DownloadStudiesJob(std::stop_token{}, groups, ExpectedImageCount(groups), importAfterDownload, &worker);
            ended = true;
        });
    }
    ~JobRun()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

TEST_F(RetrieveTest, DownloadJobFetchesEveryGroupInChunksAndImportsOnceWhenAsked)
{
    QStringList files;
    for (int seed = 11; seed <= 15; ++seed)
        files += WriteCtSeries(root.filePath(QStringLiteral("src")), seed, 2);
    ASSERT_EQ(files.size(), 10);
    StartPeers(files);

    settings::DicomServers& section = EditNetworkSection();
    section.RemoveAll();
    DicomServer qrNode = Nodes(DicomServer::ProtocolCGet).front();
    qrNode.activeDownloads = 3;
    const QUuid qrId = qrNode.id;
    section.servers.push_back(std::make_unique<DicomServer>(qrNode));

    for (bool autoAdd : {false, true}) {
        SCOPED_TRACE(autoAdd);
        section.SetAutoAddDatabase(autoAdd);
        PublishNetworkSection();
        ClearStorage();
        {
            std::lock_guard lock(host.mutex);
            host.imports.clear();
        }
        DownloadGroups groups;
        for (int seed = 11; seed <= 15; ++seed) {
            RetriveEntry e = SeriesEntry(seed);
            e.numberOfInstances = QStringLiteral("2");
            groups[qrId].push_back(e);
        }
        // A node removed from the settings since the search: nothing is asked of it.
        groups[QUuid::createUuid()].push_back(SeriesEntry(11));
        ASSERT_EQ(ExpectedImageCount(groups), 13); // "3" of the removed node's entry counts too

        const std::size_t first = monitor.GetEntryCount();
        {
            JobRun run(groups, true);
            run.thread.join();
            EXPECT_EQ(run.worker.GetTitle(), QStringLiteral("Downloading images"));
            EXPECT_EQ(run.worker.manualTotal.load(), 13);
            EXPECT_EQ(run.worker.manualPosition.load(), 10);
        }
        ASSERT_EQ(monitor.GetEntryCount(), first + 5);
        // Three chunks of 1, 2 and 2 series: within a chunk the series are fetched in their order.
        std::vector<QString> order;
        for (std::size_t i = first; i < first + 5; ++i) {
            const CNetworkMonitor::Entry e = monitor.GetEntry(i);
            EXPECT_EQ(e.status, CNetworkMonitor::StatusFinished);
            EXPECT_EQ(e.fileCount, 2);
            order.push_back(e.transfer.seriesInstanceUid);
        }
        auto at = [&](int seed) {
            return std::find(order.begin(), order.end(), QString::fromStdString(SeriesUidOf(seed))) - order.begin();
        };
        EXPECT_LT(at(12), at(13));
        EXPECT_LT(at(14), at(15));
        EXPECT_EQ(FolderEntries(storage).size(), 10);

        std::lock_guard lock(host.mutex);
        if (autoAdd) {
            // Each entry hands its own files over as it finishes; the job adds nothing.
            EXPECT_EQ(host.imports.size(), 5u);
        } else {
            ASSERT_EQ(host.imports.size(), 1u);
            EXPECT_EQ(host.imports.front().size(), 10);
        }
    }
}

TEST_F(RetrieveTest, StoppingTheDownloadJobCancelsItsRetrievesAndKeepsWhatArrived)
{
    const QStringList series = WriteCtSeries(root.filePath(QStringLiteral("src")), 4, 60, 512);
    ASSERT_EQ(series.size(), 60);
    StartPeers(series);

    settings::DicomServers& section = EditNetworkSection();
    for (std::int32_t protocol : {DicomServer::ProtocolCGet, DicomServer::ProtocolCMove}) {
        SCOPED_TRACE(protocol);
        ClearStorage();
        section.RemoveAll();
        const DicomServer node = Nodes(protocol).front();
        section.servers.push_back(std::make_unique<DicomServer>(node));
        PublishNetworkSection();
        DownloadGroups groups;
        groups[node.id].push_back(SeriesEntry(4));

        const std::size_t index = monitor.GetEntryCount();
        // The thread that reports the second file waits there until the stop has been asked for, so the stop
        // comes while the series is under way, however late this thread gets to run.
        std::atomic<bool> held{false};
        CWorker* worker = nullptr;
        std::mutex workerMutex;
        const FollowChanges follow(monitor, [&] {
            if (held || monitor.GetEntryCount() <= index || monitor.GetEntry(index).fileCount < 2)
                return;
            held = true;
            for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(1ms)) {
                std::lock_guard lock(workerMutex);
                if (worker && worker->IsStopRequested())
                    break;
            }
        });
        JobRun run(groups, false);
        {
            std::lock_guard lock(workerMutex);
            worker = &run.worker;
        }
        for (const auto end = Clock::now() + 30s; !held && Clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(held.load()) << "two files were never reported";
        const auto stoppedAt = Clock::now();
        run.worker.Stop(); // as at exit
        run.thread.join();
        EXPECT_LT(Clock::now() - stoppedAt, kCancelEndsWithin);
        EXPECT_TRUE(run.ended.load());
        const CNetworkMonitor::Entry entry = monitor.GetEntry(index);
        EXPECT_EQ(entry.status, CNetworkMonitor::StatusCanceled);
        EXPECT_GE(entry.fileCount, 2);
        EXPECT_LT(entry.fileCount, 60);
        EXPECT_GE(FolderEntries(storage).size(), 2);
    }
}
