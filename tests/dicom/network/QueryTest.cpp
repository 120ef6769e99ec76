/*
 * Checks how PACS::QueryServer turns C-FIND answers into sorted, merged rows, against two real
 * peers and against a scripted one. The fixture starts dcmqrscp and Orthanc and stores the same
 * five files on both; expected values are read straight from those files or decoded by pydicom.
 * The QueryAnswers tests give FindTestScp the exact responses and final status instead, which lets
 * them produce duplicates, missing identifiers, failures and slow answers. The own AE title is
 * published before a query goes out, in SetUp, in QueryTestScp or in the test itself.
 */
#include "FindTestScp.h"
#include "NetworkTestSupport.h"

#include "dicom/network/DicomQueryStandard.h"
#include "dicom/network/PACS.h"
#include "dicom/network/QueryKeys.h"
#include "foundation/StringUtils.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QDateTime>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Returns the stored bytes one to one as Latin-1 without looking at the file's character set, so
// it suits UIDs, dates and other ASCII values but not the names of the character-set samples. A
// missing attribute gives empty text.
QString FileText(const QString& path, const DcmTagKey& tag)
{
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.toStdString().c_str()).good()) << path.toStdString();
    OFString value;
    file.getDataset()->findAndGetOFStringArray(tag, value);
    return QString::fromLatin1(value.c_str());
}

// The patient name's stored value as pydicom decodes it, "^" shown as a blank.
QString PydicomPatientName(const QString& path)
{
    // The raw bytes are decoded by pydicom, so the expected name does not come from the toolkit
    // under test. 0x5e and 0x3d are "^" and "=", the delimiters of a person name. Writing UTF-8 to
    // the byte buffer keeps the console encoding of the platform out of the result.
    const QByteArray out = RunReferencePython(
        QStringLiteral("import sys, pydicom\n"
                       "from pydicom.charset import decode_bytes, convert_encodings\n"
                       "ds = pydicom.dcmread(sys.argv[1])\n"
                       "raw = ds['PatientName'].value.original_string\n"
                       "text = decode_bytes(raw, convert_encodings(ds.SpecificCharacterSet), {0x5e, 0x3d})\n"
                       "sys.stdout.buffer.write(text.replace('^', ' ').encode('utf-8'))\n"),
        {path});
    return QString::fromUtf8(out);
}

// The pointer leads into the caller's vector and holds only while that vector lives unchanged;
// null means that no row has this study.
const QueryEntry* FindStudy(const std::vector<QueryEntry>& rows, const QString& studyUid)
{
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const QueryEntry& r) { return r.studyInstanceUid == studyUid; });
    return it == rows.end() ? nullptr : &*it;
}

// Both peers loaded with CT_small, MR_small and the three character-set samples.
class QueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PublishOwnAeTitle();
        files = {CtSmall(), MrSmall(), CharsetFile(QStringLiteral("chrGerm")), CharsetFile(QStringLiteral("chrGreek")),
                 CharsetFile(QStringLiteral("chrX1"))};
        // Registered before Start, together with the title the queries call with. C-FIND answers
        // return on the calling association, so the queries need no listener on the port given
        // here.
        orthanc.AddModality(QStringLiteral("qv"), kOwnAeTitle, 4006);
        QString why;
        // The peers start in turn and the second is not tried when the first fails, so the text in
        // why belongs to the peer that did not start.
        if (!qrscp.Start(&why) || !orthanc.Start(&why))
            QV_PEER_UNAVAILABLE(why);
        // A fatal failure in SetUp keeps the test body from running, so no test queries a
        // half-filled peer.
        ASSERT_TRUE(qrscp.Store(files));
        ASSERT_TRUE(orthanc.Store(files));
        // The order and the descriptions matter: tests take dcmqrscp as nodes[0] and Orthanc as
        // nodes[1], and one recognises Orthanc by its description.
        nodes = {ClassicNode(qrscp.AeTitle(), qrscp.Port(), QStringLiteral("dcmqrscp")),
                 ClassicNode(orthanc.AeTitle(), orthanc.Port(), QStringLiteral("Orthanc"))};
    }

    // Queries into a fresh list with a cancel flag that stays false. Without a result pointer a
    // failed query fails the test here; with one, the caller has to judge the outcome itself.
    std::vector<QueryEntry> Run(const DicomServer& node, const DcmDataset& keys, RequestResult* result = nullptr)
    {
        std::vector<QueryEntry> rows;
        const std::atomic<bool> cancel{false};
        const RequestResult r = PACS::QueryServer(node, keys, cancel, rows);
        if (result)
            *result = r;
        else
            EXPECT_TRUE(r.Succeeded()) << node.description.toStdString() << ": " << r.condition.text();
        return rows;
    }

    QStringList files;
    QrScpPeer qrscp;
    OrthancPeer orthanc;
    std::vector<DicomServer> nodes;
};

} // namespace

TEST_F(QueryTest, StudyAndSeriesRowsCarryTheirFields)
{
    const QString ct = CtSmall();
    const QString studyUid = FileText(ct, DCM_StudyInstanceUID);
    for (const DicomServer& node : nodes) {
        SCOPED_TRACE(node.description.toStdString());
        // dcmqrscp answers from its index, which holds neither the institution nor counts and modalities it
        // would have to work out; Orthanc computes them.
        const bool computes = node.description == QStringLiteral("Orthanc");
        // With no patient name given the keys match every study, and each of the five files is a
        // study of its own.
        const std::vector<QueryEntry> studies = Run(node, StudyKeys());
        EXPECT_EQ(studies.size(), 5u);
        const QueryEntry* study = FindStudy(studies, studyUid);
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(study->level, QueryEntry::LevelStudy);
        EXPECT_EQ(study->serverId, node.id);
        EXPECT_TRUE(study->seriesInstanceUid.isEmpty());
        // The file separates the name parts with "^", which the row shows as a blank.
        EXPECT_EQ(study->patientName, QStringLiteral("CompressedSamples CT1"));
        EXPECT_EQ(study->patientId, FileText(ct, DCM_PatientID));
        EXPECT_EQ(study->date, FileText(ct, DCM_StudyDate));
        EXPECT_EQ(study->time, FileText(ct, DCM_StudyTime));
        EXPECT_EQ(study->accessionNumber, FileText(ct, DCM_AccessionNumber));
        EXPECT_EQ(study->institutionName, computes ? FileText(ct, DCM_InstitutionName) : QString());
        // The corpus holds a single file of this study, so both the instance count and the series
        // count are 1 where the peer works them out.
        EXPECT_EQ(study->numberOfInstances, computes ? QStringLiteral("1") : QString());
        EXPECT_EQ(study->seriesNumberOrCount, computes ? QStringLiteral("1") : QString());
        EXPECT_EQ(study->modality, computes ? QStringLiteral("CT") : QString());

        const std::vector<QueryEntry> series = Run(node, SeriesKeys(studyUid));
        ASSERT_EQ(series.size(), 1u);
        const QueryEntry& s = series[0];
        EXPECT_EQ(s.level, QueryEntry::LevelSeries);
        EXPECT_EQ(s.studyInstanceUid, studyUid);
        EXPECT_EQ(s.seriesInstanceUid, FileText(ct, DCM_SeriesInstanceUID));
        EXPECT_EQ(s.patientName, QStringLiteral("CompressedSamples CT1"));
        EXPECT_EQ(s.modality, QStringLiteral("CT"));
        // The field has two meanings: at study level it held the number of series, while here it
        // is the Series Number of this one.
        EXPECT_EQ(s.seriesNumberOrCount, FileText(ct, DCM_SeriesNumber));
        // These attributes belong to the study level; a series row leaves them empty even though
        // its study has them.
        EXPECT_TRUE(s.patientBirthDate.isEmpty() && s.accessionNumber.isEmpty() && s.institutionName.isEmpty());
    }
}

TEST_F(QueryTest, ImageAndPatientLevels)
{
    const QString ct = CtSmall();
    const QString studyUid = FileText(ct, DCM_StudyInstanceUID);
    for (const DicomServer& node : nodes) {
        SCOPED_TRACE(node.description.toStdString());
        // Any level but SERIES gives study rows from the responses that carry a Study Instance UID.
        DcmDataset imageKeys = SeriesKeys(studyUid);
        // This replaces the SERIES level already in the keys. The study and series UIDs then
        // narrow the query to one image, and the empty SOP Instance UID only asks for its value.
        imageKeys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        imageKeys.putAndInsertString(DCM_SeriesInstanceUID, ToUtf8(FileText(ct, DCM_SeriesInstanceUID)).c_str());
        imageKeys.insertEmptyElement(DCM_SOPInstanceUID);
        const std::vector<QueryEntry> images = Run(node, imageKeys);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].level, QueryEntry::LevelStudy);
        EXPECT_EQ(images[0].studyInstanceUid, studyUid);
        EXPECT_TRUE(images[0].seriesInstanceUid.isEmpty());
    }

    DcmDataset patientKeys;
    patientKeys.putAndInsertString(DCM_QueryRetrieveLevel, "PATIENT");
    for (const DcmTagKey& tag : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_StudyInstanceUID})
        patientKeys.insertEmptyElement(tag);
    // The result is passed in so that Run does not judge the query: here success with an empty
    // list is the expected outcome.
    RequestResult result;
    EXPECT_TRUE(Run(nodes[1], patientKeys, &result).empty()) << "Orthanc's patient answers name no study";
    EXPECT_TRUE(result.Succeeded()) << "Orthanc: " << result.condition.text();

    // The default-built row is a marker. The query goes out directly and not through Run, which
    // would start from an empty list and could not show that the failure left earlier rows alone.
    std::vector<QueryEntry> rows{QueryEntry()};
    const std::atomic<bool> cancel{false};
    result = PACS::QueryServer(nodes[0], patientKeys, cancel, rows);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_STREQ(result.condition.text(), "Failed: UnableToProcess");
    EXPECT_EQ(result.message, QStringLiteral("Failed: UnableToProcess"));
    EXPECT_EQ(rows.size(), 1u) << "a failed query leaves the list as it was";
}

TEST_F(QueryTest, BothPeersMergeIntoOneListInKeyOrder)
{
    std::vector<QueryEntry> rows;
    const std::atomic<bool> cancel{false};
    for (const DicomServer& node : nodes)
        ASSERT_TRUE(PACS::QueryServer(node, StudyKeys(), cancel, rows).Succeeded());
    // Five studies from each of two nodes make ten rows; each row carries the id of its node.
    ASSERT_EQ(rows.size(), 10u) << "the same studies from two nodes stay apart";
    // Strictly less between neighbours proves both the order and that no two rows count as equal.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i - 1] < rows[i]);
    // Querying one node again adds nothing.
    ASSERT_TRUE(PACS::QueryServer(nodes[0], StudyKeys(), cancel, rows).Succeeded());
    EXPECT_EQ(rows.size(), 10u);
}

TEST_F(QueryTest, EachAnswerIsDecodedWithItsOwnCharacterSet)
{
    const QString germ = CharsetFile(QStringLiteral("chrGerm"));
    const QString x1 = CharsetFile(QStringLiteral("chrX1"));
    // Ties the reference decoder to known text first; otherwise a Python run that printed nothing
    // could agree with an empty name further down. The trailing "=" stays because the third group
    // of that name is empty.
    EXPECT_EQ(PydicomPatientName(germ), QStringLiteral("Äneas Rüdiger"));
    EXPECT_EQ(PydicomPatientName(x1), QStringLiteral("Wang XiaoDong=王 小東="));

    for (const DicomServer& node : nodes) {
        SCOPED_TRACE(node.description.toStdString());
        // One answer mixing ISO_IR 100, 126 and 192 (dcmqrscp answers in each file's own set).
        const std::vector<QueryEntry> rows = Run(node, StudyKeys());
        for (const QString& name : {QStringLiteral("chrGerm"), QStringLiteral("chrGreek"), QStringLiteral("chrX1")}) {
            const QString file = CharsetFile(name);
            const QueryEntry* row = FindStudy(rows, FileText(file, DCM_StudyInstanceUID));
            ASSERT_NE(row, nullptr) << name.toStdString();
            // The same query returns all three samples, so a character set taken from one answer
            // and kept for the next would garble a name here.
            EXPECT_EQ(row->patientName, PydicomPatientName(file)) << name.toStdString();
        }

        // A key beyond ASCII is sent as UTF-8 and declared so; it finds exactly that patient.
        const std::vector<QueryEntry> found = Run(node, StudyKeys(QStringLiteral("Äneas*")));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].patientName, QStringLiteral("Äneas Rüdiger"));
    }
}

TEST(QueryKeys, AKeyBeyondAsciiReachesAPeerWhoseDefaultIsLatin1)
{
    // Orthanc reads an undeclared identifier in its default encoding; with Latin-1 the UTF-8 bytes of
    // "Äneas*" would match nobody.
    PublishOwnAeTitle();
    OrthancPeer orthanc;
    orthanc.AddModality(QStringLiteral("qv"), kOwnAeTitle, 4006);
    // Set before Start, as the peer has to come up with this encoding. The shared fixture uses the
    // peer without it, hence the separate test with a peer of its own.
    orthanc.SetExtraConfiguration({{"DefaultEncoding", "Latin1"}});
    QString why;
    if (!orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    // CT_small is stored as well so that a key matching every patient would give two rows and fail
    // the count below.
    ASSERT_TRUE(orthanc.Store({CharsetFile(QStringLiteral("chrGerm")), CtSmall()}));
    std::vector<QueryEntry> rows;
    const std::atomic<bool> cancel{false};
    const RequestResult r = PACS::QueryServer(ClassicNode(orthanc.AeTitle(), orthanc.Port()),
                                              StudyKeys(QStringLiteral("Äneas*")), cancel, rows);
    ASSERT_TRUE(r.Succeeded()) << r.condition.text();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].patientName, QStringLiteral("Äneas Rüdiger"));
}

TEST(QueryKeys, OnlyKeysBeyondAsciiAreDeclaredUtf8)
{
    // The last case holds the rule that a character set already present is kept, even when the
    // value goes beyond ASCII. Plain ASCII keys gain no declaration.
    const struct {
        QString name;
        const char* charset; // already in the keys
        const char* expected;
    } cases[] = {
        {QStringLiteral("Doe*"), nullptr, ""},
        {QStringLiteral("Äneas*"), nullptr, "ISO_IR 192"},
        {QStringLiteral("王*"), nullptr, "ISO_IR 192"},
        {QStringLiteral("Äneas*"), "ISO_IR 100", "ISO_IR 100"},
    };
    for (const auto& c : cases) {
        DcmDataset keys = StudyKeys(c.name);
        if (c.charset)
            keys.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
        DeclareUtf8Keys(keys);
        // The string stays empty when the attribute is missing, so the expected "" covers a query
        // without a declaration.
        OFString charset;
        keys.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        EXPECT_STREQ(charset.c_str(), c.expected) << c.name.toStdString();
    }
}

namespace {

// Builds one scripted response. A null UID leaves the attribute out altogether instead of sending
// it empty, which is how the tests make answers that name no study or no series.
DcmDataset Answer(const char* level, const char* study, const char* series, const char* name = "DOE^JOHN")
{
    DcmDataset d;
    d.putAndInsertString(DCM_QueryRetrieveLevel, level);
    d.putAndInsertString(DCM_PatientName, name);
    if (study)
        d.putAndInsertString(DCM_StudyInstanceUID, study);
    if (series)
        d.putAndInsertString(DCM_SeriesInstanceUID, series);
    return d;
}

// Takes the list by value and returns it merged, so the caller's own rows stay untouched. The keys
// ask for the series of study 1.2, but the scripted answers need not agree with that.
std::vector<QueryEntry> QueryTestScp(FindTestScp& scp, RequestResult& result, const std::atomic<bool>& cancel,
                                     std::vector<QueryEntry> rows = {})
{
    PublishOwnAeTitle();
    result = PACS::QueryServer(ClassicNode(QStringLiteral("FINDSCP"), scp.Port()), SeriesKeys(QStringLiteral("1.2")),
                               cancel, rows);
    return rows;
}

} // namespace

TEST(QueryAnswers, RowsFromWhatTheResponsesHold)
{
    FindTestScp::Behaviour b;
    b.answers.push_back(Answer("SERIES", "1.2", "1.2.1"));
    b.answers.push_back(Answer("SERIES", "1.2", nullptr)); // no Series Instance UID: no row
    b.answers.push_back(Answer("SERIES", "1.2", "1.2.1")); // the same answer twice: one row
    b.answers.push_back(Answer("SERIES", "1.2", "1.2.2", "OTHER^NAME"));
    b.answers.push_back(Answer("STUDY", nullptr, nullptr)); // no Study Instance UID: no row
    FindTestScp scp(std::move(b));
    ASSERT_TRUE(scp.Start());
    RequestResult result;
    const std::atomic<bool> cancel{false};
    const std::vector<QueryEntry> rows = QueryTestScp(scp, result, cancel);
    EXPECT_TRUE(result.Succeeded()) << result.condition.text();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].seriesInstanceUid, QStringLiteral("1.2.1"));
    EXPECT_EQ(rows[0].patientName, QStringLiteral("DOE JOHN"));
    EXPECT_EQ(rows[1].seriesInstanceUid, QStringLiteral("1.2.2"));
    // The keys are plain ASCII, so the request reached the peer without a declared character set.
    EXPECT_EQ(scp.LastRequestCharset(), "");
}

TEST(QueryAnswers, EveryRowFieldComesFromItsAttribute)
{
    // One field can have two sources, one per level: description comes from Study Description in a
    // study row and from Series Description in a series row. The two flags tell at which level an
    // attribute is read.
    const struct {
        DcmTagKey tag;
        QString QueryEntry::*field;
        bool study, series; // read at that level
    } table[] = {
        {DCM_StudyInstanceUID, &QueryEntry::studyInstanceUid, true, true},
        {DCM_SeriesInstanceUID, &QueryEntry::seriesInstanceUid, false, true},
        {DCM_PatientName, &QueryEntry::patientName, true, true},
        {DCM_PatientID, &QueryEntry::patientId, true, true},
        {DCM_PatientBirthDate, &QueryEntry::patientBirthDate, true, false},
        {DCM_StudyDescription, &QueryEntry::description, true, false},
        {DCM_SeriesDescription, &QueryEntry::description, false, true},
        {DCM_ModalitiesInStudy, &QueryEntry::modality, true, false},
        {DCM_Modality, &QueryEntry::modality, false, true},
        {DCM_NumberOfStudyRelatedInstances, &QueryEntry::numberOfInstances, true, false},
        {DCM_NumberOfSeriesRelatedInstances, &QueryEntry::numberOfInstances, false, true},
        {DCM_StudyDate, &QueryEntry::date, true, false},
        {DCM_SeriesDate, &QueryEntry::date, false, true},
        {DCM_StudyTime, &QueryEntry::time, true, false},
        {DCM_SeriesTime, &QueryEntry::time, false, true},
        {DCM_AccessionNumber, &QueryEntry::accessionNumber, true, false},
        {DCM_ReferringPhysicianName, &QueryEntry::referringPhysicianName, true, false},
        {DCM_PerformingPhysicianName, &QueryEntry::performingPhysicianName, true, false},
        {DCM_NameOfPhysiciansReadingStudy, &QueryEntry::readingPhysicianName, true, false},
        {DCM_InstitutionName, &QueryEntry::institutionName, true, false},
        {DCM_NumberOfStudyRelatedSeries, &QueryEntry::seriesNumberOrCount, true, false},
        {DCM_SeriesNumber, &QueryEntry::seriesNumberOrCount, false, true},
    };
    // One answer per level holding every attribute of the table, each with a value of its own.
    auto answer = [&](const char* level) {
        DcmDataset d;
        d.putAndInsertString(DCM_QueryRetrieveLevel, level);
        // The value is the position in the table counted from 1, so Study Description carries "6"
        // and Series Description "7". A field filled from the wrong attribute shows the number of
        // that attribute.
        for (std::size_t i = 0; i < std::size(table); ++i)
            d.putAndInsertString(table[i].tag, QStringLiteral("%1").arg(i + 1).toLatin1().constData());
        return d;
    };
    FindTestScp::Behaviour b;
    b.answers.push_back(answer("STUDY"));
    b.answers.push_back(answer("SERIES"));
    FindTestScp scp(std::move(b));
    ASSERT_TRUE(scp.Start());
    RequestResult result;
    const std::atomic<bool> cancel{false};
    PublishOwnAeTitle();
    const DicomServer node = ClassicNode(QStringLiteral("FINDSCP"), scp.Port());
    std::vector<QueryEntry> rows;
    result = PACS::QueryServer(node, SeriesKeys(QStringLiteral("1")), cancel, rows);
    ASSERT_TRUE(result.Succeeded()) << result.condition.text();
    // The request asks for series, yet both answers give a row: each is read at the level it names
    // itself. Read at one level they would be equal and merge into one.
    ASSERT_EQ(rows.size(), 2u);
    for (const QueryEntry& row : rows) {
        const bool series = row.level == QueryEntry::LevelSeries;
        EXPECT_EQ(row.serverId, node.id);
        auto readHere = [&](const auto& entry) { return series ? entry.series : entry.study; };
        for (const auto& entry : table) {
            const QString& value = row.*entry.field;
            if (readHere(entry)) {
                // The pointer difference gives the entry's position, the same number that was put
                // into the answer. When an entry is not read at this level, its field has to be
                // empty only if no other entry fills it: in a study row Series Description is
                // skipped, as the field rightly holds "6", but the Series Instance UID must be
                // empty.
                EXPECT_EQ(value, QString::number(&entry - table + 1)) << entry.tag.toString().c_str();
            } else if (std::none_of(std::begin(table), std::end(table),
                                    [&](const auto& other) { return other.field == entry.field && readHere(other); })) {
                EXPECT_TRUE(value.isEmpty()) << entry.tag.toString().c_str() << " stays empty at this level";
            }
        }
    }
}

TEST(QueryAnswers, AFinalFailureStatusFailsTheQuery)
{
    const struct {
        Uint16 status;
        bool succeeds;
        const char* text;
    } cases[] = {
        {0x0000, true, "Normal"},
        {0xFE00, true, "Normal"}, // cancelled by the peer
        {0xA700, false, "Refused: OutOfResources"},
        {0xC001, false, "Failed: UnableToProcess"},
    };
    for (const auto& c : cases) {
        FindTestScp::Behaviour b;
        b.answers.push_back(Answer("SERIES", "1.2", "1.2.1"));
        b.finalStatus = c.status;
        FindTestScp scp(std::move(b));
        ASSERT_TRUE(scp.Start());
        RequestResult result;
        const std::atomic<bool> cancel{false};
        const std::vector<QueryEntry> rows = QueryTestScp(scp, result, cancel);
        EXPECT_EQ(result.Succeeded(), c.succeeds) << std::hex << c.status;
        EXPECT_STREQ(result.condition.text(), c.text);
        // The one answer arrives before the final status in each case, so an empty list after a
        // failure shows that rows received so far are dropped.
        EXPECT_EQ(rows.size(), c.succeeds ? 1u : 0u);
        // A cancel status from the peer counts as success and is reported as 0, not as 0xFE00;
        // failures keep their status.
        EXPECT_EQ(result.dimseStatus, c.succeeds ? 0 : c.status);
    }
}

TEST(QueryAnswers, CancelDuringALongAnswerKeepsTheRowsSoFarMerged)
{
    FindTestScp::Behaviour b;
    // The numbers run down from 1.2.100 to 1.2.1, so the order of arrival is not ready sorted and
    // the order check at the end means something.
    for (int i = 0; i < 100; ++i)
        b.answers.push_back(Answer("SERIES", "1.2", QStringLiteral("1.2.%1").arg(100 - i).toLatin1().constData()));
    b.delay = 50ms;
    FindTestScp scp(std::move(b));
    ASSERT_TRUE(scp.Start());

    // A row held before the query, from another study and a node with a random id, so that no
    // answer can be taken for its duplicate.
    QueryEntry earlier(QStringLiteral("1.1"), QStringLiteral("1.1.1"), QString(), QString(), QString(), QString(),
                       QString(), QString(), QString(), QString(), QUuid::createUuid(), QueryEntry::LevelSeries);
    std::atomic<bool> cancel{false};
    // The second answer holds the query until the canceller has cancelled, so the cancel always comes while
    // answers are still on their way.
    std::mutex mutex;
    std::condition_variable changed;
    int answers = 0;
    bool cancelled = false;
    // Called as responses come in; only the second call waits. Waiting releases the mutex, without
    // which the canceller could not take it. The limit of 60 seconds makes a broken handover end
    // the test instead of hanging it.
    CDicomQueryStandard::SetResponseFollower([&] {
        std::unique_lock lock(mutex);
        if (++answers != 2)
            return;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return cancelled; });
    });
    // Has to run before the query starts, because the query blocks this thread. The condition
    // checks the count itself, so a notification sent before this wait begins is not lost.
    std::thread canceller([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return answers >= 2; });
        // Set before cancelled and under the same mutex, so the held response goes on only once
        // the query can see the cancel.
        cancel = true;
        cancelled = true;
        changed.notify_all();
    });
    RequestResult result;
    const std::vector<QueryEntry> rows = QueryTestScp(scp, result, cancel, {earlier});
    canceller.join();
    // The follower refers to locals of this test and would outlive them, so it is taken out before
    // the test returns.
    CDicomQueryStandard::SetResponseFollower({});
    EXPECT_TRUE(result.Succeeded()) << result.condition.text();
    // Some answers arrived before the cancel, and the rest of the 100 (five seconds more) were not waited for.
    EXPECT_GE(rows.size(), 2u);
    EXPECT_LT(rows.size(), 1u + 100u);
    EXPECT_EQ(rows.front().studyInstanceUid, QStringLiteral("1.1")) << "the rows held before stay, merged";
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
}

TEST_F(QueryTest, DialogKeysFindAPatientNameBeyondAscii)
{
    StudyQueryFilters filters;
    filters.activePage = FilterPatientName;
    filters.pageText = QStringLiteral("Äneas");
    for (const DicomServer& configured : nodes) {
        SCOPED_TRACE(configured.description.toStdString());
        // A copy, so that the changed wildcard mode does not reach the fixture's node. The
        // trailing mode turns the typed name into "Äneas*".
        DicomServer node = configured;
        node.searchWildCards = DicomServer::WildCardsTrailing;
        // The filters keep their default date setting, which leaves the date keys empty, so the
        // current time has no influence on the match.
        const std::unique_ptr<DcmDataset> keys = BuildStudyQuery(filters, node, QDateTime::currentSecsSinceEpoch());
        const std::vector<QueryEntry> found = Run(node, *keys);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].patientName, QStringLiteral("Äneas Rüdiger"));
    }
}
