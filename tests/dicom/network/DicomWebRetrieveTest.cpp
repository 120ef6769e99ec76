/*
 * Runs whole DICOMweb retrieves and compares the files written, the monitor entry and the requests
 * made with what each case expects. RetrieveRun supplies the surroundings: it installs a network
 * monitor, switches to a fresh storage folder and calls PACS::RetrieveFromServer on a worker
 * thread. A study retrieve asks for the series list, then for each series' instance list, then for
 * the instances; a series retrieve starts at the instance list. The Orthanc fixture proves that
 * bytes survive the trip, and scripted servers bring about refusals, malformed replies, write
 * failures and a cancel at a chosen moment.
 */
#include "DicomWebTestSupport.h"
#include "NetworkTestSupport.h"
#include "ScriptedHttpServer.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "foundation/Processors.h"
#include "foundation/UITasks.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QDir>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A retrieve as the download job runs it: on a worker thread, with an activity entry of the process's
// monitor, whose received files reach the (recording) documents through the UI thread.
class RetrieveRun
{
public:
    // The monitor and the host point at each other, and the monitor is installed for the process
    // before any retrieve starts. The storage folder is fresh for each object, so the files found
    // in it belong to this object's runs.
    RetrieveRun() : monitor(&host)
    {
        host.monitor = &monitor;
        SetNetworkMonitor(&monitor);
        PublishReceivedFileOptions(false, false);
        storage = UseFreshStorageFolder();
    }
    // Tasks still waiting for the UI thread are run while the host and the monitor exist. Only
    // then is the process-wide pointer cleared, which would otherwise outlive the monitor it
    // points to.
    ~RetrieveRun()
    {
        RunPendingUIThreadTasks();
        SetNetworkMonitor(nullptr);
    }

    // The retrieve runs on the worker while whileRunning runs on the calling thread, between start
    // and join. The join makes result readable here and keeps the captured references valid for as
    // long as the worker uses them. The callback must return and must not throw, because
    // destroying a thread that was not joined ends the process. Repeated calls add one entry each
    // but share the storage folder and the cancel flag, which is not reset.
    RequestResult Run(const DicomServer& node, const RetriveEntry& what, std::function<void()> whileRunning = {})
    {
        entry = monitor.AddDownloadEntry(node.GetDisplayName(), what);
        RequestResult result;
        std::thread worker([&] { result = PACS::RetrieveFromServer(node, QString(), what, cancel, entry); });
        if (whileRunning)
            whileRunning();
        worker.join();
        return result;
    }

    // Gives a copy of the entry added last, so Run must have been called at least once.
    CNetworkMonitor::Entry Entry() const { return monitor.GetEntry(monitor.GetEntryCount() - 1); }
    // Hidden files are listed too, so a leftover whose name starts with a dot would be noticed.
    // Folders are not listed.
    QStringList StoredNames() const { return QDir(storage).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Must be declared before the monitor, which takes its address on construction; members are
    // destroyed in reverse order, so the host also outlives it.
    RecordingHost host;
    CNetworkMonitor monitor;
    CNetworkMonitor::Entry* entry = nullptr;
    // Atomic because a test sets it from its own thread while the worker is retrieving.
    std::atomic<bool> cancel{false};
    QString storage;
};

// With no series UID the entry stands for the whole study. The patient ID, when given, is added to
// the request for the series list.
RetriveEntry Study(const std::string& study, const QString& patientId = QString())
{
    RetriveEntry e;
    e.studyInstanceUid = QString::fromStdString(study);
    e.patientId = patientId;
    return e;
}

// The series UID is what makes the retrieve skip the series list.
RetriveEntry Series(const std::string& study, const std::string& series)
{
    RetriveEntry e = Study(study);
    e.seriesInstanceUid = QString::fromStdString(series);
    return e;
}

// One element of an instance list. The UID goes in unescaped and unchecked, which lets a test list
// a UID made of path steps.
std::string InstanceObject(const std::string& sop)
{
    return R"({"00080018":{"vr":"UI","Value":[")" + sop + R"("]}})";
}

// Builds a multipart body; for boundary "b" and one part it reads "--b", the headers, an empty
// line, the content and "--b--", each ended by CRLF. The CRLF after the content belongs to the
// next delimiter, so a reader must not count it as part of the file. An empty type leaves out the
// part's Content-Type line, and close = false leaves out the final delimiter, as in a body that
// was cut off.
std::string Multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts,
                      bool close = true)
{
    std::string body;
    for (const auto& [type, content] : parts) {
        body += "--" + boundary + "\r\n";
        if (!type.empty())
            body += "Content-Type: " + type + "\r\n";
        body += "\r\n" + content + "\r\n";
    }
    if (close)
        body += "--" + boundary + "--\r\n";
    return body;
}

// The caller writes the whole reply, status line and headers included, so the announced length can
// differ from what is sent.
ScriptedReply RawReply(std::string bytes)
{
    ScriptedReply reply;
    reply.raw = std::move(bytes);
    return reply;
}

ScriptedReply InstanceReply(const std::string& contentType, const std::string& body)
{
    ScriptedReply reply;
    reply.headers.push_back("Content-Type: " + contentType);
    reply.body = body;
    return reply;
}

} // namespace

// A generated series comes back byte for byte, one after another and four at once, as <SOP UID>.dcm; its
// files are counted on the entry and reach the documents on the UI thread only.
TEST_F(DicomWebOrthancTest, RetrievedSeriesComesBackWhole)
{
    GeneratedSeries generated(6);
    generated.size = 64;
    generated.patientId = "PID7";
    generated.pixel = TreacherousPixel;
    const QStringList files = generated.Write();
    QString why;
    ASSERT_TRUE(orthanc.StoreOverHttp(files, kWebUser, kWebPassword, &why)) << why.toStdString();
    std::uint64_t totalBytes = 0;
    for (const QString& file : files)
        totalBytes += std::uint64_t(FileBytes(file).size());

    // The two rounds also take the two ways in: one download at a time for a whole study with its
    // patient ID, four at once for a single series. Each has its own RetrieveRun, so files and
    // counts start from nothing.
    for (const int downloads : {1, 4}) {
        SCOPED_TRACE(downloads);
        RetrieveRun run;
        const DicomServer node = Node(downloads);
        const RetriveEntry what = downloads == 1 ? Study(generated.studyUid, QStringLiteral("PID7"))
                                                 : Series(generated.studyUid, generated.seriesUid);
        const RequestResult result = run.Run(node, what);
        EXPECT_TRUE(result.Succeeded()) << result.condition.text();

        ASSERT_EQ(run.StoredNames().size(), files.size()) << run.StoredNames().join(u' ').toStdString();
        for (const QString& file : files) {
            // FileAttribute without an attribute name gives the SOP Instance UID, so an instance
            // 1.2.3 is expected as CT.1.2.3.dcm.
            const QString name =
                QStringLiteral("CT.") + QString::fromStdString(FileAttribute(file)) + QStringLiteral(".dcm");
            EXPECT_EQ(FileBytes(run.storage + u'/' + name), FileBytes(file)) << name.toStdString();
        }
        const CNetworkMonitor::Entry entry = run.Entry();
        EXPECT_EQ(entry.fileCount, int(files.size()));
        // The count is the sum of the file sizes; multipart delimiters and part headers are not in
        // it.
        EXPECT_EQ(entry.byteCount, totalBytes);
        EXPECT_EQ(entry.status, CNetworkMonitor::StatusRunning); // the job finishes it
        EXPECT_TRUE(entry.errorMessage.isEmpty()) << entry.errorMessage.toStdString();

        EXPECT_TRUE(run.host.refreshed.isEmpty()); // nothing before the UI thread takes its tasks
        RunPendingUIThreadTasks();
        // One refresh for each file, and only once the waiting tasks have been run.
        EXPECT_EQ(run.host.refreshed.size(), files.size());
        EXPECT_FALSE(run.host.refreshedOffUiThread);
        EXPECT_FALSE(run.host.refreshedUnderMonitorLock);
    }
}

// Every transfer syntax comes back as the archive keeps it: the stored syntax is asked for, so nothing is
// decompressed, swapped or converted on the way (and a syntax the server could not convert still comes).
TEST_F(DicomWebOrthancTest, InstancesComeBackInTheArchivesOwnBytes)
{
    // The corpus files are copied here because one of them is edited in place below.
    QTemporaryDir sources;
    struct Source {
        const char* file;
        const char* syntax;
    };
    // Each file is checked against the syntax named beside it, so a corpus file exchanged for
    // another cannot quietly narrow the test. The order counts: files[2], edited below, has to be
    // the JPEG-LS one.
    const Source table[] = {
        {"MR_small_bigendian.dcm", "1.2.840.10008.1.2.2"},
        {"SC_rgb_rle.dcm", "1.2.840.10008.1.2.5"},
        {"MR_small_jpeg_ls_lossless.dcm", "1.2.840.10008.1.2.4.80"},
        {"SC_rgb_jpeg_dcmtk.dcm", "1.2.840.10008.1.2.4.50"},
        {"JPEG2000.dcm", "1.2.840.10008.1.2.4.91"},
        {"image_dfl.dcm", "1.2.840.10008.1.2.1.99"},
    };
    QStringList files;
    std::set<std::string> studies;
    for (const Source& source : table) {
        const QString copy = sources.filePath(QString::fromLatin1(source.file));
        ASSERT_TRUE(QFile::copy(CorpusFile(QString::fromLatin1(source.file)), copy));
        DcmFileFormat format;
        OFString syntax;
        ASSERT_TRUE(format.loadFile(QFile::encodeName(copy).constData()).good());
        format.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
        ASSERT_EQ(std::string(syntax.c_str()), source.syntax) << source.file;
        files.push_back(copy);
    }
    // Two of the corpus files are one instance in two syntaxes: the JPEG-LS one gets an instance of its own.
    ASSERT_TRUE(RunDcmtkTool(QStringLiteral("dcmodify"),
                             {QStringLiteral("-nb"), QStringLiteral("-m"),
                              QStringLiteral("SOPInstanceUID=1.2.826.0.1.3680043.9.74.2"), files[2]}));
    // A set, so that a study shared by several files is retrieved once.
    for (const QString& file : files)
        studies.insert(FileAttribute(file, "StudyInstanceUID"));
    QString why;
    ASSERT_TRUE(orthanc.StoreOverHttp(files, kWebUser, kWebPassword, &why)) << why.toStdString();
    QTemporaryDir kept;
    // The reference is what the archive itself hands back, not the source files, so a change it
    // makes while storing does not count as a fault of the retrieve.
    std::map<std::string, QByteArray> archive; // by SOP Instance UID
    for (const QString& path : orthanc.FetchInstances(kept.path(), &why))
        archive[FileAttribute(path)] = FileBytes(path);
    // The map is keyed by UID, so equal sizes also prove that no two files are the same instance.
    ASSERT_EQ(archive.size(), files.size()) << why.toStdString();

    RetrieveRun run;
    // All studies go into one storage folder, and the total is checked once at the end.
    for (const std::string& study : studies)
        EXPECT_TRUE(run.Run(Node(), Study(study)).Succeeded()) << run.Entry().errorMessage.toStdString();
    const QStringList names = run.StoredNames();
    ASSERT_EQ(names.size(), files.size()) << names.join(u' ').toStdString();
    for (const QString& name : names) {
        const QString path = run.storage + u'/' + name;
        const std::string sop = FileAttribute(path);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(archive.count(sop)) << name.toStdString();
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the contents of
        // both files.
        EXPECT_TRUE(FileBytes(path) == archive[sop]) << name.toStdString();
    }
}

// A server that refuses to be asked for the stored syntax is asked the plain way, once for the rest of the
// retrieve; an instance that fails shows as one short line.
TEST(DicomWebRetrieve, AServerThatRefusesTheStoredSyntaxIsAskedThePlainWay)
{
    GeneratedSeries generated(3);
    const QStringList files = generated.Write();
    std::string list = "[";
    // The list holds just "[" before the first object, so the comma goes in front of every object
    // but the first.
    for (const QString& f : files)
        list += (list.size() > 1 ? "," : "") + InstanceObject(FileAttribute(f));
    list += "]";
    const std::string missing = FileAttribute(files[1]);
    // The order of the checks decides the story. Lists are answered whatever they accept; any
    // instance request that names a transfer syntax gets a 406, even for the missing instance;
    // after that the missing one gets a 404 and the others their file. The "?" after "instances"
    // tells a list from a single instance.
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        if (request.target.find("/instances?") != std::string::npos)
            return ScriptedReply::Json(list);
        const std::string accept = request.headers.count("accept") ? request.headers.at("accept") : std::string();
        if (accept.find("transfer-syntax") != std::string::npos)
            return ScriptedReply::Status(406, "Not Acceptable",
                                         R"({"HttpError":"Not Acceptable","HttpStatus":406,"Message":"Transfer syntax )"
                                         R"(not supported","Details":"a long explanation\nover two lines"})",
                                         "application/json");
        if (request.target.ends_with(missing))
            return ScriptedReply::Status(404, "Not Found", "<html><body>Gone</body></html>", "text/html");
        for (const QString& f : files)
            if (request.target.ends_with(FileAttribute(f)))
                return InstanceReply("multipart/related; type=\"application/dicom\"; boundary=b",
                                     Multipart("b", {{"application/dicom", FileBytes(f).toStdString()}}));
        return ScriptedReply::Status(500, "Internal Server Error");
    });
    RetrieveRun run;
    const RequestResult result = run.Run(WebNode(QString::fromStdString(server.BaseUrl())), Series("1.2", "1.2.3"));
    EXPECT_FALSE(result.Succeeded());

    std::vector<std::string> accepts;
    // Only instance requests are collected, in the order they arrived; the list request has no
    // part in the negotiation.
    for (const ScriptedRequest& r : server.Requests())
        if (r.target.find("/instances/") != std::string::npos)
            accepts.push_back(r.headers.count("accept") ? r.headers.at("accept") : std::string());
    const std::string stored = "multipart/related; type=\"application/dicom\"; transfer-syntax=*";
    const std::string plain = "multipart/related; type=application/dicom";
    // The first instance is asked for in its stored syntax, refused with 406 and asked for again
    // the plain way. The second (404) and the third go straight to the plain form. That makes four
    // requests for three instances, and two files.
    EXPECT_EQ(accepts, (std::vector<std::string>{stored, plain, plain, plain}));
    EXPECT_EQ(run.StoredNames().size(), 2);
    // Dropping the three characters "CT." from a stored name leaves the name of the generated file
    // it came from.
    for (const QString& name : run.StoredNames())
        EXPECT_EQ(FileBytes(run.storage + u'/' + name), FileBytes(generated.Folder() + u'/' + name.mid(3)));
    EXPECT_EQ(run.Entry().fileCount, 2);
    // The 404 came with an HTML page, so the line ends in the reason phrase of the status. The 406
    // leaves nothing in the message, because the second request made up for it.
    EXPECT_EQ(run.Entry().errorMessage,
              QStringLiteral("Failed to download instance %1: HTTP status code 404, Not Found")
                  .arg(QString::fromStdString(missing)));
}

// What goes on the wire: the series list (with the patient when known), each series' instance list, each
// instance with the multipart Accept header; a series retrieve lists no series.
TEST(DicomWebRetrieve, RequestTargets)
{
    GeneratedSeries generated;
    const QString file = generated.Write().front();
    const std::string sop = FileAttribute(file);
    const std::string dicom = FileBytes(file).toStdString();

    // Whatever is not a list request gets the file, so a wrongly built instance path does not fail
    // the retrieve; it shows up in the comparison of targets.
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        if (request.target.find("/series?") != std::string::npos)
            return ScriptedReply::Json(R"([{"0020000E":{"vr":"UI","Value":["1.2.3.4"]}}])");
        if (request.target.find("/instances?") != std::string::npos)
            return ScriptedReply::Json("[" + InstanceObject(sop) + "]");
        return InstanceReply("multipart/related; type=\"application/dicom\"; boundary=b1",
                             Multipart("b1", {{"application/dicom", dicom}}));
    });
    // Different values for the two paths show which is used where: lists go through qidoPath,
    // instances through wadoPath, both below "web".
    DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()) + QStringLiteral("web"));
    node.qidoPath = QStringLiteral("qido");
    node.wadoPath = QStringLiteral("wado");

    RetrieveRun run;
    ASSERT_TRUE(run.Run(node, Study("1.2.3", QStringLiteral("A&B 1"))).Succeeded());
    ASSERT_TRUE(run.Run(node, Series("1.2.3", "1.2.3.4")).Succeeded());
    std::vector<std::string> targets;
    for (const ScriptedRequest& r : server.Requests())
        targets.push_back(r.target);
    // The first three targets come from the study retrieve, the last two from the series retrieve.
    // The order is fixed because a list has to be read before the requests that depend on it. The
    // patient ID "A&B 1" is sent as A%26B%201, and with the series list only.
    const std::vector<std::string> expected = {
        "/web/qido/studies/1.2.3/series?includefield=all&PatientID=A%26B%201",
        "/web/qido/studies/1.2.3/series/1.2.3.4/instances?includefield=all",
        "/web/wado/studies/1.2.3/series/1.2.3.4/instances/" + sop,
        "/web/qido/studies/1.2.3/series/1.2.3.4/instances?includefield=all",
        "/web/wado/studies/1.2.3/series/1.2.3.4/instances/" + sop,
    };
    EXPECT_EQ(targets, expected);
    EXPECT_EQ(server.Requests()[2].headers["accept"],
              "multipart/related; type=\"application/dicom\"; transfer-syntax=*");
    // This is the entry of the second run, which counts its one file although the first run had
    // already stored the same instance.
    EXPECT_EQ(run.Entry().fileCount, 1);
}

// Each reply to an instance request that does not carry one DICOM file fails that instance: an error on the
// entry, a failed result, and no file.
TEST(DicomWebRetrieve, InstanceRepliesThatCarryNoFile)
{
    GeneratedSeries generated;
    generated.pixel = TreacherousPixel;
    const QString file = generated.Write().front();
    const std::string sop = FileAttribute(file);
    const std::string dicom = FileBytes(file).toStdString();
    // A boundary with a space has to be quoted in the header; the reader must drop the quotes and
    // keep the space to find "--b 1" in the body.
    const std::string related = "multipart/related; type=\"application/dicom\"; boundary=\"b 1\"";

    // The first four replies yield a file: a plain one, one with text before the first delimiter
    // and an untyped part, one with a surplus second part, and a bare application/dicom body
    // without multipart. Among the failures, the 404 shows the "Message" of its JSON body in place
    // of the reason phrase. The raw reply announces 100000 bytes and sends at most 500, so the
    // transfer ends early.
    const struct {
        ScriptedReply reply;
        const char* error; // empty: the file is written
    } cases[] = {
        {InstanceReply(related, Multipart("b 1", {{"application/dicom", dicom}})), ""},
        {InstanceReply(related, "preamble\r\n" + Multipart("b 1", {{"", dicom}})), ""},
        {InstanceReply(related, Multipart("b 1", {{"application/dicom", dicom}, {"application/dicom", "x"}})), ""},
        {InstanceReply("application/dicom", dicom), ""},
        {ScriptedReply::Status(404, "Not Found", "{\"Message\":\"Unknown resource\"}", "application/json"),
         "Failed to download instance: HTTP status code 404, Unknown resource"},
        {InstanceReply("multipart/related; type=\"application/dicom\"",
                       Multipart("b 1", {{"application/dicom", dicom}})),
         "Failed to download instance: the multipart reply names no boundary"},
        {InstanceReply(related, Multipart("b 1", {{"application/dicom", dicom}}, false)),
         "Failed to download instance: the multipart reply ends before its part is closed"},
        {InstanceReply(related, Multipart("b 1", {{"text/plain", dicom}})),
         "Failed to download instance: the reply's part is \"text/plain\", not application/dicom"},
        {InstanceReply(related, Multipart("b 1", {{"application/dicom", "not DICOM at all"}})),
         "Failed to download instance: the reply holds no DICOM file"},
        {InstanceReply(related, "--b 1--\r\n"), "Failed to download instance: the multipart reply holds no part"},
        {InstanceReply("text/html", "<html>Login</html>"),
         "Failed to download instance: the reply is \"text/html\", not multipart/related"},
        {RawReply("HTTP/1.1 200 OK\r\nContent-Type: " + related + "\r\nContent-Length: 100000\r\n\r\n" +
                  Multipart("b 1", {{"application/dicom", dicom}}).substr(0, 500)),
         "Failed to download instance: transfer closed with "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A new server and a new run for each reply, so a file or an error from one case cannot be
        // taken for the result of the next.
        ScriptedHttpServer server([&](const ScriptedRequest& request) {
            if (request.target.find("/instances?") != std::string::npos)
                return ScriptedReply::Json("[" + InstanceObject(sop) + "]");
            return c.reply;
        });
        RetrieveRun run;
        const RequestResult result = run.Run(WebNode(QString::fromStdString(server.BaseUrl())), Series("1.2", "1.2.3"));
        const CNetworkMonitor::Entry entry = run.Entry();
        if (*c.error == '\0') {
            EXPECT_TRUE(result.Succeeded()) << result.condition.text();
            EXPECT_EQ(run.StoredNames(),
                      QStringList{QStringLiteral("CT.") + QString::fromStdString(sop) + QStringLiteral(".dcm")});
            // value(0) gives an empty name when nothing was stored, so a failed case is reported
            // instead of reading past the end of the list.
            EXPECT_EQ(FileBytes(run.storage + u'/' + run.StoredNames().value(0)), FileBytes(file));
            EXPECT_EQ(entry.fileCount, 1);
        } else {
            EXPECT_FALSE(result.Succeeded());
            // One short line that names the instance.
            const QString expected = QString::fromUtf8(c.error).replace(
                QStringLiteral("instance:"), QStringLiteral("instance %1:").arg(QString::fromStdString(sop)));
            // Only the beginning is compared, because the message for a broken transfer goes on
            // after "transfer closed with ".
            EXPECT_TRUE(entry.errorMessage.startsWith(expected)) << entry.errorMessage.toStdString();
            EXPECT_FALSE(entry.errorMessage.contains(QLatin1Char('\n'))) << entry.errorMessage.toStdString();
            // The returned condition and the monitor entry must tell the same story, word for
            // word.
            EXPECT_EQ(ConditionText(result.condition), entry.errorMessage);
            EXPECT_TRUE(run.StoredNames().isEmpty()) << run.StoredNames().join(u' ').toStdString();
            EXPECT_EQ(entry.fileCount, 0);
        }
    }
}

// Lists that cannot be read, UIDs that could leave the storage folder or change the request, and a file
// that cannot be written: each sets the entry's error and fails the result; everything else still comes.
TEST(DicomWebRetrieve, FailuresOnTheWayAreReported)
{
    GeneratedSeries generated(2);
    const QStringList files = generated.Write();
    const std::string good = FileAttribute(files[0]);
    const std::string blocked = FileAttribute(files[1]);

    // The handler reads both lists by reference, and one server serves all cases. They are changed
    // only between runs, when the worker has been joined and no request is being answered.
    std::string seriesList;
    std::string instanceList;
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        if (request.target.find("/series?") != std::string::npos)
            return ScriptedReply::Json(seriesList);
        if (request.target.find("/instances?") != std::string::npos)
            return ScriptedReply::Json(instanceList);
        for (const QString& f : files)
            if (request.target.ends_with(FileAttribute(f)))
                return InstanceReply("multipart/related; boundary=B; type=\"application/dicom\"",
                                     Multipart("B", {{"application/dicom", FileBytes(f).toStdString()}}));
        return ScriptedReply::Status(404, "Not Found");
    });
    const DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()));

    // The cases move along the path of a study retrieve: a series list cut off inside a string, an
    // empty one, an unusable series UID, an unreadable instance list, an unusable instance UID,
    // and a file that cannot be written. In the last two the good instance is listed after the bad
    // one, so it arrives only if the retrieve goes on after the failure.
    const struct {
        std::string series;
        std::string instances;
        const char* error;
    } cases[] = {
        {R"([{"0020000E":{"vr":"UI","Value":["1.2.3)", "[]", "Failed to list the series of the study: "},
        {"[]", "[]", "The node lists no series of study 1.2"},
        {R"([{"0020000E":{"vr":"UI","Value":["../../x"]}}])", "[]", "Skipped a series whose Series Instance UID"},
        {R"([{"0020000E":{"vr":"UI","Value":["1.2.3"]}}])", "<html>busy</html>",
         "Failed to list the instances of a series: "},
        {R"([{"0020000E":{"vr":"UI","Value":["1.2.3"]}}])",
         "[" + InstanceObject("../../../tmp/evil") + "," + InstanceObject(good) + "]",
         "Skipped an instance whose SOP Instance UID \"../../../tmp/evil\" is not valid"},
        {R"([{"0020000E":{"vr":"UI","Value":["1.2.3"]}}])",
         "[" + InstanceObject(blocked) + "," + InstanceObject(good) + "]", "Failed to save instance "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        seriesList = c.series;
        instanceList = c.instances;
        // The server's list of requests spans all cases; this marks where the current one begins.
        const std::size_t before = server.Requests().size();
        RetrieveRun run;
        // A folder in the way of the file's name: the instance cannot be written there.
        QDir(run.storage)
            .mkpath(QStringLiteral("CT.") + QString::fromStdString(blocked) + QStringLiteral(".dcm/in-the-way"));
        const RequestResult result = run.Run(node, Study("1.2"));
        // The result is a failure even in the cases where the good instance was stored.
        EXPECT_FALSE(result.Succeeded());
        EXPECT_TRUE(run.Entry().errorMessage.startsWith(QString::fromUtf8(c.error)))
            << run.Entry().errorMessage.toStdString();
        // The good instance is listed in the last two cases only, which gives one file there and
        // none elsewhere. The folder standing in the way is not counted, as only files are listed.
        const bool goodListed = c.instances.find(good) != std::string::npos;
        EXPECT_EQ(run.Entry().fileCount, goodListed ? 1 : 0);
        EXPECT_EQ(QDir(run.storage).entryList(QDir::Files | QDir::Hidden).size(), goodListed ? 1 : 0);
        // A UID has to be checked before it is put into a request, not just before it becomes a
        // file name, so no target may contain a step upwards.
        for (std::size_t i = before; i < server.Requests().size(); ++i)
            EXPECT_EQ(server.Requests()[i].target.find(".."), std::string::npos) << server.Requests()[i].target;
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/evil.dcm")));
}

// A cancel during a pooled series drops the instances still queued; those being fetched are written and
// counted.
TEST(DicomWebRetrieve, CancelStopsQueuedInstances)
{
    // Twelve instances against at most two fetches at once leave ten or more in the queue when the
    // cancel comes.
    GeneratedSeries generated(12);
    const QStringList files = generated.Write();
    std::string list = "[";
    for (const QString& f : files)
        list += (list.size() > 1 ? "," : "") + InstanceObject(FileAttribute(f));
    list += "]";
    // An instance is answered only once the cancel is given, after every pooled fetch is under way: the cancel
    // comes while that many are being fetched, whatever the load of the machine. The node asks for two at once;
    // the pool starts no more threads than the processors it may use.
    const std::size_t inFlight = std::min(2u, UsableProcessorCount());
    // Set on the test's thread and read by the server's handler, hence atomic.
    std::atomic<bool> answer{false};
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        if (request.target.find("/instances?") != std::string::npos)
            return ScriptedReply::Json(list);
        for (const QString& f : files)
            if (request.target.ends_with(FileAttribute(f))) {
                // Holds the reply back until the cancel has been given. The limit of 30 seconds
                // lets the test fail instead of hanging if that does not happen.
                for (const auto end = std::chrono::steady_clock::now() + 30s;
                     !answer && std::chrono::steady_clock::now() < end;)
                    std::this_thread::sleep_for(1ms);
                return InstanceReply("application/dicom", FileBytes(f).toStdString());
            }
        return ScriptedReply::Status(404, "Not Found");
    });
    RetrieveRun run;
    const RequestResult result =
        run.Run(WebNode(QString::fromStdString(server.BaseUrl()), 2), Series("1.2", "1.2.3"), [&] {
            // Waits until the server has seen the list request and every fetch that can run at
            // once: three requests with two fetches, two on a machine that allows one. The time
            // limit again keeps a failure from becoming a hang.
            const auto limit = std::chrono::steady_clock::now() + 30s;
            while (server.Requests().size() < 1u + inFlight && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(1ms);
            // The cancel has to come before the release of the replies. The other way round, a
            // fetch could finish and its thread take the next instance from the queue before
            // seeing the flag, and the request count would vary.
            run.cancel = true;
            answer = true;
        });
    // A retrieve that was cancelled without any error counts as succeeded.
    EXPECT_TRUE(result.Succeeded()) << result.condition.text();
    // The list and the fetches under way when the cancel came; nothing else was asked for.
    EXPECT_EQ(server.Requests().size(), 1u + inFlight);
    // Fetches under way are finished, not dropped: each one leaves a file and is counted on the
    // entry.
    EXPECT_EQ(run.Entry().fileCount, int(inFlight));
    EXPECT_EQ(run.StoredNames().size(), qsizetype(inFlight));
}
