// C-STORE send to storescp, dcmqrscp and Orthanc: what the error text, the
// progress counters and the activity entry say, chunks, cancels, and what
// arrives at the peers.
#include "NetworkTestSupport.h"
#include "StoreTestSender.h"
#include "TransferTestSupport.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "settings/DicomServers.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fixture for sends to real peer processes. A test fills an Outcome through Send and then compares
// three accounts of the same transfer: the error text, the progress counters and the monitor's
// entry.
class SendTest : public MonitoredTest
{
protected:
    // The base class is set up first. A failed ASSERT here returns at once and keeps gtest from
    // running the test body, so no test writes its source files below an invalid folder.
    void SetUp() override
    {
        MonitoredTest::SetUp();
        ASSERT_TRUE(root.isValid());
        PublishOwnAeTitle();
    }

    // What one send leaves behind. Send fills it in place and clears neither the text nor the
    // counters beforehand, so use a fresh Outcome for each send.
    struct Outcome {
        bool ok = false;
        QString text;
        TestProgress progress;
        CNetworkMonitor::Entry entry;
    };
    void Send(const DicomServer& node, const QStringList& files, Outcome& out,
              const std::atomic<bool>* cancel = nullptr)
    {
        // Stands in when the test passes no flag. Both branches of the conditional below are
        // lvalues, so the sender gets a reference to the caller's own atomic and sees a later
        // change to it.
        const std::atomic<bool> never{false};
        // The entry count before the send is the index of the first entry the send adds: with 7
        // entries present, its entry is number 7. This holds only while nothing else adds entries
        // to the monitor during the call.
        const std::size_t index = monitor.GetEntryCount();
        out.ok = PACS::SendToServer(node, files, out.text, cancel ? *cancel : never, &out.progress);
        out.entry = monitor.GetEntry(index);
    }

    QStringList Series(int seed, int count)
    {
        // The seed also names the folder, src1 for seed 1, so series with different seeds in one
        // test don't overwrite each other.
        return WriteCtSeries(root.filePath(QStringLiteral("src%1").arg(seed)), seed, count);
    }

    // Deleted with its content when the fixture goes, so the paths from Series are good only
    // within their test.
    QTemporaryDir root;
};

// Number of stores in each association, from storescp's verbose log.
std::vector<int> StoresPerAssociation(const QString& log)
{
    // mid(1) drops the text before the first acknowledgement. A log with two acknowledgements,
    // followed by 3 and 2 store requests, splits into three parts and gives {2, 3}. An association
    // without a store counts as 0, and a log without acknowledgements gives an empty list.
    std::vector<int> counts;
    // Split at the acknowledgements: the reachability probe connects without associating.
    for (const QString& part : log.split(QStringLiteral("Association Acknowledged")).mid(1))
        counts.push_back(static_cast<int>(part.count(QStringLiteral("Received Store Request"))));
    // Parallel associations may be logged in any order; sorting makes the result comparable with a
    // fixed list.
    std::sort(counts.begin(), counts.end());
    return counts;
}

// Every DICOM file below a folder, by SOP Instance UID.
std::map<QString, QString> FilesByUid(const QString& folder)
{
    std::map<QString, QString> files;
    // Searches subfolders too, because Orthanc spreads its files over nested folders.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString uid = SopInstanceUid(path);
        // Files without a readable UID are left out. If two files share a UID, the one visited
        // last stays in the map.
        if (!uid.isEmpty())
            files[uid] = path;
    }
    return files;
}

} // namespace

TEST_F(SendTest, OutcomesAsTheNodeAndTheFilesAllow)
{
    StoreScpPeer good, refusing, aborting;
    QString why;
    // Started without +xa, so this peer accepts uncompressed transfer syntaxes only. The row with
    // the JPEG 2000 file depends on that.
    ASSERT_TRUE(good.Start(QStringLiteral("GOODSCP"), {QStringLiteral("-v")}, &why)) << why.toStdString();
    ASSERT_TRUE(refusing.Start(QStringLiteral("REFUSER"), {QStringLiteral("--refuse")}, &why)) << why.toStdString();
    ASSERT_TRUE(aborting.Start(QStringLiteral("ABORTER"), {QStringLiteral("--abort-during")}, &why))
        << why.toStdString();
    QrScpPeer qr;
    // The quota is one study of at most 1 kB, which makes dcmqrscp answer the stores with
    // OutOfResources.
    qr.AddAe(QStringLiteral("QRFULL"), QStringLiteral("(1, 1kb)"));
    ASSERT_TRUE(qr.Start(&why)) << why.toStdString();
    const ClosedTcpPort held;
    const std::uint16_t closedPort = held.Port();

    const QStringList three = Series(1, 3);
    const QStringList ten = Series(2, 10);
    const QString j2k = CorpusFile(QStringLiteral("JPEG2000.dcm")); // compressed, possibly lossy: sent as it is
    const QString text = root.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block ends the QFile's life, which flushes and closes it before any send reads
        // the text.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a DICOM file\n");
    }

    // The third argument sets how many chunks the files are divided into: 1 keeps them together, 2
    // gives two chunks, and 0 leaves nothing to send them.
    auto node = [](const QString& ae, std::uint16_t port, int active) {
        DicomServer n = ClassicNode(ae, port, ae + QStringLiteral(" node"));
        n.activeDownloads = active;
        return n;
    };
    const struct {
        const char* name;
        DicomServer node;
        QStringList files;
        bool ok;
        // Counts the files dealt with, stored or not, while entryFiles counts those the peer took.
        // With a text file beside three images they are 4 and 3; after a refused association, 3
        // and 0. An unreachable node leaves both at 0.
        int position;
        int entryFiles;
        // StatusFinished even in the failing rows: a failure shows in the return value and the
        // entry's message, not in the status.
        std::int32_t entryStatus;
        QStringList lines;    // each must stand in the error text
        int linesPerFile = 0; // lines containing lines[0]: one per file
    } cases[] = {
        {"three files",
         node(QStringLiteral("GOODSCP"), good.Port(), 1),
         three,
         true,
         3,
         3,
         CNetworkMonitor::StatusFinished,
         {}},
        {"a text file among them",
         node(QStringLiteral("GOODSCP"), good.Port(), 1),
         three + QStringList{text},
         true,
         4,
         3,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral("Failed to add DICOM file: ") + text + " \r\n"}},
        // The second chunk holds a file the peer takes in no context: that chunk fails, and with it the send.
        {"one of two chunks fails",
         node(QStringLiteral("GOODSCP"), good.Port(), 2),
         three + QStringList{j2k},
         false,
         4,
         3,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral("Failed to store DICOM file: ") + j2k +
          QStringLiteral(": no accepted presentation context \r\n")}},
        {"no active transfer",
         node(QStringLiteral("GOODSCP"), good.Port(), 0),
         three,
         false,
         0,
         0,
         CNetworkMonitor::StatusFinished,
         {}},
        {"refused association",
         node(QStringLiteral("REFUSER"), refusing.Port(), 1),
         three,
         false,
         3,
         0,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral("can not negotiate network association with REFUSER\r\n")}},
        {"aborted association",
         node(QStringLiteral("ABORTER"), aborting.Port(), 1),
         three,
         false,
         3,
         0,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral("cannot send SOP instance \r\n"), QStringLiteral("ABORTER aborted the association \r\n")}},
        {"every store refused",
         node(QStringLiteral("QRFULL"), qr.Port(), 1),
         three,
         false,
         3,
         0,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral(": Refused: OutOfResources \r\n"), QStringLiteral("Failed to store DICOM file: ")},
         3},
        {"unreachable",
         node(QStringLiteral("NOBODY"), closedPort, 1),
         three,
         false,
         0,
         0,
         CNetworkMonitor::StatusFinished,
         {QStringLiteral("cannot connect to 127.0.0.1:%1: connection refused\r\n").arg(closedPort)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        Send(c.node, c.files, out);
        EXPECT_EQ(out.ok, c.ok) << out.text.toStdString();
        EXPECT_EQ(out.progress.position.load(), c.position);
        EXPECT_EQ(out.entry.kind, CNetworkMonitor::KindSend);
        EXPECT_EQ(out.entry.fileCount, c.entryFiles);
        EXPECT_EQ(out.entry.status, c.entryStatus);
        // The number of files handed over, not of those stored: 4 for the row with the text file,
        // though its fileCount is 3.
        EXPECT_EQ(out.entry.transfer.numberOfInstances, QString::number(c.files.size()));
        // A successful send may still carry text, such as the note on the skipped text file, and
        // the entry must repeat it exactly. For a failed send the entry only has to say something.
        if (c.ok) {
            EXPECT_EQ(out.entry.errorMessage, out.text);
            EXPECT_GT(out.progress.bytes.load(), 0u);
        } else {
            EXPECT_FALSE(out.entry.errorMessage.isEmpty());
        }
        for (const QString& line : c.lines)
            EXPECT_TRUE(out.text.contains(line)) << line.toStdString() << " not in\n" << out.text.toStdString();
        // Rows that leave linesPerFile at 0 skip this count. The refused stores must name each of
        // the three files once.
        if (c.linesPerFile) {
            EXPECT_EQ(out.text.count(c.lines.front()), c.linesPerFile) << out.text.toStdString();
        }
    }

    // Ten files over four chunks: 2, 2, 3 and 3 instances, each chunk in an association of its own.
    const qsizetype logBefore = good.LogText().size();
    Outcome out;
    Send(node(QStringLiteral("GOODSCP"), good.Port(), 4), ten, out);
    EXPECT_TRUE(out.ok) << out.text.toStdString();
    EXPECT_EQ(out.progress.position.load(), 10);
    EXPECT_EQ(out.entry.fileCount, 10);
    // The table rows used the same peer, so only the log text added since logBefore is counted.
    EXPECT_EQ(StoresPerAssociation(good.LogText().mid(logBefore)), (std::vector<int>{2, 2, 3, 3}))
        << good.LogText().toStdString();
}

// The peer sleeps for 30 seconds in a store and the cancel comes after one, so the send has to end
// without the peer's answer. Runs once with a single association and once with two.
TEST_F(SendTest, ACancelEndsASendThePeerKeepsWaiting)
{
    StoreScpPeer sleepy;
    QString why;
    ASSERT_TRUE(sleepy.Start(QStringLiteral("SLEEPY"), {QStringLiteral("--sleep-during"), QStringLiteral("30")}, &why))
        << why.toStdString();
    const QStringList files = Series(3, 4);
    // storescp serves one association at a time: with --fork every chunk's association is waited on in its
    // store, none in its negotiation.
    StoreScpPeer forking;
    // Has the same AE title as the other peer, so the two rounds differ only in port and number of
    // transfers.
    ASSERT_TRUE(forking.Start(QStringLiteral("SLEEPY"),
                              {QStringLiteral("--fork"), QStringLiteral("--sleep-during"), QStringLiteral("30")}, &why))
        << why.toStdString();
    for (int active : {1, 2}) {
        SCOPED_TRACE(active);
        DicomServer node = ClassicNode(QStringLiteral("SLEEPY"), active == 1 ? sleepy.Port() : forking.Port());
        node.activeDownloads = active;
        std::atomic<bool> cancel{false};
        Clock::time_point cancelledAt;
        // Must be joined before the scope is left, since destroying a joinable thread terminates
        // the program. Put no ASSERT between here and the join.
        std::thread canceller([&] {
            std::this_thread::sleep_for(1s);
            // Taken before the flag is set, so the measured time includes the whole reaction to
            // it.
            cancelledAt = Clock::now();
            cancel = true;
        });
        Outcome out;
        Send(node, files, out, &cancel);
        // Taken before the join, which could otherwise add the canceller's own time. cancelledAt
        // is a plain variable and may be read only after the join.
        const auto ended = Clock::now();
        canceller.join();
        EXPECT_LT(ended - cancelledAt, kCancelEndsWithin);
        EXPECT_FALSE(out.ok);
        // Shows that the cancel ended the send: one that ended earlier would give a negative time
        // and pass the limit above.
        EXPECT_EQ(out.entry.status, CNetworkMonitor::StatusCanceled);
    }
}

TEST_F(SendTest, CompressedAndUncompressedFilesArriveBitForBit)
{
    // Corpus files in four transfer syntaxes; the MR variants share one UID, so each copy gets its own.
    QStringList files{CtSmall()};
    const char* variants[] = {"MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm"};
    int n = 0;
    for (const char* name : variants) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(CorpusFile(QLatin1String(name))).constData()).good()) << name;
        const std::string uid = "1.2.826.0.1.3680043.9.7291.9." + std::to_string(++n);
        file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        // The file header repeats the dataset's SOP Instance UID, so both are changed together.
        // The RLE copy gets the UID ending in .9.1, the next one .9.2.
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, uid.c_str());
        const QString copy = root.filePath(QLatin1String(name));
        // Written in the transfer syntax it was read in, so the compressed pixel data isn't
        // re-encoded.
        ASSERT_TRUE(file.saveFile(QFile::encodeName(copy).constData(), file.getDataset()->getOriginalXfer()).good());
        files << copy;
    }

    StoreScpPeer storescp;
    OrthancPeer orthanc;
    QString why;
    // +xa makes storescp accept all transfer syntaxes it supports; by default it would turn down
    // the compressed copies.
    ASSERT_TRUE(storescp.Start(QStringLiteral("STORESCP"), {QStringLiteral("+xa")}, &why)) << why.toStdString();
    ASSERT_TRUE(orthanc.Start(&why)) << why.toStdString();
    const struct {
        DicomServer node;
        QString folder;
    } targets[] = {
        {ClassicNode(storescp.AeTitle(), storescp.Port(), QStringLiteral("storescp")), storescp.StorageFolder()},
        {ClassicNode(orthanc.AeTitle(), orthanc.Port(), QStringLiteral("Orthanc")),
         orthanc.Folder() + QStringLiteral("/storage")}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.node.description.toStdString());
        Outcome out;
        Send(t.node, files, out);
        EXPECT_TRUE(out.ok) << out.text.toStdString();
        // Matched by UID because each peer names its stored files in its own way.
        const std::map<QString, QString> arrived = FilesByUid(t.folder);
        for (const QString& source : files) {
            const auto it = arrived.find(SopInstanceUid(source));
            // Must be fatal: the lookup result is dereferenced below.
            ASSERT_NE(it, arrived.end()) << source.toStdString();
            const QByteArray pixels = StoredPixelData(source);
            // Without this, two failed reads would compare as equal.
            EXPECT_FALSE(pixels.isEmpty());
            EXPECT_EQ(StoredPixelData(it->second), pixels) << source.toStdString();
        }
    }
}
