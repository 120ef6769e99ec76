// "Open multiple series" driven by its control ids, and F8 through a real
// window's router: every series of the document, opened or received, a
// search over the six texts, sorting by text, by count and by moment, and a
// result that never answers a series the tree no longer holds.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/commands/ViewerDialogCommands.h"
#include "app/frame/MainFrame.h"
#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/OpenMultipleSeriesDlg.h"
#include "foundation/ui/BaseListCtrl.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Puts the wanted modality into a file that WriteCtFile has already written, by loading it,
// replacing the one element and saving it under the same name. The chain stops at the first
// failure, so a file that could not be loaded is not written back.
bool SetModality(const QString& path, const char* modality)
{
    DcmFileFormat file;
    const std::string name = path.toStdString();
    return file.loadFile(name.c_str()).good() && file.getDataset()->putAndInsertString(DCM_Modality, modality).good() &&
           file.saveFile(name.c_str()).good();
}

// One series to be written. The name becomes both the file name prefix and the last part of the
// study UID, so two specs with the same name would overwrite each other's files and merge into one
// study.
struct SeriesSpec {
    const char* name;
    int number;
    int images;
    const char* description;
    const char* modality;
    const char* patient;
};

// Opened: number 9 with 9 images, number 10 with 10, number 3 an MR
// "Sagittal tract"; received: an MR localizer of another patient.
constexpr SeriesSpec kOpened[] = {{"a", 9, 9, "AXIAL", "CT", "DOE^JOHN"},
                                  {"b", 10, 10, "CORONAL", "CT", "DOE^JOHN"},
                                  {"c", 3, 1, "Sagittal tract", "MR", "DOE^JOHN"}};
// Number 4 falls between the opened ones in a text sort (10, 3, 4, 9), so a received row is mixed
// in among opened rows. None of its texts contains "ct", which the search test relies on.
constexpr SeriesSpec kReceived{"r", 4, 1, "LOCALIZER", "MR", "ROE^JANE"};

// Writes images 1 to spec.images and stops at the first failure, leaving the files before it on
// disk. Paths are appended, not replaced, and just for files that were written completely.
bool WriteSeries(const QString& folder, const SeriesSpec& spec, QStringList* paths = nullptr)
{
    for (int i = 1; i <= spec.images; ++i) {
        CtFileFields image;
        image.patientId = spec.patient;
        image.patientName = spec.patient;
        // Each spec gets a study of its own with a single series in it, so the three opened specs
        // share one patient but not a study.
        image.studyUid = std::string("1.2.826.0.1.3680043.2.1143.7.") + spec.name;
        image.seriesUid = image.studyUid + ".1";
        image.seriesDescription = spec.description;
        image.seriesNumber = spec.number;
        image.instanceNumber = i;
        // Folder and file name are simply joined, so the folder must end with a slash. Spec "a"
        // with image 9 gives "a9.dcm".
        const QString path = folder + QStringLiteral("%1%2.dcm").arg(QLatin1String(spec.name)).arg(i);
        if (!WriteCtFile(path, image) || !SetModality(path, spec.modality))
            return false;
        if (paths)
            paths->append(path);
    }
    return true;
}

// The opened files are written once for the suite and shared; settings, received files and the
// window are made anew for each test. The application is a member, so it is still alive in
// TearDown and ends after the received files are removed.
class OpenMultipleSeries : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("multipleseries"));
        for (const SeriesSpec& spec : kOpened)
            ASSERT_TRUE(WriteSeries(folder, spec));
    }
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        // Received files lie in the storage folder, as the provider writes
        // them; written for each test (a program ending may delete received
        // files) and taken away after it.
        receivedFolder = settings::DicomServers::GetDefaultStorageFolder() + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(receivedFolder));
        // The list is static and outlives a test, and WriteSeries appends to it, so names from the
        // previous test would pile up without this.
        receivedFiles.clear();
        ASSERT_TRUE(WriteSeries(receivedFolder, kReceived, &receivedFiles));
        frame = scoped.app.OnFileNewWindow();
        ASSERT_TRUE(frame);
        frame->show();
        // 20 is 9 + 10 + 1, the images of the three opened series.
        ASSERT_TRUE(LoadTestFolder(*Doc(), folder, 20));
        Doc()->RefreshReceivedContainer(receivedFiles, QString(), false);
        // Received files are read in the background. Waiting for both the stopped loader and the
        // one entry at the top of the tree keeps a test from building its dialog while the fourth
        // series is still missing.
        ASSERT_TRUE(DrainUntil([this] {
            const auto& received = Doc()->GetReceivedContainer();
            return !Doc()->IsReceivedLoaderRunning() && received && received->GetChildCount() == 1;
        }));
    }

    CQuorvantisDoc* Doc() const { return frame->GetDocument(); }
    // Joins one column's texts from top to bottom. On column 0 this gives the series numbers,
    // which differ, so one string shows the whole row order.
    static QString Column(const COpenMultipleSeriesDlg& dialog, int column)
    {
        QStringList texts;
        for (int row = 0; row < dialog.Model().rowCount(); ++row)
            texts << dialog.Model().RowAt(row).texts.value(column);
        return texts.join(QLatin1Char(','));
    }
    // Replaces the selection. The Rows flag widens the index in column 0 to its full row, as a
    // click on the row would.
    static void SelectRows(COpenMultipleSeriesDlg& dialog, std::initializer_list<int> rows)
    {
        QItemSelectionModel* selection = dialog.List()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(dialog.Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Sends the header's own click signal, so the list decides the direction itself, including the
    // turn to descending on a second click. SortBy sets a direction outright.
    static void Sort(COpenMultipleSeriesDlg& dialog, int column)
    {
        Q_EMIT dialog.List()->header()->sectionClicked(column);
    }

    void TearDown() override
    {
        for (const QString& path : receivedFiles)
            QFile::remove(path);
    }

    static inline QString folder, receivedFolder;
    static inline QStringList receivedFiles;
    ScopedApp scoped;
    CMainFrame* frame = nullptr;
};

} // namespace

TEST_F(OpenMultipleSeries, ListsOpenedAndReceivedSeriesSearchesAndSortsByEachColumnsKind)
{
    COpenMultipleSeriesDlg dialog(Doc());
    dialog.Create();
    ASSERT_TRUE(dialog.List());
    EXPECT_EQ(dialog.Model().rowCount(), 4) << "three opened, one received";
    EXPECT_EQ(dialog.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Number             "));
    EXPECT_FALSE(dialog.GetDlgItem(IDC_SERIES_STOP_SEARCH)->isEnabled());

    // Each expected string also fixes the order of equal rows. By image count 3 and 4 tie with one
    // image each and stay in that order, giving 3, 4, 9, 10.
    struct Case {
        int column;
        const char* numbers; // column 0 after one click (ascending)
    } cases[] = {
        {0, "10,3,4,9"}, // text: 10 before 9
        {3, "3,4,9,10"}, // value: 9 images before 10 (3 and 4 have one each)
        {2, "9,10,3,4"}, // CT before MR, stable within
        {5, "9,10,3,4"}, // DOE before ROE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        dialog.List()->SortBy(-1, Qt::AscendingOrder); // forget the last column: the click sorts ascending
        Sort(dialog, c.column);
        EXPECT_EQ(Column(dialog, 0), QString::fromLatin1(c.numbers));
    }
    // Descending does not mean the ascending list read backwards: 4 (ROE) moves to the front,
    // while the equal DOE rows keep their order 9, 10, 3.
    Sort(dialog, 5); // again: descending
    EXPECT_EQ(Column(dialog, 0), QStringLiteral("4,9,10,3"));

    // "ct": the CT modality and "Sagittal tract", not the MR localizer.
    QTest::keyClicks(dialog.GetDlgItem(IDC_SERIES_SEARCH), QStringLiteral("ct"));
    QStringList kept = Column(dialog, 0).split(QLatin1Char(','));
    // The row order left by the last sort is not the point here, so the numbers are put into text
    // order, where "10" comes before "3".
    kept.sort();
    EXPECT_EQ(kept.join(QLatin1Char(',')), QStringLiteral("10,3,9"));
    EXPECT_TRUE(dialog.GetDlgItem(IDC_SERIES_STOP_SEARCH)->isEnabled());
    dialog.Item<QAbstractButton>(IDC_SERIES_STOP_SEARCH)->click();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERIES_SEARCH), QString());
    EXPECT_EQ(dialog.Model().rowCount(), 4);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_SERIES_STOP_SEARCH)->isEnabled());
    dialog.EndDialog(IDCANCEL);
}

TEST_F(OpenMultipleSeries, TheMomentColumnComparesDateThenTimeAndCancelAnswersNothing)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"2-March-2020 9:00:00", "10-February-2020 23:00:00", 1}, // by month, not text
        {"2-March-2020 9:00:00", "2-March-2020 10:00:00", -1},    // by hour, not text
        {"2-March-2020 9:00:00", "2-March-2020 9:00:00", 0},
        {" ", "1-January-1999 0:00:00", -1}, // no date first
    };
    // CompareCells promises a sign, not a size, so the result is reduced first: 7 would become 1 -
    // 0 = 1 and -3 would become 0 - 1 = -1.
    for (const Case& c : cases) {
        const int result = CSeriesListModel::CompareCells(4, QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
    }
    COpenMultipleSeriesDlg dialog(Doc());
    dialog.Create();
    // With two rows selected, an empty answer can come from Cancel alone and not from a lack of
    // choice.
    SelectRows(dialog, {0, 1});
    dialog.Item<QAbstractButton>(IDCANCEL)->click();
    EXPECT_TRUE(dialog.TakeResult().empty());
}

TEST_F(OpenMultipleSeries, OkAnswersOnlySeriesTheTreeStillHolds)
{
    COpenMultipleSeriesDlg dialog(Doc());
    dialog.Create();
    dialog.List()->SortBy(0, Qt::AscendingOrder); // 10, 3, 4 (received), 9
    // Row 2 is the received series 4 and row 0 the opened series 10, one from each tree, so the
    // reload below takes away exactly one of them.
    SelectRows(dialog, {2, 0});
    dialog.Item<QAbstractButton>(IDOK)->click();
    // A reload replaces the opened tree before the command reads the answer.
    Doc()->ResetMainContainer();
    ASSERT_TRUE(DrainUntil([this] { return !Doc()->IsMainLoaderRunning(); }));
    const auto result = dialog.TakeResult();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]->seriesNumber, 4) << "the received series is still there";
}

TEST_F(OpenMultipleSeries, F8ShowsTheChosenRowsInTheGridInListOrder)
{
    frame->GetRouter()->UpdateActions();
    CommandState state = frame->GetRouter()->Query(ID_OPEN_MULTIPLE_SERIES);
    EXPECT_TRUE(state.handled);
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(frame->GetRouter()->HasAction(ID_OPEN_MULTIPLE_SERIES));

    // A failed ASSERT inside the lambda leaves just the lambda, so this flag tells the test itself
    // that the right dialog came up.
    bool seen = false;
    WhenModal([&seen](QDialog* shown) {
        auto* dialog = dynamic_cast<COpenMultipleSeriesDlg*>(shown);
        ASSERT_TRUE(dialog);
        seen = true;
        dialog->List()->SortBy(0, Qt::AscendingOrder); // 10, 3, 4, 9
        // Selected in the order 2, 0 on purpose: the grid must still show 10 before 4, following
        // the list and not the order of selection.
        SelectRows(*dialog, {2, 0});                   // rows 3 and 1
        dialog->Item<QAbstractButton>(IDOK)->click();
    });
    frame->activateWindow();
    // Qt runs a key shortcut in the active window, so F8 has to wait until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QTest::keyClick(frame->GetActiveViewWidget(), Qt::Key_F8);
    ASSERT_TRUE(seen);
    const std::vector<IDocumentView*> cells = static_cast<IFrameServices*>(frame)->GetImageViews();
    ASSERT_GE(cells.size(), 2u);
    // Goes from the object a cell shows up to its series. An empty cell gives -1, which equals
    // none of the test's series numbers.
    auto numberIn = [](IDocumentView* cell) {
        CDicomSeries* series = cell ? GetParentSeries(cell->GetShownObject()) : nullptr;
        return series ? series->seriesNumber : -1;
    };
    EXPECT_EQ(numberIn(cells[0]), 10);
    EXPECT_EQ(numberIn(cells[1]), 4);

    // Nothing opened or received: off.
    CQuorvantisDoc empty;
    EXPECT_FALSE(CViewerDialogCommands::CanOpenMultipleSeries(&empty));
}
