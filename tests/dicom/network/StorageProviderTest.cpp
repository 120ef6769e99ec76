#include "NetworkTestSupport.h"
#include "StoreTestSender.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedJournal.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "model/DicomFileReading.h"
#include "objects/DataDictionary.h"
#include "settings/DicomServers.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/FileSizeLimit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kProviderAe = QStringLiteral("QVSTORE");
const std::string kStudy = "1.2.826.0.1.3680043.9";
const std::string kSeries = "1.2.826.0.1.3680043.9.0";

// An instance of the one test study; `pixels` 1024 makes about 2 MB.
DcmDataset Instance(const std::string& uid, int pixels = 16)
{
    return MakeCtDataset(kStudy, kSeries, uid, pixels);
}

int MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        ++count;
    return count;
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

OFString SopInstanceUidOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return uid;
}

// Records the notices the provider shows.
class RecordingPrompts : public IUserPrompts
{
public:
    QObject* ActiveWindow() const override { return nullptr; }
    void ShowInformation(const QString& title, const QString& message, const QString&, QObject*) override
    {
        notices.push_back(title + QStringLiteral(": ") + message);
    }
    std::optional<QString> AskPassword(QObject*) override { return std::nullopt; }
    void SetBusyCursor(bool) override {}

    QStringList notices;
};

class StorageProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DCMTK reads as in the running viewer: with parse errors tolerated.
        ConfigureDicomReading();
        ASSERT_TRUE(root.isValid());
        storage = root.filePath(QStringLiteral("pacs"));
        settings::DicomServers& section = EditNetworkSection();
        section.SetAETitle(kProviderAe);
        section.SetFolder(storage);
        section.SetAcceptReceivingStudies(true);
        section.SetDeleteAfterClosingApplication(false);
        section.SetAutoAddDatabase(false);
        PublishNetworkSection();
        host.monitor = &monitor;
        SetNetworkMonitor(&monitor);
    }

    void TearDown() override
    {
        StopStorageSCP();
        ResetStorageSCPForTests();
        RunPendingUIThreadTasks();
        SetNetworkMonitor(nullptr);
    }

    // Starts the provider on a free port and waits until it answers.
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FindFreeTcpPort();
            EditNetworkSection().SetPort(port);
            PublishNetworkSection();
            StartStorageSCP();
            // Ready once it accepts an association; a bare connection would be listed as a refused one.
            const auto end = Clock::now() + 5s;
            while (Clock::now() < end && GetStorageSCPThread()->GetState() != ProcessThread::StateEnded) {
                StoreTestSender probe;
                if (probe.Connect(port, kProviderAe.toStdString())) {
                    probe.Release();
                    return true;
                }
                std::this_thread::sleep_for(20ms);
            }
            StopStorageSCP();
            ResetStorageSCPForTests();
        }
        return false;
    }

    // storescu, verbose: its output names each response's status.
    bool Store(const QStringList& files, QString* output, const QString& callingAe = QStringLiteral("STORESCU"))
    {
        QStringList arguments{
            QStringLiteral("-v"),        QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), kProviderAe,
            QStringLiteral("127.0.0.1"), QString::number(port)};
        return RunDcmtkTool(QStringLiteral("storescu"), arguments + files, output);
    }

    enum class Halfway { Drop, Stall };
    // Connects and sends the command and half of a 2 MB instance, then closes the connection or goes silent.
    bool SendHalfOfALargeInstance(StoreTestSender& sender, const std::string& uid, Halfway then)
    {
        if (!sender.Connect(port, kProviderAe.toStdString()))
            return false;
        DcmDataset large = Instance(uid, 1024);
        return then == Halfway::Drop ? sender.StoreHalfAndDrop(large, uid) : sender.StoreHalfAndStall(large, uid);
    }

    std::vector<CNetworkMonitor::Entry> Activity() const
    {
        std::vector<CNetworkMonitor::Entry> entries;
        for (std::size_t i = 0; i < monitor.GetEntryCount(); ++i)
            entries.push_back(monitor.GetEntry(i));
        return entries;
    }

    QStringList Refreshed()
    {
        RunPendingUIThreadTasks();
        std::lock_guard lock(host.mutex);
        return host.refreshed;
    }

    QTemporaryDir root;
    QString storage;
    std::uint16_t port = 0;
    RecordingHost host;
    CNetworkMonitor monitor{&host};
};

} // namespace

TEST_F(StorageProviderTest, StoreScuFilesLandFlatByteForByteAndASecondStoreOverwrites)
{
    ASSERT_TRUE(Start());
    QString output;
    ASSERT_TRUE(Store({CtSmall()}, &output)) << output.toStdString();
    const QString expected =
        QStringLiteral("CT.") + QString::fromLatin1(SopInstanceUidOf(CtSmall()).c_str()) + QStringLiteral(".dcm");
    EXPECT_EQ(Entries(storage), QStringList{expected});
    // What storescu sends (it drops the file's trailing padding), as storescp keeps it bit for bit.
    StoreScpPeer reference;
    QString why;
    ASSERT_TRUE(reference.Start(QStringLiteral("STORESCP"), {QStringLiteral("+B")}, &why)) << why.toStdString();
    ASSERT_TRUE(StoreWithDcmtk(reference.Port(), reference.AeTitle(), {CtSmall()}));
    const QStringList referenceFiles = Entries(reference.StorageFolder());
    ASSERT_EQ(referenceFiles.size(), 1);
    const QByteArray sent = DatasetBytesOfFile(reference.StorageFolder() + QLatin1Char('/') + referenceFiles[0]);
    ASSERT_FALSE(sent.isEmpty());
    const QString received = storage + QLatin1Char('/') + expected;
    EXPECT_EQ(DatasetBytesOfFile(received), sent);

    ASSERT_TRUE(Store({CtSmall()}, &output)) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("Received Store Response (Success)"))) << output.toStdString();
    EXPECT_EQ(Entries(storage), QStringList{expected});
    EXPECT_EQ(DatasetBytesOfFile(received), sent);
}

TEST_F(StorageProviderTest, UidsThatCannotNameAFileAreRefusedAndWriteNothing)
{
    ASSERT_TRUE(Start());
    const struct {
        std::string uid;
        std::optional<std::uint16_t> status; // none: the toolkit ends the association before the request reaches us
    } cases[] = {
        {"1.2.826.0.1.3680043.9.1", 0x0000},
        {"../../evil", 0xC000},
        {"x/../../../evil", 0xC000},
        {"/evil", 0xC000},
        {"", std::nullopt},
        {"1..2", 0xC000},
        {"1.2.", 0xC000},
        {"1.2.826.0.1.3680043.9.2", 0x0000},
        {std::string(65, '1'), std::nullopt},
    };
    auto sender = std::make_unique<StoreTestSender>();
    ASSERT_TRUE(sender->Connect(port, kProviderAe.toStdString()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        DcmDataset dataset = Instance(c.uid);
        EXPECT_EQ(sender->Store(dataset, c.uid), c.status);
        if (!c.status) { // the association is gone: the next case starts another
            sender = std::make_unique<StoreTestSender>();
            ASSERT_TRUE(sender->Connect(port, kProviderAe.toStdString()));
        }
    }
    sender->Release();

    // Only the two valid instances, under their own names; nothing beside or above the storage folder.
    EXPECT_EQ(Entries(storage), (QStringList{QStringLiteral("CT.1.2.826.0.1.3680043.9.1.dcm"),
                                             QStringLiteral("CT.1.2.826.0.1.3680043.9.2.dcm")}));
    EXPECT_EQ(Entries(root.path()), QStringList{QStringLiteral("pacs")});
    EXPECT_FALSE(QFileInfo::exists(QDir::root().filePath(QStringLiteral("evil"))));
    EXPECT_EQ(monitor.GetEntryCount(), 2u);
}

// What arrives as a dataset must be the announced instance, read strictly, although the toolkit tolerates
// parse errors for the viewer (under which random bytes and text "read" too): anything else is answered
// 0xC000 and leaves no file and no entry; a valid instance in the same association is stored.
TEST_F(StorageProviderTest, ADatasetThatIsNotTheAnnouncedInstanceIsRefusedAndNothingIsKept)
{
    ASSERT_TRUE(Start());
    QByteArray random(300 * 1024, '\0');
    std::mt19937 generator(52);
    for (char& byte : random)
        byte = char(generator());
    QByteArray text;
    while (text.size() < 2600)
        text += "Not a dataset at all, just a line of text that a confused sender passes on.\n";
    const std::string valid = "1.2.826.0.1.3680043.9.8";
    DcmDataset withoutUid = Instance("1.2.826.0.1.3680043.9.7");
    delete withoutUid.remove(DCM_SOPInstanceUID);
    DcmDataset another = Instance("1.2.826.0.1.3680043.9.6");
    DcmDataset good = Instance(valid);

    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    EXPECT_EQ(sender.StoreBytes(random, "1.2.826.0.1.3680043.9.3"), std::optional<std::uint16_t>(0xC000));
    EXPECT_EQ(sender.StoreBytes(text, "1.2.826.0.1.3680043.9.4"), std::optional<std::uint16_t>(0xC000));
    EXPECT_EQ(sender.Store(withoutUid, "1.2.826.0.1.3680043.9.7"), std::optional<std::uint16_t>(0xC000));
    EXPECT_EQ(sender.Store(another, "1.2.826.0.1.3680043.9.5"), std::optional<std::uint16_t>(0xC000));
    EXPECT_EQ(sender.Store(good, valid), std::optional<std::uint16_t>(0x0000));
    sender.Release();

    EXPECT_EQ(Entries(storage), QStringList{QStringLiteral("CT.%1.dcm").arg(QString::fromStdString(valid))});
    ASSERT_EQ(monitor.GetEntryCount(), 1u);
    EXPECT_EQ(Activity()[0].transfer.extra, QString::fromStdString(valid));
    EXPECT_EQ(Refreshed().size(), 1);
}

// A disk that fills up while an instance is received refuses it: the file
// kept from an earlier store of it is not replaced by one cut short.
TEST_F(StorageProviderTest, AnInstanceTheDiskCannotHoldIsRefusedAndTheKeptCopyStays)
{
    ASSERT_TRUE(Start());
    const std::string uid = "1.2.826.0.1.3680043.9.9";
    DcmDataset dataset = Instance(uid, 128);
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    ASSERT_EQ(sender.Store(dataset, uid), std::optional<std::uint16_t>(0x0000));
    const QStringList kept = Entries(storage);
    ASSERT_EQ(kept.size(), 1);
    const QString path = storage + QLatin1Char('/') + kept[0];
    const QByteArray before = DatasetBytesOfFile(path);
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 8192);

    // Room for all but the last byte: the end of a file reaches the disk
    // when the file is closed.
    std::optional<std::uint16_t> status;
    {
        ScopedFileSizeLimit limit(size - 1);
        ASSERT_TRUE(limit.Active());
        status = sender.Store(dataset, uid);
    }
    sender.Release();

    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0x0000);
    EXPECT_EQ(Entries(storage), kept);
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_EQ(DatasetBytesOfFile(path), before);
}

// Instances over and under 16 MiB in one association: each is read from its own file as written, kept as
// sent and told to the activity list.
TEST_F(StorageProviderTest, AnInstanceOver16MiBIsCheckedFromItsFile)
{
    ASSERT_TRUE(Start());
    const struct {
        std::string uid;
        int pixels;
    } instances[] = {
        {"1.2.826.0.1.3680043.9.11", 3000}, // 18 MB of pixels
        {"1.2.826.0.1.3680043.9.12", 16},
        {"1.2.826.0.1.3680043.9.13", 2897}, // just over 16 MiB
    };
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    std::vector<QByteArray> sent;
    for (const auto& i : instances) {
        SCOPED_TRACE(i.uid);
        DcmDataset dataset = Instance(i.uid, i.pixels);
        const QString reference = root.filePath(QString::fromStdString(i.uid) + QStringLiteral(".ref"));
        ASSERT_TRUE(SaveAsFile(dataset, reference));
        sent.push_back(DatasetBytesOfFile(reference));
        EXPECT_EQ(sender.Store(dataset, i.uid), std::optional<std::uint16_t>(0x0000));
    }
    sender.Release();
    EXPECT_GT(sent[0].size(), 16 * 1024 * 1024);
    EXPECT_GT(sent[2].size(), 16 * 1024 * 1024);

    const std::vector<CNetworkMonitor::Entry> entries = Activity();
    ASSERT_EQ(entries.size(), std::size(instances));
    for (std::size_t n = 0; n < std::size(instances); ++n) {
        SCOPED_TRACE(instances[n].uid);
        const QString path = storage + QStringLiteral("/CT.%1.dcm").arg(QString::fromStdString(instances[n].uid));
        EXPECT_EQ(DatasetBytesOfFile(path), sent[n]);
        EXPECT_EQ(entries[n].transfer.extra, QString::fromStdString(instances[n].uid));
        EXPECT_EQ(entries[n].transfer.studyInstanceUid, QString::fromStdString(kStudy));
        EXPECT_EQ(entries[n].transfer.patientName, QStringLiteral("TEST STORE"));
    }
}

// An instance is received as deep as the same file is read from disk: one
// nested deeper than the received file's check once walked (64 levels) but
// within what a reading keeps is kept, one nested past that is refused, both
// where the check leaves the verdict to the reading and past every depth a
// reading could keep.
TEST_F(StorageProviderTest, AnInstanceIsReceivedAsDeepAsItsFileIsReadFromDisk)
{
    ASSERT_TRUE(Start());
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    std::map<int, bool> readFromDisk;
    for (const int depth : {65, 100, 150, 400, 1500}) {
        SCOPED_TRACE(depth);
        const std::string uid = "1.2.826.0.1.3680043.9.30." + std::to_string(depth);
        DcmDataset dataset = Instance(uid);
        DcmItem* level = &dataset;
        for (int i = 0; i < depth; ++i)
            ASSERT_TRUE(level->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, level, -2).good());
        level->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.31");
        const QString reference = root.filePath(QString::fromStdString(uid) + QStringLiteral(".ref"));
        ASSERT_TRUE(SaveAsFile(dataset, reference));
        DcmFileFormat fromDisk;
        readFromDisk[depth] = ReadDicomFile(fromDisk, reference).good();

        const std::optional<std::uint16_t> status = sender.Store(dataset, uid);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status == 0x0000, readFromDisk[depth]) << std::hex << *status;
        EXPECT_EQ(QFileInfo::exists(storage + QStringLiteral("/CT.%1.dcm").arg(QString::fromStdString(uid))),
                  readFromDisk[depth]);
    }
    sender.Release();
    EXPECT_TRUE(readFromDisk[65] && readFromDisk[100] && readFromDisk[150]);
    EXPECT_FALSE(readFromDisk[400] || readFromDisk[1500]);
}

TEST_F(StorageProviderTest, ASenderThatStopsMidFileLeavesNothing)
{
    ASSERT_TRUE(Start());
    const auto waitFor = [](const std::function<bool()>& done) {
        for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(20ms))
            if (done())
                return true;
        return done();
    };
    const auto partial = [this] {
        const QStringList entries = Entries(storage);
        return entries.size() == 1 && entries[0].startsWith(QLatin1Char('.')) &&
               entries[0].endsWith(QLatin1String(".part"));
    };
    {
        StoreTestSender sender;
        ASSERT_TRUE(SendHalfOfALargeInstance(sender, "1.2.826.0.1.3680043.9.7", Halfway::Stall));
        // Half the instance is in its temporary file before the sender goes.
        ASSERT_TRUE(waitFor(partial)) << Entries(storage).join(QLatin1Char(' ')).toStdString();
    } // the sender closes the connection without a word
    // The worker notices the closed connection and removes what it wrote.
    EXPECT_TRUE(waitFor([this] { return Entries(storage).isEmpty(); }))
        << Entries(storage).join(QLatin1Char(' ')).toStdString();
    // Every worker has ended after the stop: whatever it would tell has been told.
    StopStorageSCP();
    EXPECT_TRUE(Entries(storage).isEmpty()) << Entries(storage).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(monitor.GetEntryCount(), 0u);
    for (const auto& e : Activity())
        ADD_FAILURE() << e.kind << " " << e.address.toStdString() << " " << e.errorMessage.toStdString();
    EXPECT_TRUE(Refreshed().isEmpty());
}

TEST_F(StorageProviderTest, OnlyTheExactCalledAeTitleIsAcceptedFromAnyCaller)
{
    ASSERT_TRUE(Start());
    const QString own = QStringLiteral("-localhost:") + QString::number(port);
    EXPECT_FALSE(EchoWithDcmtk(port, QStringLiteral("qvstore"), QStringLiteral("ECHOSCU")));
    EXPECT_TRUE(EchoWithDcmtk(port, kProviderAe, QStringLiteral("ECHOSCU")));
    QString output;
    EXPECT_TRUE(Store({MrSmall()}, &output, QStringLiteral("NOBODYKNOWS"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("Received Store Response (Success)"))) << output.toStdString();

    const std::vector<CNetworkMonitor::Entry> entries = Activity();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, CNetworkMonitor::KindRefused);
    EXPECT_EQ(entries[0].address, QStringLiteral("ECHOSCU") + own);
    EXPECT_EQ(entries[0].errorMessage, QStringLiteral("Refusing association because of unaccepted called AE title"));
    EXPECT_EQ(entries[1].kind, CNetworkMonitor::KindEchoReceived);
    EXPECT_EQ(entries[1].address, QStringLiteral("ECHOSCU") + own);
    EXPECT_EQ(entries[2].kind, CNetworkMonitor::KindReceive);
    EXPECT_EQ(entries[2].address, QStringLiteral("NOBODYKNOWS") + own);
    EXPECT_EQ(Entries(storage).size(), 1);
}

TEST_F(StorageProviderTest, UnsolicitedFilesAreKeptOnlyWhileReceivingIsAccepted)
{
    EditNetworkSection().SetDeleteAfterClosingApplication(true);
    PublishNetworkSection();
    ASSERT_TRUE(Start());
    QString output;
    ASSERT_TRUE(Store({CtSmall(), MrSmall()}, &output)) << output.toStdString();
    std::vector<CNetworkMonitor::Entry> entries = Activity();
    ASSERT_EQ(entries.size(), 2u);
    for (const CNetworkMonitor::Entry& e : entries) {
        EXPECT_EQ(e.kind, CNetworkMonitor::KindReceive);
        EXPECT_EQ(e.status, CNetworkMonitor::StatusFinished);
        EXPECT_EQ(e.fileCount, 1);
        EXPECT_EQ(e.transfer.numberOfInstances, QStringLiteral("1"));
        EXPECT_FALSE(e.transfer.studyInstanceUid.isEmpty());
        EXPECT_FALSE(e.transfer.seriesInstanceUid.isEmpty());
        EXPECT_GT(e.byteCount, 0u);
    }
    EXPECT_EQ(entries[0].transfer.extra, QString::fromLatin1(SopInstanceUidOf(CtSmall()).c_str()));
    EXPECT_EQ(entries[1].transfer.patientName, QStringLiteral("CompressedSamples MR1"));
    const QStringList received = Refreshed();
    ASSERT_EQ(received.size(), 2);
    for (const QString& path : received)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    // Not accepted: the sender is refused and nothing stays.
    EditNetworkSection().SetAcceptReceivingStudies(false);
    PublishNetworkSection();
    DcmDataset dataset = Instance("1.2.826.0.1.3680043.9.5");
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    EXPECT_EQ(sender.Store(dataset, "1.2.826.0.1.3680043.9.5"), std::optional<std::uint16_t>(0xA700));
    sender.Release();
    EXPECT_EQ(Entries(storage).size(), 2);
    EXPECT_EQ(monitor.GetEntryCount(), 2u);

    // The two kept files were recorded for deletion at exit.
    StopStorageSCP();
    ShutdownUIServices();
    WorkOffReceivedFilesAtExit(true, QString(), {}, std::chrono::steady_clock::time_point::max());
    for (const QString& path : received)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(StorageProviderTest, WithAutoAddEveryAcknowledgedFileWaitsForTheDatabaseUntilFiled)
{
    EditNetworkSection().SetAutoAddDatabase(true);
    EditNetworkSection().SetDeleteAfterClosingApplication(true);
    PublishNetworkSection();
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
    ASSERT_TRUE(Start());
    QString output;
    ASSERT_TRUE(Store({CtSmall(), MrSmall()}, &output)) << output.toStdString();
    ASSERT_EQ(output.count(QLatin1String("Received Store Response (Success)")), 2) << output.toStdString();
    QStringList kept;
    for (const QString& name : Entries(storage))
        kept.push_back(storage + QLatin1Char('/') + name);
    ASSERT_EQ(kept.size(), 2);

    // The process dies before its import ran: the next start finds both acknowledged files waiting.
    ResetReceivedJournalForTests();
    QStringList waiting = TakeOverReceivedFiles({storage}, true).unfiled;
    waiting.sort();
    EXPECT_EQ(waiting, kept);
    // Once filed they leave the list and are deleted at exit like every received file (here the database holds
    // both).
    CNetworkMonitor::ReceivedFilesFiled(waiting);
    ResetReceivedJournalForTests();
    EXPECT_TRUE(TakeOverReceivedFiles({storage}, true).unfiled.isEmpty());
    StopStorageSCP();
    ShutdownUIServices();
    WorkOffReceivedFilesAtExit(
        true, QStringLiteral("current.qvdb"),
        [](const QString&, const QString&, bool) { return ReceivedFileInDatabase::Held; },
        std::chrono::steady_clock::time_point::max());
    for (const QString& path : kept)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(StorageProviderTest, AMoveOfAWholeStudyFillsTheWaitingDownload)
{
    ASSERT_TRUE(Start());
    OrthancPeer orthanc;
    orthanc.AddModality(QStringLiteral("viewer"), kProviderAe, port);
    QString why;
    if (!orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);

    // One study of two series, three instances; the viewer moves it to itself.
    const std::string study = "1.2.826.0.1.3680043.9.20";
    QStringList files;
    const struct {
        const char* series;
        const char* instance;
    } instances[] = {{"1.2.826.0.1.3680043.9.20.1", "1.2.826.0.1.3680043.9.20.1.1"},
                     {"1.2.826.0.1.3680043.9.20.1", "1.2.826.0.1.3680043.9.20.1.2"},
                     {"1.2.826.0.1.3680043.9.20.2", "1.2.826.0.1.3680043.9.20.2.1"}};
    for (const auto& i : instances) {
        DcmDataset dataset = MakeCtDataset(study, i.series, i.instance, 64);
        const QString path = root.filePath(QString::fromLatin1(i.instance) + QStringLiteral(".dcm"));
        ASSERT_TRUE(SaveAsFile(dataset, path));
        files.push_back(path);
    }
    ASSERT_TRUE(orthanc.Store(files));

    RetriveEntry wanted;
    wanted.studyInstanceUid = QString::fromStdString(study);
    monitor.AddDownloadEntry(QStringLiteral("ORTHANC"), wanted);
    QString output;
    ASSERT_TRUE(RunDcmtkTool(QStringLiteral("movescu"),
                             {QStringLiteral("-S"), QStringLiteral("-aet"), kProviderAe, QStringLiteral("-aec"),
                              orthanc.AeTitle(), QStringLiteral("-aem"), kProviderAe, QStringLiteral("-k"),
                              QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                              QStringLiteral("StudyInstanceUID=") + QString::fromStdString(study),
                              QStringLiteral("127.0.0.1"), QString::number(orthanc.Port())},
                             &output))
        << output.toStdString();
    ASSERT_FALSE(output.contains(QLatin1String("Failed"))) << output.toStdString();

    const std::vector<CNetworkMonitor::Entry> entries = Activity();
    ASSERT_EQ(entries.size(), 1u); // no unsolicited receive beside the download
    const CNetworkMonitor::Entry& entry = entries[0];
    EXPECT_EQ(entry.kind, CNetworkMonitor::KindDownload);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(entry.receivedFiles.size(), 3);
    EXPECT_EQ(entry.status, CNetworkMonitor::StatusRunning);
    EXPECT_GT(entry.byteCount, 3u * 64u * 64u * 2u);
    EXPECT_EQ(Entries(storage).size(), 3);
}

TEST_F(StorageProviderTest, StartingTwiceKeepsOneListener)
{
    ASSERT_TRUE(Start());
    ProcessThread* first = GetStorageSCPThread();
    StartStorageSCP();
    EXPECT_EQ(GetStorageSCPThread(), first);
    EXPECT_EQ(first->GetState(), ProcessThread::StateListening);
    StopStorageSCP();
    EXPECT_EQ(GetStorageSCPThread(), nullptr);
    EXPECT_FALSE(TcpPortAnswers(port));
}

TEST_F(StorageProviderTest, APortAlreadyTakenIsToldOnce)
{
    RecordingPrompts prompts;
    SetUserPrompts(&prompts);
    // Something else listens on the port, on every address as the provider would.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 4), 0);
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    EditNetworkSection().SetPort(port);
    PublishNetworkSection();

    StartStorageSCP();
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end && GetStorageSCPThread()->GetState() != ProcessThread::StateEnded)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(GetStorageSCPThread()->GetState(), ProcessThread::StateEnded);
    RunPendingUIThreadTasks();
    // Ended stays ended: neither a stop nor another start does anything, and nothing is told twice.
    StopStorageSCP();
    StartStorageSCP();
    ShowStorageSCPStartFailure();
    RunPendingUIThreadTasks();
    EXPECT_EQ(prompts.notices,
              QStringList{QStringLiteral("Error: Couldn't start listening on port ") + QString::number(port)});
    ::close(blocker);
    SetUserPrompts(nullptr);
}

TEST_F(StorageProviderTest, AStopDuringAStalledAssociationEndsItAfterTheGrace)
{
    ASSERT_TRUE(Start());
    StoreTestSender sender;
    ASSERT_TRUE(SendHalfOfALargeInstance(sender, "1.2.826.0.1.3680043.9.8", Halfway::Stall));
    // The partial instance exists only under its temporary name (waited for: the worker writes it on its own).
    QStringList during;
    for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(20ms))
        if (!(during = Entries(storage)).isEmpty())
            break;
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(QLatin1Char('.')) && during[0].endsWith(QLatin1String(".part")));

    // The stop waits the provider's grace (3 s) for the stalled association, then cuts it off; the margin
    // covers the abort and the join on busy shared cores.
    const Clock::time_point start = Clock::now();
    StopStorageSCP();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 3000ms + 15s) << "stop took " << took.count() << " ms";
    EXPECT_EQ(GetStorageSCPThread(), nullptr);
    EXPECT_TRUE(Entries(storage).isEmpty());
    EXPECT_EQ(monitor.GetEntryCount(), 0u);
}

TEST_F(StorageProviderTest, AStorageFolderNobodyCanWriteRefusesStoresAndWritesNowhereElse)
{
    // Not even root may create files in /proc.
    EditNetworkSection().SetFolder(QStringLiteral("/proc"));
    PublishNetworkSection();
    QTemporaryDir workingFolder;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workingFolder.path()));
    ASSERT_TRUE(Start());
    DcmDataset dataset = Instance("1.2.826.0.1.3680043.9.6");
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
    EXPECT_EQ(sender.Store(dataset, "1.2.826.0.1.3680043.9.6"), std::optional<std::uint16_t>(0xA700));
    // The association goes on after a refusal.
    EXPECT_EQ(sender.Store(dataset, "1.2.826.0.1.3680043.9.6"), std::optional<std::uint16_t>(0xA700));
    sender.Release();
    QDir::setCurrent(previous);
    EXPECT_TRUE(Entries(workingFolder.path()).isEmpty());
    EXPECT_EQ(monitor.GetEntryCount(), 0u);
}

TEST_F(StorageProviderTest, FinishedAssociationsLeaveNoThreadBehind)
{
    ASSERT_TRUE(Start());
    // A worker thread that ends without being joined keeps its stack mapped: two mappings per association.
    const int before = MappingCount();
    for (int i = 0; i < 50; ++i) {
        StoreTestSender sender;
        ASSERT_TRUE(sender.Connect(port, kProviderAe.toStdString()));
        sender.Release();
    }
    // The listener joins the finished workers when the next association arrives. The fifty end in their own
    // time, later on a loaded machine: associations keep coming until their stacks are gone (each adds its own
    // worker, which the next one joins).
    int grown = 0;
    for (const auto end = Clock::now() + 30s;; std::this_thread::sleep_for(50ms)) {
        StoreTestSender last;
        ASSERT_TRUE(last.Connect(port, kProviderAe.toStdString()));
        last.Release();
        grown = MappingCount() - before;
        if (grown < 20 || Clock::now() > end)
            break;
    }
    EXPECT_LT(grown, 20);
}

TEST(StorageFolder, AFolderThatCannotBeMadeFallsBackToTheDefault)
{
    QTemporaryDir root;
    const struct {
        QString configured;
        QString expected;
    } cases[] = {
        {root.filePath(QStringLiteral("a/b/pacs")), root.filePath(QStringLiteral("a/b/pacs"))}, // made with its parents
        {QString(), settings::DicomServers::GetDefaultStorageFolder()},
        {QStringLiteral("/proc/no-such/pacs"), settings::DicomServers::GetDefaultStorageFolder()},
    };
    for (const auto& c : cases) {
        EditNetworkSection().SetFolder(c.configured);
        PublishNetworkSection();
        EXPECT_EQ(GetStorageFolder(), c.expected) << c.configured.toStdString();
    }
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("a/b/pacs"))).isDir());
}
