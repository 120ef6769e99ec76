#include "DicomWebTestSupport.h"
#include "NetworkTestSupport.h"
#include "ScriptedHttpServer.h"

#include "dicom/network/Multipart.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "foundation/Processors.h"
#include "foundation/Progress.h"
#include "foundation/UITasks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kBoundary = "----dicomwebboundary1234";

class CountingProgress : public IProgress
{
public:
    int GetPosition() const override { return steps.load(); }
    void SetTotal(int) override {}
    int GetTotal() const override { return 0; }
    void Step(int count) override { steps += count; }
    void AddTransferredBytes(uint64_t n) override { bytes += n; }
    uint64_t GetTransferredBytes() const override { return bytes.load(); }

    std::atomic<int> steps{0};
    std::atomic<uint64_t> bytes{0};
};

// A send as the send job runs it: on a worker thread, with the process's monitor.
class SendRun
{
public:
    SendRun() { SetNetworkMonitor(&monitor); }
    ~SendRun()
    {
        RunPendingUIThreadTasks();
        SetNetworkMonitor(nullptr);
    }

    bool Run(const DicomServer& node, const QStringList& files, std::function<void()> whileRunning = {})
    {
        bool stored = false;
        std::thread worker([&] { stored = PACS::SendToServer(node, files, errorText, cancel, &progress); });
        if (whileRunning)
            whileRunning();
        worker.join();
        return stored;
    }
    CNetworkMonitor::Entry Entry() const { return monitor.GetEntry(monitor.GetEntryCount() - 1); }

    CNetworkMonitor monitor;
    CountingProgress progress;
    QString errorText;
    std::atomic<bool> cancel{false};
};

// A store reply: the Failed SOP Sequence names `failedSop` (with failure reason 0x0110), the Referenced SOP
// Sequence `referencedSop`; an empty UID leaves its sequence without items.
std::string StoreReply(const std::string& failedSop = {}, const std::string& referencedSop = {})
{
    std::string failed = R"("00081198":{"vr":"SQ"})";
    if (!failedSop.empty())
        failed = R"("00081198":{"vr":"SQ","Value":[{"00081155":{"vr":"UI","Value":[")" + failedSop +
                 R"("]},"00081197":{"vr":"US","Value":[272]}}]})";
    std::string referenced = R"("00081199":{"vr":"SQ"})";
    if (!referencedSop.empty())
        referenced =
            R"("00081199":{"vr":"SQ","Value":[{"00081155":{"vr":"UI","Value":[")" + referencedSop + R"("]}}]})";
    return "{" + failed + "," + referenced + "}";
}

QString FileNameOf(const ScriptedRequest& request)
{
    const std::size_t at = request.body.find("filename=\"");
    return QString::fromStdString(request.body.substr(at + 10, request.body.find('"', at + 10) - at - 10));
}

} // namespace

// Ten files over three workers go out as chunks of 3, 3 and 4, each counted on one "Sending images" entry
// and on the progress, and are then found by a search.
TEST_F(DicomWebOrthancTest, TenFilesAreSentInThreeChunks)
{
    GeneratedSeries generated(10);
    const QStringList files = generated.Write();
    std::uint64_t bytes = 0;
    for (const QString& f : files)
        bytes += std::uint64_t(QFileInfo(f).size());

    const DicomServer node = Node(3);
    SendRun run;
    EXPECT_TRUE(run.Run(node, files));
    EXPECT_TRUE(run.errorText.isEmpty()) << run.errorText.toStdString();
    const CNetworkMonitor::Entry entry = run.Entry();
    EXPECT_EQ(entry.kind, CNetworkMonitor::KindSend);
    EXPECT_EQ(entry.address, node.GetDisplayName());
    EXPECT_EQ(entry.transfer.numberOfInstances, QStringLiteral("10"));
    EXPECT_EQ(entry.fileCount, 10);
    EXPECT_EQ(entry.byteCount, bytes);
    EXPECT_EQ(entry.status, CNetworkMonitor::StatusFinished);
    EXPECT_EQ(run.progress.steps.load(), 10);
    EXPECT_EQ(run.progress.bytes.load(), bytes);

    std::vector<QueryEntry> series;
    const std::atomic<bool> cancel{false};
    ASSERT_TRUE(
        PACS::QueryServer(node, SeriesKeys(QString::fromStdString(generated.studyUid)), cancel, series).Succeeded());
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].numberOfInstances, QStringLiteral("10"));

    // A file the node refuses (Orthanc answers 400 with a JSON object) is not stored.
    QFile junk(generated.Folder() + QStringLiteral("/junk.dcm"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a DICOM file");
    junk.close();
    SendRun refused;
    EXPECT_FALSE(refused.Run(node, {junk.fileName()}));
    EXPECT_NE(refused.errorText.indexOf(QStringLiteral("junk.dcm: ")), -1) << refused.errorText.toStdString();
    EXPECT_NE(refused.errorText.indexOf(QStringLiteral("HTTP status code 400")), -1) << refused.errorText.toStdString();
    EXPECT_EQ(refused.Entry().fileCount, 0);
    EXPECT_EQ(refused.Entry().errorMessage, refused.errorText);
}

// The chunks run side by side, as many at once as the pool has threads (the node's three, fewer on a machine
// with fewer processors): the peer holds every request until that many are in, which only that many workers
// sending at once can bring about (a worker sends its next file after the reply to its last), and then the
// ones it holds are first files of different chunks. No clock: a slow machine only waits longer.
TEST(DicomWebSend, ChunksRunOnTheirOwnWorkers)
{
    GeneratedSeries generated(10);
    const QStringList files = generated.Write();
    const int parallel = int(std::min(3u, UsableProcessorCount()));
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
        bool timedOut = false;
    };
    auto gate = std::make_shared<Gate>();
    ScriptedHttpServer server([gate, parallel](const ScriptedRequest&) {
        std::unique_lock lock(gate->mutex);
        ++gate->count;
        gate->arrived.notify_all();
        // Generous: only a send that never runs that many at once waits it out.
        if (!gate->arrived.wait_for(lock, 20s, [&] { return gate->count >= parallel; }))
            gate->timedOut = true;
        return ScriptedReply::Json(StoreReply());
    });
    SendRun run;
    EXPECT_TRUE(run.Run(WebNode(QString::fromStdString(server.BaseUrl()), 3), files));
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_FALSE(gate->timedOut) << "fewer than " << parallel << " requests were under way at once";
    }
    const std::vector<ScriptedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 10u);
    const QStringList chunkStarts{QFileInfo(files[0]).fileName(), QFileInfo(files[3]).fileName(),
                                  QFileInfo(files[6]).fileName()};
    QStringList held;
    for (int i = 0; i < parallel; ++i)
        held << FileNameOf(requests[std::size_t(i)]);
    held.removeDuplicates();
    EXPECT_EQ(held.size(), parallel);
    for (const QString& name : held)
        EXPECT_TRUE(chunkStarts.contains(name)) << name.toStdString();
    EXPECT_EQ(run.Entry().fileCount, 10);
}

// Headers and body of one store: the fixed boundary, unless the file holds it; a file name that could break
// the part headers loses its quotes and line breaks.
TEST(DicomWebSend, RequestHeadersAndBody)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("CT1.dcm"));
    ASSERT_TRUE(QFile::copy(CtSmall(), plain));
    const QString awkward = folder.filePath(QStringLiteral("a\"b\r\nc.dcm"));
    ASSERT_TRUE(QFile::copy(CtSmall(), awkward));
    const QString holding = folder.filePath(QStringLiteral("holding.dcm"));
    {
        QFile f(holding);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FileBytes(CtSmall()) + QByteArray::fromStdString("\r\n--" + kBoundary + "--\r\n"));
    }

    ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedReply::Json(StoreReply()); });
    DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()) + QStringLiteral("dicomweb"), 1,
                               QStringLiteral("u"), QStringLiteral("p"));
    node.stowPath = QStringLiteral("stow");
    SendRun run;
    EXPECT_TRUE(run.Run(node, {plain, awkward, holding}));
    const std::vector<ScriptedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);

    const ScriptedRequest& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/dicomweb/stow/studies");
    auto headers = first.headers;
    EXPECT_EQ(headers["content-type"], "multipart/related; type=\"application/dicom\"; boundary=" + kBoundary);
    EXPECT_EQ(headers["accept"], "application/dicom+json");
    EXPECT_EQ(headers["authorization"], "Basic dTpw");
    EXPECT_EQ(headers.count("expect"), 0u);
    const std::string expected = "--" + kBoundary + "\r\n" + "Content-Type: application/dicom\r\n" +
                                 "Content-Disposition: attachment; filename=\"CT1.dcm\"\r\n" + "\r\n" +
                                 FileBytes(CtSmall()).toStdString() + "\r\n--" + kBoundary + "--\r\n";
    EXPECT_TRUE(first.body == expected);

    EXPECT_EQ(FileNameOf(requests[1]), QStringLiteral("abc.dcm"));
    EXPECT_NE(requests[1].body.find("\r\nContent-Disposition: attachment; filename=\"abc.dcm\"\r\n\r\n"),
              std::string::npos);

    // The third file holds the fixed boundary: another one frames it, and the part reads back whole.
    auto third = requests[2].headers;
    const std::string boundary = ContentTypeParameter(third["content-type"], "boundary");
    EXPECT_NE(boundary, kBoundary);
    MultipartPart part;
    QString why;
    ASSERT_TRUE(ReadFirstPart(requests[2].body, boundary, part, why)) << why.toStdString();
    EXPECT_TRUE(part.content == FileBytes(holding).toStdString());
}

// Only a 200 or 202 reply with a DICOM JSON object stores the file, and only when it does not list it as
// failed and, naming instances, names it as stored.
TEST(DicomWebSend, RepliesDecideWhatIsStored)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("CT1.dcm"));
    ASSERT_TRUE(QFile::copy(CtSmall(), file));
    const std::string sop = FileAttribute(file);
    const struct {
        ScriptedReply reply;
        bool stored;
    } cases[] = {
        {ScriptedReply::Json(StoreReply()), true},
        {ScriptedReply::Json(StoreReply(), 202), true},
        {ScriptedReply::Json(StoreReply({}, sop)), true},
        {ScriptedReply::Json(StoreReply("1.2.3.4", sop), 202), true},
        // Replies that name other instances only: this one is unconfirmed.
        {ScriptedReply::Json(StoreReply("1.2.3.4"), 202), false},
        {ScriptedReply::Json(StoreReply({}, "1.2.3.4")), false},
        {ScriptedReply::Json(StoreReply(sop), 202), false},
        {ScriptedReply::Json(StoreReply(sop, sop), 202), false},
        {ScriptedReply::Json(StoreReply(sop), 200), false},
        {ScriptedReply::Json("", 200), false},
        {ScriptedReply::Json("[]", 200), false},
        {ScriptedReply::Json("<html>ok</html>", 200), false},
        {ScriptedReply::Json(StoreReply(), 400), false},
        {ScriptedReply::Json(StoreReply(), 409), false},
        {ScriptedReply::Json(R"({"00081198":{"vr":7}})", 200), false},
        {ScriptedReply::Status(500, "Internal Server Error", "boom"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
        ScriptedHttpServer server([&](const ScriptedRequest&) { return c.reply; });
        SendRun run;
        EXPECT_EQ(run.Run(WebNode(QString::fromStdString(server.BaseUrl())), {file}), c.stored);
        EXPECT_EQ(run.Entry().fileCount, c.stored ? 1 : 0);
        EXPECT_EQ(run.errorText.isEmpty(), c.stored) << run.errorText.toStdString();
        // One line for the file, however long the reply.
        if (!c.stored)
            EXPECT_EQ(run.errorText.count(QLatin1Char('\n')), 1) << run.errorText.toStdString();
    }
}

// A refusal that lists the instance says why in a few words; the path typed as the store service's is used
// with "/studies" added once.
TEST(DicomWebSend, RefusalsAreOneShortLineAndTheStudiesPathIsNotDoubled)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("CT1.dcm"));
    ASSERT_TRUE(QFile::copy(CtSmall(), file));
    const std::string sop = FileAttribute(file);
    std::string longDetails(4000, 'x');
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        if (request.target.find("refuse") != std::string::npos)
            return ScriptedReply::Json(StoreReply(sop), 409);
        if (request.target.find("long") != std::string::npos)
            return ScriptedReply::Json(R"({"Message":"Bad file format","Details":")" + longDetails + "\"}", 400);
        return ScriptedReply::Json(StoreReply());
    });
    const struct {
        const char* stowPath;
        const char* target;
        const char* error; // empty: stored
    } cases[] = {
        {"stow", "/web/stow/studies", ""},
        {"studies", "/web/studies", ""},
        {"dicom-web/studies/", "/web/dicom-web/studies", ""},
        {"", "/web/studies", ""},
        {"refuse", "/web/refuse/studies",
         "answered HTTP status code 409: the instance was refused (failure reason 0x0110)"},
        {"long", "/web/long/studies", "answered HTTP status code 400, Error: Bad file format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stowPath);
        DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()) + QStringLiteral("web"));
        node.stowPath = QString::fromLatin1(c.stowPath);
        const std::size_t before = server.Requests().size();
        SendRun run;
        EXPECT_EQ(run.Run(node, {file}), *c.error == '\0');
        ASSERT_EQ(server.Requests().size(), before + 1);
        EXPECT_EQ(server.Requests().back().target, c.target);
        if (*c.error != '\0') {
            EXPECT_TRUE(run.errorText.startsWith(QStringLiteral("CT1.dcm: "))) << run.errorText.toStdString();
            EXPECT_TRUE(run.errorText.trimmed().endsWith(QString::fromLatin1(c.error))) << run.errorText.toStdString();
            EXPECT_EQ(run.errorText.count(QLatin1Char('\n')), 1);
        }
    }
}

// A node that takes longer than three seconds to take a file still gets it: only the connection has a short
// limit.
TEST(DicomWebSend, SlowStoreStillCounts)
{
    ScriptedHttpServer server([](const ScriptedRequest&) {
        ScriptedReply reply = ScriptedReply::Json(StoreReply());
        reply.delay = 3500ms;
        return reply;
    });
    SendRun run;
    EXPECT_TRUE(run.Run(WebNode(QString::fromStdString(server.BaseUrl())), {CtSmall()}));
    EXPECT_EQ(run.Entry().fileCount, 1);
}

// A worker gives up after the call's fourth failure and names each file it did not try; a cancel stops each
// worker before its next file while the files already posted count as stored, and the send did not succeed.
TEST(DicomWebSend, GivingUpAndCancel)
{
    GeneratedSeries generated(12);
    const QStringList files = generated.Write();

    ScriptedHttpServer failing([](const ScriptedRequest&) { return ScriptedReply::Status(503, "Unavailable"); });
    SendRun failed;
    EXPECT_FALSE(failed.Run(WebNode(QString::fromStdString(failing.BaseUrl())), files));
    EXPECT_EQ(failing.Requests().size(), 4u);
    EXPECT_EQ(failed.errorText.count(QLatin1Char('\n')), 12) << failed.errorText.toStdString();
    for (qsizetype i = 4; i < files.size(); ++i)
        EXPECT_TRUE(failed.errorText.contains(QFileInfo(files[i]).fileName() +
                                              QStringLiteral(": not sent, the send stopped after 4 files failed\n")))
            << failed.errorText.toStdString();
    EXPECT_EQ(failed.Entry().status, CNetworkMonitor::StatusFinished);

    // Each store is answered only once the cancel is given, after every worker has posted its first file: the
    // cancel comes while that many files are under way, however the machine's load spreads the threads. The
    // node asks for two workers; the send starts no more threads than the processors it may use.
    const std::size_t inFlight = std::min(2u, UsableProcessorCount());
    std::atomic<bool> answer{false};
    ScriptedHttpServer slow([&answer](const ScriptedRequest&) {
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             !answer && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        return ScriptedReply::Json(StoreReply());
    });
    SendRun canceled;
    EXPECT_FALSE(canceled.Run(WebNode(QString::fromStdString(slow.BaseUrl()), 2), files, [&] {
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             slow.Requests().size() < inFlight && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        canceled.cancel = true;
        answer = true;
    }));
    // Those under way were sent and counted; nothing else was.
    EXPECT_EQ(slow.Requests().size(), inFlight);
    EXPECT_EQ(canceled.Entry().fileCount, int(inFlight));
    EXPECT_EQ(canceled.progress.steps.load(), int(inFlight));
    EXPECT_EQ(canceled.Entry().status, CNetworkMonitor::StatusCanceled);
    EXPECT_TRUE(canceled.errorText.isEmpty()) << canceled.errorText.toStdString();
}
