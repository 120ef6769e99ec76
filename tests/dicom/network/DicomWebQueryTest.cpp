/*
 * Runs the DICOMweb echo and the study and series searches against two kinds of peer. The
 * fixture's Orthanc server does real matching and login checks, while a scripted HTTP server gives
 * fixed replies and records each request, so that status codes, bodies and exact targets can be
 * tested. Searches go through Query, which hands a key dataset and a row vector to
 * PACS::QueryServer; that vector is both input and output, and several tests depend on what it
 * held before the call. Failures are read from the returned condition, by its code or its text.
 */
#include "DicomWebTestSupport.h"
#include "NetworkTestSupport.h"
#include "ScriptedHttpServer.h"

#include "dicom/network/DicomEchoWeb.h"
#include "dicom/network/DicomQueryWeb.h"
#include "dicom/network/PACS.h"
#include "foundation/StringUtils.h"
#include "settings/SecretStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Targets are compared as whole strings, so the order of the fields matters as much as their
// presence. Each study case in RequestTargets ends in this list, and a field added, dropped or
// moved in the request has to be changed here too.
const std::string kStudyFields =
    "includefield=0020000D&includefield=00100010&includefield=00100020&includefield=00100030&includefield=00081030&"
    "includefield=00080020&includefield=00080030&includefield=00080061&includefield=00201208&includefield=00201206&"
    "includefield=00080050&includefield=00080090&includefield=00081050&includefield=00081060&includefield=00080080";
// A series target has nothing but this list after the question mark, because the study is named in
// the path and the other keys are not sent.
const std::string kSeriesFields =
    "includefield=0020000E&includefield=0020000D&includefield=00080060&includefield=00200011&includefield=0008103E&"
    "includefield=00080021&includefield=00080031&includefield=00201209&includefield=00100020&includefield=00100010";

// Searches with a cancel flag that stays false. Entries already in rows take part in the merge, so
// pass an empty vector to see the reply alone.
RequestResult Query(const DicomServer& node, const DcmDataset& keys, std::vector<QueryEntry>& rows)
{
    const std::atomic<bool> cancel{false};
    return PACS::QueryServer(node, keys, cancel, rows);
}

DicomServer ScriptedNode(const ScriptedHttpServer& server)
{
    return WebNode(QString::fromStdString(server.BaseUrl()));
}

// The count 3 is a bare JSON number although its VR is IS, so the reader has to turn a number into
// the text "3". Both arguments are pasted in unescaped and must hold no quote or backslash.
std::string StudyObject(const std::string& uid, const std::string& name)
{
    return R"({"0020000D":{"vr":"UI","Value":[")" + uid + R"("]},"00100010":{"vr":"PN","Value":[{"Alphabetic":")" +
           name + R"("}]},"00201208":{"vr":"IS","Value":[3]}})";
}

} // namespace

TEST_F(DicomWebOrthancTest, EchoNeedsTheRightLogin)
{
    EXPECT_TRUE(PACS::EchoServer(Node()).Succeeded());

    // The password of a node loaded from the settings file lives in the secret store only.
    settings::GetSecretStore().Store(settings::DicomWebSecretKey(Node().GetUrl(), kWebUser), QStringLiteral("test"),
                                     kWebPassword);
    // With a null password the echo can only pass by finding the stored one under the node's URL
    // and user, since the same server turns down a wrong or absent login below.
    EXPECT_TRUE(PACS::EchoServer(Node(1, QString())).Succeeded());
    // Taken out again so that the stored password cannot help whatever runs afterwards.
    settings::GetSecretStore().Remove(settings::DicomWebSecretKey(Node().GetUrl(), kWebUser));

    const RequestResult wrong = PACS::EchoServer(Node(1, QStringLiteral("guess")));
    EXPECT_FALSE(wrong.Succeeded());
    // Only the codes are compared: the condition keeps the code of EC_IllegalParameter but carries
    // its own text, which holds the HTTP detail checked next.
    EXPECT_EQ(wrong.condition.code(), OFCondition(EC_IllegalParameter).code());
    EXPECT_NE(ConditionText(wrong.condition).indexOf(QStringLiteral("HTTP status code 401")), -1)
        << wrong.condition.text();
    EXPECT_FALSE(PACS::EchoServer(WebNode(orthanc.DicomWebUrl())).Succeeded()); // no login at all
}

TEST(DicomWebEcho, ClassicNodeMakesNoRequestAndPathsJoin)
{
    // The reply would satisfy an echo, so the refusal of the classic node below cannot come from
    // the server, and a request made by mistake would show in Requests().
    ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedReply::Json("[]"); });
    ASSERT_NE(server.Port(), 0);

    const DicomServer classic = ClassicNode(QStringLiteral("PACS"), server.Port());
    // The class is used directly here, so the refusal is its own and does not depend on how
    // PACS::EchoServer treats a classic node.
    const RequestResult refused = CDicomEchoWeb(classic).Echo();
    EXPECT_EQ(std::string(refused.condition.text()), "Illegal parameter");
    EXPECT_TRUE(server.Requests().empty());

    // Neither "dicomweb" nor "rs" brings a slash at the join, so the request has to add them: base
    // ".../dicomweb", path "rs" and "studies" become /dicomweb/rs/studies.
    DicomServer node = WebNode(QString::fromStdString(server.BaseUrl()) + QStringLiteral("dicomweb"));
    node.qidoPath = QStringLiteral("rs");
    EXPECT_TRUE(PACS::EchoServer(node).Succeeded());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
    EXPECT_EQ(server.Requests()[0].target, "/dicomweb/rs/studies");
    // The node has no user, so no login header may be sent. The recorded header names are looked
    // up in lower case.
    EXPECT_EQ(server.Requests()[0].headers.count("authorization"), 0u);
}

// Only a 2xx reply counts, and only when it holds a list of DICOM JSON objects; 204 is an empty list.
TEST(DicomWebEcho, StatusAndBodyDecide)
{
    // The rows set status against body. A 401 or 500 with a well-formed "[]" still fails, and a
    // 200 fails with HTML, with "{}" (valid JSON but no list) or with nothing at all, though an
    // empty body is right for 204. The last row is a list whose number, 1e999, is beyond the range
    // of a double (about 1.8e308).
    const struct {
        int status;
        std::string body;
        std::string contentType;
        bool succeeds;
    } cases[] = {
        {200, "[]", "application/dicom+json", true},
        {200, "[" + StudyObject("1.2.3", "A^B") + "]", "application/dicom+json", true},
        {204, "", "", true},
        {401, "[]", "application/json", false},
        {401, "<html>Unauthorized</html>", "text/html", false},
        {500, "[]", "application/json", false},
        {200, "<html>Welcome</html>", "text/html", false},
        {200, "{}", "application/json", false},
        {200, "", "application/json", false},
        {200, R"([{"00201208":{"vr":"IS","Value":[1e999]}}])", "application/json", false},
    };
    for (const auto& c : cases) {
        // The handler refers to the current row, so the server is made anew in each round and is
        // gone before the row changes.
        ScriptedHttpServer server(
            [&](const ScriptedRequest&) { return ScriptedReply::Status(c.status, "Status", c.body, c.contentType); });
        const RequestResult result = PACS::EchoServer(ScriptedNode(server));
        EXPECT_EQ(result.Succeeded(), c.succeeds) << c.status << " " << c.body;
        if (!c.succeeds) {
            EXPECT_EQ(result.condition.code(), OFCondition(EC_IllegalParameter).code());
        }
    }
}

// The HTTP library is opened by the first request. When it will not load (in a fresh process whose loader
// finds a broken copy first), the echo fails and says why; it neither crashes nor answers success.
TEST(DicomWebEcho, UnloadableHttpLibraryFailsTheEcho)
{
    // In this style the child starts the test program again instead of only forking. It therefore
    // gets a loader that reads the changed search path and has not yet opened the HTTP library,
    // whatever earlier tests did in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile broken(folder.filePath(QStringLiteral("libcurl.so.4")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file stays empty: the loader finds it by name but cannot load it as a library.
    broken.close();
    const QByteArray searchPath = qgetenv("LD_LIBRARY_PATH");
    // The folder goes in front so that its copy is found first. The colon is added only when there
    // is an old path to follow, because the loader takes an empty element as the current
    // directory.
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(folder.path()) + (searchPath.isEmpty() ? "" : ":" + searchPath));
    // The child exits with 0 only if the echo failed with the expected code. Its message goes to
    // stderr, where the pattern looks for the name of the library that would not load.
    EXPECT_EXIT(
        {
            const RequestResult echo = PACS::EchoServer(WebNode(QStringLiteral("http://127.0.0.1:9/dicom-web/")));
            std::fprintf(stderr, "%s\n", ConditionText(echo.condition).toLocal8Bit().constData());
            // _Exit skips destructors, and the death-test child made a folder of its own.
            folder.remove();
            std::_Exit(echo.Succeeded() || echo.condition.code() != OFCondition(EC_IllegalParameter).code() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "cannot reach .*libcurl\\.so\\.4");
    // Puts the variable back so that processes started by later tests do not meet the broken copy.
    if (searchPath.isEmpty())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", searchPath);
}

TEST_F(DicomWebOrthancTest, StudyAndSeriesSearches)
{
    ASSERT_TRUE(orthanc.Store({CtSmall(), MrSmall()}));
    GeneratedSeries generated(2);
    generated.patientName = "DOE^JANE";
    const QStringList files = generated.Write();
    ASSERT_TRUE(orthanc.Store(files));

    const DicomServer node = Node();
    std::vector<QueryEntry> rows;
    // Three studies are stored, and the wildcard has to leave out the generated one of DOE^JANE,
    // which gives two rows.
    ASSERT_TRUE(Query(node, StudyKeys(QStringLiteral("Compressed*")), rows).Succeeded());
    ASSERT_EQ(rows.size(), 2u);
    const QString ctStudy = QString::fromStdString(FileAttribute(CtSmall(), "StudyInstanceUID"));
    // Found by UID, so the test does not depend on the order in which the server lists the
    // studies.
    const auto ct =
        std::find_if(rows.begin(), rows.end(), [&](const QueryEntry& r) { return r.studyInstanceUid == ctStudy; });
    ASSERT_NE(ct, rows.end());
    EXPECT_EQ(ct->patientName, QStringLiteral("CompressedSamples CT1"));
    EXPECT_EQ(ct->patientId, QString::fromStdString(FileAttribute(CtSmall(), "PatientID")));
    EXPECT_EQ(ct->date, QString::fromStdString(FileAttribute(CtSmall(), "StudyDate")));
    EXPECT_EQ(ct->modality, QStringLiteral("CT"));
    EXPECT_EQ(ct->numberOfInstances, QStringLiteral("1"));
    EXPECT_EQ(ct->institutionName, QString::fromStdString(FileAttribute(CtSmall(), "InstitutionName")));
    EXPECT_EQ(ct->level, QueryEntry::LevelStudy);

    // The same search again merges into the rows held: nothing is added. Keys that carry their character
    // set (as the download dialog's do) find the same.
    DcmDataset utf8Keys = StudyKeys(QStringLiteral("*Samples*"));
    utf8Keys.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    ASSERT_TRUE(Query(node, utf8Keys, rows).Succeeded());
    EXPECT_EQ(rows.size(), 2u);

    // A series search sends the study only: a modality key that would match nothing is not sent.
    DcmDataset seriesKeys = SeriesKeys(QString::fromStdString(generated.studyUid));
    // The generated series is CT, so this key would empty the result if it reached the server.
    seriesKeys.putAndInsertString(DCM_Modality, "MR");
    std::vector<QueryEntry> series;
    ASSERT_TRUE(Query(node, seriesKeys, series).Succeeded());
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].level, QueryEntry::LevelSeries);
    EXPECT_EQ(series[0].seriesInstanceUid, QString::fromStdString(generated.seriesUid));
    EXPECT_EQ(series[0].studyInstanceUid, QString::fromStdString(generated.studyUid));
    EXPECT_EQ(series[0].modality, QStringLiteral("CT"));
    EXPECT_EQ(series[0].numberOfInstances, QStringLiteral("2"));
    // The caret between the parts of the stored name, DOE^JANE, is shown as a space.
    EXPECT_EQ(series[0].patientName, QStringLiteral("DOE JANE"));

    // No match: a failure, and the rows held stay exactly as they were.
    const std::vector<QueryEntry> before = rows;
    const RequestResult none = Query(node, StudyKeys(QStringLiteral("NOBODY*")), rows);
    EXPECT_FALSE(none.Succeeded());
    ASSERT_EQ(rows.size(), before.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].studyInstanceUid, before[i].studyInstanceUid);
}

// What goes on the wire for a set of keys: keywords in dataset order, values percent-encoded where the
// character would change the request, wildcards, range hyphens and name carets as they are.
TEST(DicomWebQuery, RequestTargets)
{
    // An empty list is a readable reply without a match, so every query here fails and only the
    // recorded targets matter.
    ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedReply::Json("[]"); });
    const DicomServer node = ScriptedNode(server);

    // Values are inserted in the order given, but a dataset keeps its elements by tag. In the
    // first case PatientName (0010,0010) goes in before StudyDate (0008,0020), and the target
    // still has StudyDate first.
    const auto study = [](std::initializer_list<std::pair<DcmTagKey, const char*>> values) {
        DcmDataset keys = StudyKeys();
        for (const auto& [tag, value] : values)
            keys.putAndInsertString(tag, value);
        return keys;
    };
    // A private element has no keyword, so the request names it by its eight digits, 00091010. Its
    // VR is given here explicitly.
    DcmDataset privateKey = study({});
    privateKey.putAndInsertString(DcmTag(0x0009, 0x1010, EVR_LO), "X");
    DcmDataset seriesWithOthers = SeriesKeys(QStringLiteral("1.2.3"));
    seriesWithOthers.putAndInsertString(DCM_Modality, "MR");
    seriesWithOthers.putAndInsertString(DCM_PatientName, "DOE*");

    // In the values "&", "#", "%", "+" and the space become %26, %23, %25, %2B and %20, while "?",
    // "'", "^" and "*" stay. The u-umlaut is sent as its two UTF-8 bytes, %C3%BC. The character
    // set element steers the reading of the keys and is not sent as a match. The last two study
    // UIDs, one with path steps and one empty, must stop the search before any request.
    const struct {
        DcmDataset keys;
        std::string target; // empty: no request
    } cases[] = {
        {study({{DCM_PatientName, "DOE*"}, {DCM_StudyDate, "20240101-"}}),
         "/studies?StudyDate=20240101-&PatientName=DOE*&" + kStudyFields},
        {study({}), "/studies?" + kStudyFields},
        {study({{DCM_PatientName, "O'Neil^Ann Marie"}, {DCM_PatientID, "A&B#C%D+E?F"}}),
         "/studies?PatientName=O'Neil^Ann%20Marie&PatientID=A%26B%23C%25D%2BE?F&" + kStudyFields},
        {study({{DCM_PatientName, "Müller^J\x01*"}}), "/studies?PatientName=M%C3%BCller^J%01*&" + kStudyFields},
        {std::move(privateKey), "/studies?00091010=X&" + kStudyFields},
        {study({{DCM_SpecificCharacterSet, "ISO_IR 192"}, {DCM_PatientName, "*SMITH*"}}),
         "/studies?PatientName=*SMITH*&" + kStudyFields},
        {std::move(seriesWithOthers), "/studies/1.2.3/series?" + kSeriesFields},
        {SeriesKeys(QStringLiteral("1.2.3/../../x")), ""},
        {SeriesKeys(QString()), ""},
    };
    // One server serves all cases and its list of requests keeps growing. The count rises only for
    // cases with a target, so a request made for an unusable UID breaks the equality.
    std::size_t expectedRequests = 0;
    for (const auto& c : cases) {
        std::vector<QueryEntry> rows;
        DcmDataset keys(c.keys);
        const RequestResult result = Query(node, keys, rows);
        EXPECT_FALSE(result.Succeeded()); // an empty answer is no match
        if (c.target.empty()) {
            EXPECT_EQ(server.Requests().size(), expectedRequests);
            continue;
        }
        ASSERT_EQ(server.Requests().size(), ++expectedRequests);
        EXPECT_EQ(server.Requests().back().target, c.target);
    }
}

// Follows the merge by study UID: the reply brings 1.2.3 twice, an object without a UID and 1.2.4,
// which is already held, and two rows remain. 1.2.3 comes out ahead of 1.2.4 although 1.2.4 was
// there first, so new rows are not simply put at the end.
TEST(DicomWebQuery, RowsOfAReply)
{
    const std::string reply = "[" + StudyObject("1.2.3", "A^B") + "," + StudyObject("1.2.3", "A^B") + "," +
                              R"({"00100010":{"vr":"PN","Value":[{"Alphabetic":"NO^UID"}]}})" + "," +
                              StudyObject("1.2.4", "C^D") + "]";
    ScriptedHttpServer server([&](const ScriptedRequest&) { return ScriptedReply::Json(reply); });
    const DicomServer node = ScriptedNode(server);

    std::vector<QueryEntry> rows;
    // Filled with what the reply's object for 1.2.4 would give: the name with a space for the
    // caret, the count "3" and this node's id.
    rows.push_back(QueryEntry(QStringLiteral("1.2.4"), QStringLiteral("C D"), QString(), QString(), QString(),
                              QString(), QString(), QString(), QStringLiteral("3"), QString(), node.id, QString(),
                              QString(), QString(), QString(), QString(), QueryEntry::LevelStudy));
    ASSERT_TRUE(Query(node, StudyKeys(), rows).Succeeded());
    ASSERT_EQ(rows.size(), 2u); // the repeat, the row without its UID and the row held before all collapse
    EXPECT_EQ(rows[0].studyInstanceUid, QStringLiteral("1.2.3"));
    EXPECT_EQ(rows[0].patientName, QStringLiteral("A B"));
    EXPECT_EQ(rows[0].numberOfInstances, QStringLiteral("3"));
    EXPECT_EQ(rows[1].studyInstanceUid, QStringLiteral("1.2.4"));
}

// Replies no real peer sends: each fails the query and leaves the rows held untouched.
TEST(DicomWebQuery, HostileRepliesFailWithoutRows)
{
    // The second reply has a good study before the number that overflows, so no row may be handed
    // over until the whole list has been read. The third nests 200000 arrays, which a parser that
    // recurses without a limit could not survive. In the fourth, byte C3 opens a two-byte UTF-8
    // character but 28 is no continuation byte. The last has a boolean where the VR's text
    // belongs. All are sent as JSON, even the HTML page.
    const std::string cases[] = {
        "[" + StudyObject("1.2.3", "A^B"), // cut short
        R"([{"0020000D":{"vr":"UI","Value":["1.2.3"]}},{"00201208":{"vr":"IS","Value":[1e999]}}])",
        std::string(200000, '[') + std::string(200000, ']'),
        "[{\"0020000D\":{\"vr\":\"UI\",\"Value\":[\"1.2.3\"]},\"00100010\":{\"vr\":\"PN\",\"Value\":[{"
        "\"Alphabetic\":\"\xc3\x28\"}]}}]",
        "<!DOCTYPE html><html><body>Login</body></html>",
        R"([{"0020000D":{"vr":true}}])",
    };
    for (const std::string& body : cases) {
        ScriptedHttpServer server([&](const ScriptedRequest&) { return ScriptedReply::Json(body); });
        // One row with a UID that no reply contains: clearing, replacing or adding to the vector
        // would each be noticed.
        std::vector<QueryEntry> rows(1);
        rows[0].studyInstanceUid = QStringLiteral("9.9");
        const RequestResult result = Query(ScriptedNode(server), StudyKeys(), rows);
        // Only the start of the body is printed, since the nested one is 400000 characters long.
        EXPECT_FALSE(result.Succeeded()) << body.substr(0, 40);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].studyInstanceUid, QStringLiteral("9.9"));
    }
}
