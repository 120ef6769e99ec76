// The command line's query and retrieve: the node given in full, the
// configured nodes it picks, the study query for one attribute, and the
// download against dcmqrscp and Orthanc (classic and DICOMweb).
#include "DicomWebTestSupport.h"
#include "NetworkTestSupport.h"
#include "TransferTestSupport.h"

#include "dicom/network/CommandLineDownload.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/ProgressWorker.h"
#include "foundation/UITasks.h"
#include "settings/DicomServers.h"
#include "tests/support/DicomPeers.h"

#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>

namespace {

// Checks in two stages how a command line request becomes images in the storage folder. The plain
// tests need no peer: they turn text into nodes, pick nodes from a configured list and build the
// dataset that asks for studies. The fixture tests then pass such nodes to the download and
// compare its outcome, the worker's counters, the monitor's entries and the files in the folder.
// The storage provider has to run before the peers are set up, because they are given its port as
// the place to send to. Cases run one after another on the same folder and monitor, so each must
// separate its own results from earlier ones.
struct NodeCase {
    const char* text;
    bool makesNode;
    std::uint16_t port;
    std::int32_t protocol;
};

} // namespace

// The cases mark the edges of the port range: 65535 passes, while 65536, 0 and -104 give no node.
// The number itself is read leniently, so " +104x" counts as 104, but "port" has no digits and
// fails. "get" selects C-GET in lower or upper case, and a word that is no method, such as
// "anything", falls back to C-MOVE.
TEST(CommandLineNode, FourPiecesWithAPortThatFitsMakeOneClassicNode)
{
    const NodeCase cases[] = {
        {"PEER:127.0.0.1:104:get", true, 104, DicomServer::ProtocolCGet},
        {"PEER:127.0.0.1:104:GET", true, 104, DicomServer::ProtocolCGet},
        {"PEER:127.0.0.1:65535:move", true, 65535, DicomServer::ProtocolCMove},
        {"PEER:127.0.0.1:11112:anything", true, 11112, DicomServer::ProtocolCMove},
        {"PEER::127.0.0.1:104:get", true, 104, DicomServer::ProtocolCGet}, // empty pieces are dropped
        {"PEER:127.0.0.1: +104x:get", true, 104, DicomServer::ProtocolCGet},
        {"PEER:127.0.0.1:70000:get", false, 0, 0}, // not kept in 16 bits (70000 would become 4464)
        {"PEER:127.0.0.1:65536:get", false, 0, 0},
        {"PEER:127.0.0.1:0:get", false, 0, 0},
        {"PEER:127.0.0.1:-104:get", false, 0, 0},
        {"PEER:127.0.0.1:port:get", false, 0, 0},
        {"A:B:C", false, 0, 0},
        {"A:B:1:get:extra", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DicomServer> node = CommandLineNode(QString::fromUtf8(c.text));
        // An assertion that ends the test, since the checks below dereference the node.
        ASSERT_EQ(node.has_value(), c.makesNode);
        if (!node)
            continue;
        EXPECT_EQ(node->aeTitle, QStringLiteral("PEER"));
        EXPECT_EQ(node->ip, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(node->port, c.port);
        EXPECT_EQ(node->protocol, c.protocol);
        EXPECT_EQ(node->kind, DicomServer::KindDimse);
        EXPECT_TRUE(node->enabledForReceive && node->enabledForSend);
        EXPECT_EQ(node->activeDownloads, 1);
        EXPECT_EQ(node->searchWildCards, DicomServer::WildCardsBoth);
        EXPECT_TRUE(node->description.isEmpty());
        EXPECT_FALSE(node->id.isNull());
    }
    // The id is made anew on each call, so two nodes from the same text are not equal by id and a
    // node cannot be found again that way.
    EXPECT_NE(CommandLineNode(QStringLiteral("A:h:1:get"))->id, CommandLineNode(QStringLiteral("A:h:1:get"))->id);
}

TEST(CommandLineNode, TheNodesOfAQuery)
{
    settings::DicomServers configured;
    auto add = [&](const char* aeTitle, bool receive, const char* description) {
        DicomServer node = ClassicNode(QString::fromUtf8(aeTitle), 104, QString::fromUtf8(description));
        node.enabledForReceive = receive;
        configured.servers.push_back(std::make_unique<DicomServer>(node));
    };
    // "ARCHIVE" and "archive" differ both in case and in the receive flag. A search by title must
    // return both, while a search without a title must return only the second, next to "PACS" and
    // "MINI".
    add("ARCHIVE", false, "a");
    add("PACS", true, "b");
    add("archive", true, "c");
    add("MINI", true, "d");

    struct Case {
        const char* pacsServer;
        const char* aeTitle;
        QStringList descriptions;
    };
    const Case cases[] = {
        {"", "Archive", {"a", "c"}}, // titled so in any case, whatever the flags
        {"", "", {"b", "c", "d"}},   // every node enabled for receiving
        {"", "NOSUCH", {}},
        {"X:127.0.0.1:4242:get", "ARCHIVE", {""}}, // the node given in full wins
        {"X:127.0.0.1:70000:get", "", {}},         // and a wrong one gives no node at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pacsServer) + " / " + c.aeTitle);
        QStringList descriptions;
        // Nodes are compared by description, in the order they were configured, because two of the
        // titles differ only in case. A node given in full has no description but still adds one
        // entry, which keeps it apart from an empty result.
        for (const DicomServer& node :
             CommandLineQueryNodes(QString::fromUtf8(c.pacsServer), QString::fromUtf8(c.aeTitle), configured))
            descriptions << node.description;
        EXPECT_EQ(descriptions, c.descriptions);
    }
}

TEST(CommandLineNode, TheStudyQueryMatchesOneAttribute)
{
    struct Case {
        const char* tag;
        const char* value;
        std::int32_t wildCards;
        DcmTagKey key;
        const char* expected;
        unsigned keyCount = 17; // level and the 16 return keys, the matching one among them
    };
    // The node's wildcard setting applies to text such as names and numbers: with both sides on,
    // "12345" becomes "*12345*". Date, time and modality stay as typed under the same setting, so
    // 20240105 gets no asterisks. The name with an umlaut is given and expected as the same UTF-8
    // bytes. Its hex escape ends at the "n"; a letter from a to f in that place would be read as
    // part of the escape.
    const Case cases[] = {
        {"00100020", "12345", DicomServer::WildCardsBoth, DCM_PatientID, "*12345*"},
        {"00100010", "SMITH", DicomServer::WildCardsLeading, DCM_PatientName, "*SMITH"},
        {"00100010", "SMITH", DicomServer::WildCardsTrailing, DCM_PatientName, "SMITH*"},
        {"00100010", "SMITH", DicomServer::WildCardsNone, DCM_PatientName, "SMITH"},
        {"00100010", "\xC3\x84neas", DicomServer::WildCardsBoth, DCM_PatientName, "*\xC3\x84neas*"},
        {"00080020", "20240105", DicomServer::WildCardsBoth, DCM_StudyDate, "20240105"},
        {"00080030", "101010", DicomServer::WildCardsBoth, DCM_StudyTime, "101010"},
        {"00080061", "CT", DicomServer::WildCardsBoth, DCM_ModalitiesInStudy, "CT"},
        {"00080050", "A1", DicomServer::WildCardsBoth, DCM_AccessionNumber, "*A1*"},
        {"00180015", "CHEST", DicomServer::WildCardsBoth, DCM_BodyPartExamined, "*CHEST*", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.value);
        DicomServer node = ClassicNode(QStringLiteral("PACS"), 104);
        node.searchWildCards = c.wildCards;
        const std::unique_ptr<DcmDataset> keys =
            BuildStudyQueryForTag(QString::fromUtf8(c.tag), QString::fromUtf8(c.value), node);
        ASSERT_TRUE(keys);
        OFString text;
        EXPECT_TRUE(keys->findAndGetOFString(c.key, text).good());
        EXPECT_EQ(std::string(text.c_str()), c.expected);
        EXPECT_TRUE(keys->findAndGetOFString(DCM_QueryRetrieveLevel, text).good());
        EXPECT_EQ(std::string(text.c_str()), "STUDY");
        // Every return key is asked for, the matching one once.
        for (const DcmTagKey& key : {DCM_StudyInstanceUID, DCM_NumberOfStudyRelatedInstances, DCM_InstitutionName,
                                     DCM_NameOfPhysiciansReadingStudy})
            EXPECT_TRUE(keys->tagExists(key)) << key.toString().c_str();
        // The count shows that no key is lost or added. A matching key that is also a return key
        // uses that key's element, so the sum is 1 + 16 = 17. The body part is not among the
        // return keys and comes on top, which makes 18.
        EXPECT_EQ(keys->card(), c.keyCount);
    }
    // A tag that is too short yields no dataset at all, so callers must test the pointer before
    // they use it.
    EXPECT_FALSE(BuildStudyQueryForTag(QStringLiteral("001"), QStringLiteral("x"), ClassicNode("PACS", 104)));
}

namespace {

// Runs one download and copies all that it leaves behind into a Run, so that a case can still
// check the title and the counters after the local worker is gone.
class CommandLineDownloadTest : public StorageFolderTest
{
protected:
    struct Run {
        CommandLineDownloadOutcome outcome;
        QString title;
        int total = 0;
        int position = 0;
        std::vector<CNetworkMonitor::Entry> entries;
    };
    Run Download(const std::vector<DicomServer>& nodes, const QString& tag, const QString& value)
    {
        // Taken before the download, because the monitor may still hold entries of earlier cases.
        // With two old entries and two new ones, the loop below starts at index 2 and copies
        // entries 2 and 3.
        const std::size_t first = monitor.GetEntryCount();
        CProgressWorker worker(3000);
        Run run;
        // A default stop token has no stop source behind it, so this run can never be cancelled
        // and ends only by itself.
        run.outcome = RunCommandLineDownload(std::stop_token{}, nodes, tag, value, &worker);
        run.title = worker.GetTitle();
        run.total = worker.manualTotal.load();
        run.position = worker.manualPosition.load();
        for (std::size_t i = first; i < monitor.GetEntryCount(); ++i)
            run.entries.push_back(monitor.GetEntry(i));
        return run;
    }
};

// Rewrites the files in place, so it must run before they are stored in a peer. A failed assertion
// leaves only this function: the failure is recorded, but the calling test goes on.
void SetStudyDate(const QStringList& files, const char* date)
{
    for (const QString& path : files) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
        file.getDataset()->putAndInsertString(DCM_StudyDate, date);
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData()).good());
    }
}

} // namespace

TEST_F(CommandLineDownloadTest, EveryStudyFoundIsFetchedFromDcmqrscpAndOrthanc)
{
    // Two studies of patient "AB12345CD" (2 and 3 instances), one of another patient.
    const QString source = root.filePath(QStringLiteral("src"));
    const QStringList files = WriteCtSeries(source, 21, 2, 16, "AB12345CD") +
                              WriteCtSeries(source, 22, 3, 16, "AB12345CD") + WriteCtSeries(source, 23, 2, 16, "ZZ");
    // The slices below rely on this count and on the order in which the series were joined: files
    // 0 and 1, files 2 to 4, then files 5 and 6.
    ASSERT_EQ(files.size(), 7);
    // The two studies of the first patient get different dates, and the other patient shares the
    // first one. A query for 20240105 therefore crosses patients and finds two studies with 2 + 2
    // = 4 instances, not the five that belong to the patient.
    SetStudyDate(files.mid(0, 2), "20240105");
    SetStudyDate(files.mid(2, 3), "20240106");
    SetStudyDate(files.mid(5), "20240105");
    const QString german = CharsetFile(QStringLiteral("chrGerm"));

    std::uint16_t providerPort = 0;
    // Only the C-MOVE cases need this provider: there the peer opens a new association to the
    // named destination, whereas C-GET returns the images on the association that asked for them.
    // It starts first because both peers are configured with its port.
    ASSERT_TRUE(StartStorageProvider(providerPort, kOwnAeTitle));
    QrScpPeer qr;
    qr.AddAe(QStringLiteral("QRSCP"));
    qr.AddHost(QStringLiteral("qv"), kOwnAeTitle, QStringLiteral("127.0.0.1"), providerPort);
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    OrthancPeer orthanc;
    orthanc.AddModality(QStringLiteral("qv"), kOwnAeTitle, providerPort);
    if (!orthanc.EnableDicomWeb(kWebUser, kWebPassword, &why) || !orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    ASSERT_TRUE(qr.Store(files));
    // Only Orthanc receives the German file, so the query by non-ASCII name is run against Orthanc
    // alone.
    ASSERT_TRUE(orthanc.Store(files + QStringList{german}));

    // Builds the node from the same text a user would type, so parsing is exercised as well. The
    // result is dereferenced directly, which requires a text that parses: four pieces and a port
    // from 1 to 65535.
    auto node = [](const DicomPeer& peer, const char* method) {
        return *CommandLineNode(QStringLiteral("%1:127.0.0.1:%2:%3").arg(peer.AeTitle()).arg(peer.Port()).arg(method));
    };
    DicomServer trailingWeb = WebNode(orthanc.DicomWebUrl(), 2, kWebUser, kWebPassword);
    trailingWeb.searchWildCards = DicomServer::WildCardsTrailing;
    struct Case {
        const char* name;
        DicomServer node;
        const char* tag;
        QString value;
        int studies;
        int instances;
        bool totalKnown; // dcmqrscp does not count a study's instances
    };
    // With wildcards on both sides "12345" finds patient "AB12345CD" but not "ZZ", hence two
    // studies and 2 + 3 = 5 instances. The DICOMweb case needs the start of the ID instead, as
    // "AB123" with a trailing wildcard matches it and "12345" would not.
    const Case cases[] = {
        {"dcmqrscp get", node(qr, "get"), "00100020", "12345", 2, 5, false},
        {"dcmqrscp move", node(qr, "move"), "00100020", "12345", 2, 5, false},
        {"orthanc get", node(orthanc, "get"), "00100020", "12345", 2, 5, true},
        {"orthanc move", node(orthanc, "MOVE"), "00100020", "12345", 2, 5, true},
        // Orthanc's DICOMweb side matches no leading wildcard on a patient ID: a node that adds only a trailing one.
        {"orthanc dicomweb", trailingWeb, "00100020", "AB123", 2, 5, true},
        {"orthanc date, no wildcards", node(orthanc, "get"), "00080020", QStringLiteral("20240105"), 2, 4, true},
        {"orthanc non-ASCII name", node(orthanc, "get"), "00100010", QStringLiteral("\u00C4neas"), 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases fetch the same five instances, so files left from the case before would let a
        // retrieve that brought nothing pass the count below.
        ClearStorage();
        const Run run = Download({c.node}, QString::fromLatin1(c.tag), c.value);
        EXPECT_EQ(run.title, QStringLiteral("Downloading images"));
        EXPECT_EQ(run.outcome.studiesFound, c.studies);
        EXPECT_EQ(run.outcome.Succeeded(), c.studies > 0) << run.outcome.problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.outcome.failedRetrieves, 0);
        // Each study found is retrieved on its own and has its own monitor entry, so two studies
        // give two entries however many images they hold.
        ASSERT_EQ(run.entries.size(), std::size_t(c.studies));
        for (const CNetworkMonitor::Entry& entry : run.entries) {
            EXPECT_EQ(entry.status, CNetworkMonitor::StatusFinished);
            EXPECT_TRUE(entry.errorMessage.isEmpty()) << entry.errorMessage.toStdString();
            EXPECT_TRUE(entry.transfer.seriesInstanceUid.isEmpty()); // the whole study
        }
        EXPECT_EQ(FolderEntries(storage).size(), c.instances);
        // The position must reach the number of images even where the peer gives no total in
        // advance.
        EXPECT_EQ(run.position, c.instances);
        if (c.totalKnown)
            EXPECT_EQ(run.total, c.instances);
    }
}

TEST_F(CommandLineDownloadTest, NothingIsFetchedWithoutANodeOrWithAWrongTag)
{
    // A port nothing listens on: a node that is asked at all shows up as a failed query.
    const ClosedTcpPort closedPort;
    const DicomServer closed = *CommandLineNode(QStringLiteral("NOBODY:127.0.0.1:%1:get").arg(closedPort.Port()));
    struct Case {
        const char* name;
        std::vector<DicomServer> nodes;
        const char* tag;
        const char* problem;
    };
    // The short tag is paired with a node that cannot answer. Its single problem is about the tag
    // and not the node, which shows that the tag is checked before any node is asked.
    const Case cases[] = {
        {"no node", {}, "00100020", "No DICOM node to query"},
        {"short tag", {closed}, "001", "Wrong attribute tag \"001\": eight hexadecimal digits expected"},
        {"node down", {closed}, "00100020", "(NOBODY-127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = Download(c.nodes, QString::fromLatin1(c.tag), QStringLiteral("12345"));
        EXPECT_FALSE(run.outcome.Succeeded());
        // Must end the test on a mismatch, because front() below needs an entry.
        ASSERT_EQ(run.outcome.problems.size(), 1) << run.outcome.problems.join(QLatin1Char('\n')).toStdString();
        // Only the beginning is compared: the text for the node that is down goes on with a port
        // that is not fixed in the table.
        EXPECT_TRUE(run.outcome.problems.front().startsWith(QLatin1String(c.problem)))
            << run.outcome.problems.front().toStdString();
        // Entries belong to retrieves, not to queries, so even the failed query leaves none.
        EXPECT_TRUE(run.entries.empty());
        EXPECT_EQ(run.position, 0);
        EXPECT_TRUE(FolderEntries(storage).isEmpty());
    }
}
