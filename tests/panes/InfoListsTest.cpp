/*
 * Checks what the patient-information and favourite-tag lists show for an opened file. The tests
 * follow one order: open and show a file, initialize the list on the fixture's document, create
 * its columns, then call FillList and compare cell texts. FillList reads the settings and the
 * filter at that moment, so a test that changes a setting fills the list again before looking.
 */
#include "panes/FavoriteTagsListCtrl.h"
#include "panes/PatientListCtrl.h"

#include "tests/model/DicomTestFiles.h"
#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"

#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTemporaryDir>

namespace {

using InfoLists = PaneTest;

// Collects one column from top to bottom, so that a single comparison covers both the texts and
// the order of the rows. The cast is needed because the model is reached here through a non-const
// list, and nothing is changed through it.
std::vector<QString> Column(const CDicomTagsListCtrl& list, int column)
{
    std::vector<QString> texts;
    auto& model = const_cast<CDicomTagsListCtrl&>(list).Model();
    for (int row = 0; row < model.rowCount(); ++row)
        texts.push_back(model.CellText(row, column));
    return texts;
}

} // namespace

// With an empty filter the list has 17 rows, among them row 7, whose label is empty. Filtering by
// "Date" leaves the three rows with that word in their label, in their usual order.
TEST_F(InfoLists, PatientInformationRowsAndFilter)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    CPatientListCtrl list;
    list.Initialize(nullptr, &document, 0);
    list.InitColumns();
    list.FillList(QString());
    ASSERT_EQ(list.Model().rowCount(), 17);
    EXPECT_EQ(list.Model().CellText(0, 0), QStringLiteral("Patient Name"));
    EXPECT_EQ(list.Model().CellText(0, 1), QStringLiteral("CompressedSamples CT1"));
    EXPECT_EQ(list.Model().CellText(7, 0), QString());
    list.FillList(QStringLiteral("Date"));
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{QStringLiteral("Patient Birth Date"), QStringLiteral("Study Date"),
                                                     QStringLiteral("Series Date")}));
}

// The editor starts from the stored DICOM date and time, and a hidden
// patient field stays hidden there, the birth date included.
TEST_F(InfoLists, EditTextOfPatientFields)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        ds.putAndInsertString(DCM_PatientBirthDate, "19700102");
        ds.putAndInsertString(DCM_StudyDate, "20240305");
        ds.putAndInsertString(DCM_StudyTime, "101112");
    }));
    Show(Open(path));
    CPatientListCtrl list;
    list.Initialize(nullptr, &document, 0);
    list.InitColumns();
    settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    ASSERT_NE(overlay, nullptr);
    struct Case {
        bool shown;
        const char* label;
        QString editText;
    };
    const Case cases[] = {
        {true, "Patient Birth Date", QStringLiteral("19700102")}, {true, "Study Date", QStringLiteral("20240305")},
        {true, "Study Time", QStringLiteral("101112")},           {true, "Patient Name", QStringLiteral("DOE^JANE")},
        {false, "Patient Birth Date", QStringLiteral("hidden")},  {false, "Patient Name", QStringLiteral("hidden")},
        {false, "Study Date", QStringLiteral("20240305")},
    };
    // The setting is changed before FillList, and the row is looked up by label again after it.
    // With patient data hidden, the name and birth date give "hidden", but the study date still
    // gives 20240305.
    for (const Case& c : cases) {
        overlay->showPatientData = c.shown;
        list.FillList(QString());
        const std::vector<QString> labels = Column(list, 0);
        const int row = int(std::find(labels.begin(), labels.end(), QString::fromLatin1(c.label)) - labels.begin());
        EXPECT_EQ(list.EditText(row), c.editText) << c.label << " shown " << c.shown;
    }
    // The settings object outlives this test, so the flag is put back for the tests that follow.
    overlay->showPatientData = true;
}

TEST_F(InfoLists, FavoritesListEveryOccurrenceLaterFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "DOE^JANE");
        for (const char* uid : {"1.2.1", "1.2.2"}) {
            DcmItem* item = nullptr;
            // Item number -2 makes DCMTK append a new item, so the two passes give a sequence of
            // two items, each with its own UID.
            ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid);
        }
    }));
    Show(Open(path));
    auto* favorites = settings::GetSettingsManager().GetFavoriteTags();
    // The first tag occurs twice in the file, inside sequence items, and the last one not at all.
    // The expected rows show both effects: two indented rows for (0008,1155), the later item's
    // 1.2.2 first, and a row with an empty value for (0018,0050).
    favorites->tags = {{0x0008, 0x1155}, {0x0010, 0x0010}, {0x0018, 0x0050}};
    CFavoriteTagsListCtrl list;
    list.Initialize(nullptr, &document, ColumnValue);
    list.InitColumns();
    list.FillList(QString());
    EXPECT_EQ(Column(list, 0),
              (std::vector<QString>{QStringLiteral("      (0008,1155)"), QStringLiteral("      (0008,1155)"),
                                    QStringLiteral("(0010,0010)"), QStringLiteral("(0018,0050)")}));
    EXPECT_EQ(Column(list, 2), (std::vector<QString>{QStringLiteral("1.2.2"), QStringLiteral("1.2.1"),
                                                     QStringLiteral("DOE JANE"), QString()}));

    // Row 3 is (0018,0050). The command removes it from the settings, and the list drops from four
    // rows to three without another FillList.
    list.selectionModel()->select(list.model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.OnCmdMsg(ID_TAGS_REMOVE_FROM_FAVORITE);
    EXPECT_FALSE(favorites->Contains(0x0018, 0x0050));
    EXPECT_EQ(list.Model().rowCount(), 3);
}
