// The activity pane: the cells an entry produces, and the rows a pane shows
// from the monitor (newest first, present from the pane's creation).
#include "dicom/network/ui/NetworkActivityPane.h"

#include <QTreeView>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The baseline entry for the cell cases: a running download with series, patient, date and
// expected count filled in. It sets no byte count, file count, end time, ticks or error message,
// so a case that wants one of these sets it itself.
CNetworkMonitor::Entry Download()
{
    CNetworkMonitor::Entry e;
    e.kind = CNetworkMonitor::KindDownload;
    e.address = QStringLiteral("PACS(10.0.0.1:104)");
    e.startTime = QStringLiteral("10:15:00");
    e.date = QStringLiteral("20240105");
    e.transfer.studyInstanceUid = QStringLiteral("1.2.3");
    e.transfer.seriesInstanceUid = QStringLiteral("1.2.3.4");
    e.transfer.seriesNumber = 3;
    e.transfer.patientName = QStringLiteral("DOE^JOHN");
    e.transfer.date = QStringLiteral("20240105");
    e.transfer.time = QStringLiteral("101503");
    e.transfer.numberOfInstances = QStringLiteral("5");
    e.status = CNetworkMonitor::StatusRunning;
    return e;
}

// One row of the table: `change` edits a fresh baseline entry, `column` selects the cell, and
// `text` is the exact string expected there, blanks included. `what` is printed when the
// comparison fails.
struct CellCase {
    const char* what;
    std::function<void(CNetworkMonitor::Entry&)> change;
    int column;
    const char* text;
};

} // namespace

TEST(NetworkActivityPane, CellTexts)
{
    const CellCase cases[] = {
        {"patient with series and moment", [](auto&) {}, 4, "DOE^JOHN(series 3) (5-January-2024 10:15:03)"},
        {"name alone keeps one blank",
         [](auto& e) {
             // Clearing the series UID is enough to drop the series part, although seriesNumber is
             // still 3. The blank left after the name is the separator in front of the missing
             // moment.
             e.transfer.seriesInstanceUid.clear();
             e.transfer.date.clear();
             e.transfer.time.clear();
         },
         4, "DOE^JOHN "},
        {"a date alone is not shown",
         [](auto& e) {
             // Date and time stay at 20240105 and 101503 here, so an empty cell proves that the
             // moment needs a name or a series to stand beside.
             e.transfer.patientName.clear();
             e.transfer.seriesInstanceUid.clear();
         },
         4, ""},
        {"series number -1 shows no series part", [](auto& e) { e.transfer.seriesNumber = -1; }, 4,
         "DOE^JOHN (5-January-2024 10:15:03)"},
        {"operation by kind", [](auto&) {}, 0, "Downloading images"},
        {"refused kind", [](auto& e) { e.kind = CNetworkMonitor::KindRefused; }, 0, "Association refused"},
        {"1.5 MiB", [](auto& e) { e.byteCount = 1572864; }, 6, "1.50 MB"},
        {"1.5 MiB over 3 s",
         [](auto& e) {
             // 1572864 bytes are 1.5 x 1024 x 1024. The ticks differ by 30000000, which makes 3 s
             // at 100 ns a tick, so the speed is 1.5 / 3 = 0.50. The nonzero start shows that the
             // difference counts, not lastTicks itself.
             e.byteCount = 1572864;
             e.startTicks = 1000;
             e.lastTicks = 1000 + 30000000;
         },
         7, "0.50 MB/s"},
        {"under 51 ms no speed",
         [](auto& e) {
             // 509999 ticks are 50.9999 ms, one tick short of 51 ms. The byte count is the same as
             // above, so the short duration alone blanks the cell.
             e.byteCount = 1572864;
             e.startTicks = 0;
             e.lastTicks = 509999;
         },
         7, ""},
        {"no bytes no size", [](auto&) {}, 6, ""},
        {"files against the expected count", [](auto& e) { e.fileCount = 5; }, 3, "5/5"},
        {"no expected count no files", [](auto& e) { e.transfer.numberOfInstances.clear(); }, 3, ""},
        {"partial retrieve from a peer that sends no counts: the files that arrived",
         [](auto& e) {
             // Without an expected count there is no "/5" to show, but the five files that arrived
             // still appear. The case before this one has no files either and gives an empty cell.
             e.transfer.numberOfInstances.clear();
             e.fileCount = 5;
             e.status = CNetworkMonitor::StatusFinished;
             e.errorMessage = QStringLiteral("C-MOVE: 7 sub-operations failed");
         },
         3, "5"},
        {"finished", [](auto& e) { e.status = CNetworkMonitor::StatusFinished; }, 8, "Finished"},
        {"finished with failures after some files",
         [](auto& e) {
             // A finished entry with an error message is judged by its file count: 9 files make it
             // "Partial", while the next case leaves the count untouched and gets "Failed".
             e.status = CNetworkMonitor::StatusFinished;
             e.fileCount = 9;
             e.errorMessage = QStringLiteral("Failed to download instance 1.2: HTTP status code 406, Not Acceptable");
         },
         8, "Partial"},
        {"finished with failures and no file",
         [](auto& e) {
             e.status = CNetworkMonitor::StatusFinished;
             e.errorMessage = QStringLiteral("Failed to list the series of the study: refused");
         },
         8, "Failed"},
        {"canceled with failures",
         [](auto& e) {
             // The canceled status outranks the error message, so this must not turn into "Failed"
             // as a finished entry without files would.
             e.status = CNetworkMonitor::StatusCanceled;
             e.errorMessage = QStringLiteral("x");
         },
         8, "Canceled"},
        {"canceled", [](auto& e) { e.status = CNetworkMonitor::StatusCanceled; }, 8, "Canceled"},
        {"waiting", [](auto& e) { e.status = CNetworkMonitor::StatusWaiting; }, 8, "Waiting"},
        {"running time", [](auto&) {}, 2, "10:15:00(5-January-2024)"},
        {"finished time", [](auto& e) { e.endTime = QStringLiteral("10:16:00"); }, 2,
         "10:15:00 - 10:16:00(5-January-2024)"},
        {"error", [](auto& e) { e.errorMessage = QStringLiteral("Refused"); }, 5, "Refused"},
    };
    for (const CellCase& c : cases) {
        // A new entry for each case keeps one case's edits out of the next, so the table can be
        // reordered or extended freely.
        CNetworkMonitor::Entry e = Download();
        c.change(e);
        EXPECT_EQ(NetworkActivityCellText(e, c.column), QString::fromUtf8(c.text)) << c.what;
    }
}

TEST(NetworkActivityPane, EchoRowShowsOperationAddressAndTimeOnly)
{
    CNetworkMonitor monitor;
    monitor.AddEchoEntry(QStringLiteral("ECHOSCU-127.0.0.1:5000"));
    const CNetworkMonitor::Entry echo = monitor.GetEntry(0);
    EXPECT_EQ(NetworkActivityCellText(echo, 0), QStringLiteral("DICOM Echo received"));
    EXPECT_EQ(NetworkActivityCellText(echo, 1), QStringLiteral("ECHOSCU-127.0.0.1:5000"));
    // The time comes from the moment the entry was added, so the test can check that there is a
    // text but not which one.
    EXPECT_FALSE(NetworkActivityCellText(echo, 2).isEmpty());
    // Columns 3 to the last one must stay blank, including the status column, so an echo does not
    // show up as "Finished" or "Waiting".
    for (int column = 3; column < CNetworkActivityModel::kColumnCount; ++column)
        EXPECT_TRUE(NetworkActivityCellText(echo, column).isEmpty()) << column;
}

TEST(NetworkActivityPane, NewPaneShowsExistingRowsNewestFirst)
{
    CNetworkMonitor monitor;
    monitor.AddEchoEntry(QStringLiteral("first"));
    monitor.AddSendEntry(QStringLiteral("second"), 5);
    // The pane is built after both entries were added, so its rows must be read from the monitor
    // and cannot depend on having seen the additions happen.
    CNetworkActivityPane pane(nullptr, &monitor);
    const QAbstractItemModel* model = pane.List()->model();
    // The order is the reverse of insertion: "second" is row 0 and "first" is row 1. The count is
    // asserted first because the cells below are read by index.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("second"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("first"));
    // The trailing blanks are part of the header text and are compared too.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Operation                "));

    // An entry added while the pane exists is picked up through UpdateRowCount. The model pointer
    // taken earlier stays in use, and the new entry goes in at row 0 with its reason in the error
    // column.
    monitor.AddRefusedEntry(QStringLiteral("third"), QStringLiteral("no"));
    pane.UpdateRowCount();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("third"));
    EXPECT_EQ(model->index(0, 5).data().toString(), QStringLiteral("no"));
}
