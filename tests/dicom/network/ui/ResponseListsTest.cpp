// The result lists: the results filter, sorting by value, the rows kept
// behind a filter, and the patient search's enabled state.
#include "dicom/network/ui/ResponseLists.h"
#include "dicom/network/PACS.h"
#include "tests/dicom/network/ScriptedHttpServer.h"
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks the study and series result lists through the Qt model they display: rows go in with
// AddRows, and cell texts are read back in the order shown. The fixture configures one classic
// node and builds three study rows carrying its id, because a study row whose node is not
// configured is dropped. The owner object counts the searches a list asks for and keeps the
// patient id it passes on. One row comes from a real query against a scripted HTTP server, so the
// reading of a DICOMweb reply and the list's display are checked together.
class RecordingOwner : public IResponseListOwner
{
public:
    void DoSearch() override { ++searches; }
    void DoDownload() override { ++downloads; }
    void SetPatientIdFilter(const QString& id) override { patientId = id; }
    void OpenNewWindow() override {}
    int searches = 0;
    int downloads = 0;
    QString patientId;
};

QueryEntry Study(const char* name, const char* modality, const char* date, const char* images, const QUuid& node)
{
    return QueryEntry(QStringLiteral("1.2.%1").arg(QString::fromLatin1(name)), QString::fromLatin1(name),
                      QStringLiteral("ID-") + QString::fromLatin1(name), QString(), QString(),
                      QString::fromLatin1(date), QStringLiteral("101500"), QString::fromLatin1(modality),
                      QString::fromLatin1(images), QStringLiteral("1"), node, QString(), QString(), QString(),
                      QString(), QString(), QueryEntry::LevelStudy);
}

class ResponseListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FreshNetworkSettings();
        // The node has to be configured before rows are added, and its description is what column
        // 13 shows.
        AddConfiguredNode(node);
        list.InitList(&owner);
        // The counts 12, 9 and 100 would come out as 100, 12, 9 if compared as text, and
        // lower-case "brown" would follow "Victor" if names were compared by character code.
        rows = {Study("Victor", "MR", "20230301", "12", node.id), Study("brown", "CT\\MR", "20240105", "9", node.id),
                Study("Adams", "US", "20231130", "100", node.id)};
    }

    // Reads through the view's model, so hidden rows are missing and the order is the sorted one.
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < list.model()->rowCount(); ++row)
            texts << list.model()->index(row, column).data().toString();
        return texts;
    }

    DicomServer node = ClassicNode(QStringLiteral("QR"), QStringLiteral("h"), 104, QStringLiteral("Archive"));
    RecordingOwner owner;
    CResponseStudyList list;
    std::vector<QueryEntry> rows;
};

} // namespace

TEST_F(ResponseListsTest, FilterMatchesRawTextsIgnoringCase)
{
    // "ct" finds brown by its modality CT\MR and Victor by the letters inside the name. The empty
    // filter passes all three rows, in name order ignoring case although they were added as
    // Victor, brown, Adams.
    const std::pair<const char*, QStringList> cases[] = {
        {"ct", {QStringLiteral("brown"), QStringLiteral("Victor")}},
        {"2024", {QStringLiteral("brown")}},
        {"nothing", {}},
        {"", {QStringLiteral("Adams"), QStringLiteral("brown"), QStringLiteral("Victor")}},
    };
    for (const auto& [filter, expected] : cases) {
        // Without this the rows of the previous case would add up. The filter is set before the
        // rows arrive, so AddRows itself has to apply it.
        list.DeleteAllRows();
        list.Model()->SetFilterText(QString::fromLatin1(filter));
        list.AddRows(rows);
        EXPECT_EQ(Column(0), expected) << filter;
        EXPECT_EQ(list.Model()->AllRows().size(), 3u) << filter;
    }
}

// The study row a DICOMweb node answers for a study whose date and time hold
// two values each.
QueryEntry DicomWebRowOfTwoValues()
{
    const std::string reply =
        R"([{"0020000D":{"vr":"UI","Value":["1.2.7"]},"00100010":{"vr":"PN","Value":[{"Alphabetic":"Web"}]},)"
        R"("00080020":{"vr":"DA","Value":["20240101","20240202"]},"00080030":{"vr":"TM","Value":["101500","111500"]},)"
        R"("00201208":{"vr":"IS","Value":[7]}}])";
    ScriptedHttpServer server([&](const ScriptedRequest&) { return ScriptedReply::Json(reply); });
    const DicomServer node = WebNodeAt(QString::fromStdString(server.BaseUrl()), QStringLiteral("Web"));
    // The list would drop this row if its node were not configured. The setting outlasts the
    // server, which ends with this function.
    AddConfiguredNode(node);
    DcmDataset keys;
    for (const DcmTagKey& tag : {DCM_StudyDate, DCM_StudyTime, DCM_PatientName, DCM_StudyInstanceUID})
        keys.insertEmptyElement(tag);
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    const std::atomic<bool> cancel{false};
    std::vector<QueryEntry> rows;
    EXPECT_TRUE(PACS::QueryServer(node, keys, cancel, rows).Succeeded());
    EXPECT_EQ(rows.size(), 1u);
    // A failed EXPECT does not stop the function, and front() on an empty vector is undefined,
    // hence the default entry.
    return rows.empty() ? QueryEntry() : rows.front();
}

TEST_F(ResponseListsTest, DatesAndImagesSortByValue)
{
    list.AddRows(rows);
    EXPECT_EQ(Column(13), QStringList(3, QStringLiteral("Archive")));
    list.SortBy(6, Qt::AscendingOrder);
    EXPECT_EQ(Column(0), (QStringList{QStringLiteral("Victor"), QStringLiteral("Adams"), QStringLiteral("brown")}));
    // A value shown as stored is no date, as an empty one is (the sort keeps
    // rows of one key in their order); a DICOMweb row shows and sorts by the
    // first of several values, as a classic row does.
    list.AddRows({Study("Dashed", "OT", "1997-04-24", "1", node.id), Study("Undated", "OT", "", "1", node.id),
                  DicomWebRowOfTwoValues(), Study("Twice", "OT", "20231201\\20240301", "1", node.id)});
    list.SortBy(6, Qt::AscendingOrder);
    // Dashed and Undated share the key of a missing date and keep the order they were added in.
    // Then come 20230301, 20231130, 20231201 (first value of Twice), 20240101 (first value of Web)
    // and 20240105.
    EXPECT_EQ(Column(0).join(QLatin1Char('|')).toStdString(), "Dashed|Undated|Victor|Adams|Twice|Web|brown");
    EXPECT_EQ(Column(6).join(QLatin1Char('|')).toStdString(),
              "1997-04-24||1-March-2023|30-November-2023|1-December-2023|1-January-2024|5-January-2024");
    EXPECT_EQ(list.model()->index(5, 7).data().toString(), QStringLiteral("10:15:00"));
    list.DeleteAllRows();
    list.AddRows(rows);
    list.SortBy(5, Qt::AscendingOrder);
    EXPECT_EQ(Column(5), (QStringList{QStringLiteral("9"), QStringLiteral("12"), QStringLiteral("100")}));
    list.SortBy(0, Qt::DescendingOrder);
    EXPECT_EQ(Column(0), (QStringList{QStringLiteral("Victor"), QStringLiteral("brown"), QStringLiteral("Adams")}));
}

TEST_F(ResponseListsTest, RowsOfAGoneNodeAreDropped)
{
    std::vector<QueryEntry> mixed = rows;
    // A fresh random id matches no configured node. The row must be gone from AllRows too, not
    // merely hidden.
    mixed.push_back(Study("Ghost", "CT", "20240101", "1", QUuid::createUuid()));
    list.AddRows(mixed);
    EXPECT_EQ(list.model()->rowCount(), 3);
    EXPECT_EQ(list.Model()->AllRows().size(), 3u);
}

TEST_F(ResponseListsTest, PatientSearchActsOnTheRowShownUnderTheSelection)
{
    list.AddRows(rows);
    // In the default name order row 0 would be Adams; the descending sort puts Victor there, so
    // the id passed to the owner tells which order the selection used.
    list.SortBy(0, Qt::DescendingOrder);
    list.SelectRows({0});
    list.SearchPatientStudies();
    EXPECT_EQ(owner.patientId, QStringLiteral("ID-Victor"));
    EXPECT_EQ(owner.searches, 1);
}

// Sorting on the series number must leave 10 before 9, while column 0 numbers the rows by
// position, not by any value they hold.
TEST(ResponseSeriesList, KeepsTheOrderGivenAndCountsFromOne)
{
    CResponseSeriesList list;
    list.InitList(nullptr);
    QueryEntry a, b;
    a.seriesNumberOrCount = QStringLiteral("10");
    b.seriesNumberOrCount = QStringLiteral("9");
    list.AddRows({a, b});
    list.SortBy(2, Qt::AscendingOrder);
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(list.model()->index(0, 2).data().toString(), QStringLiteral("10"));
    EXPECT_EQ(list.model()->index(1, 0).data().toString(), QStringLiteral("2"));
}
