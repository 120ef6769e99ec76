/*
 * Shows the entries of a network monitor as a read-only table with the newest entry on top. The
 * model stores no entries, just a row count and an optional monitor, and fetches each entry when a
 * cell is asked for. NetworkActivityCellText turns an entry into the text of one column. The pane
 * passes the monitor's entry count to the model through UpdateRowCount and SetRowCount, which also
 * repaints changed entries and widens columns.
 */
#include "dicom/network/ui/NetworkActivityPane.h"

#include "foundation/DicomDateTime.h"
#include "platform/ui/DialogBuilder.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The trailing blanks size the columns fitted to their header.
const char* const kHeaders[CNetworkActivityModel::kColumnCount] = {"Operation                ",
                                                                   "Address                               ",
                                                                   "Time                                  ",
                                                                   "Files         ",
                                                                   "Patient name                        ",
                                                                   "Error message                         ",
                                                                   "Bytes transferred",
                                                                   "Average speed",
                                                                   "Progress"};

// Indexed by the entry's kind, so the order must follow the kind values of CNetworkMonitor.
const char* const kOperations[] = {"DICOM Echo received", "Downloading images", "Receiving images", "Sending images",
                                   "Association refused"};

// 51 ms in 100 ns ticks: shorter spans give no speed.
constexpr std::int64_t kMinimumSpeedTicks = 510000;

// The series part needs both a series UID and a number other than -1. Date and time alone give an
// empty cell; they are shown only beside a patient name or a series.
QString PatientText(const RetriveEntry& transfer)
{
    QString series;
    if (!transfer.seriesInstanceUid.isEmpty() && transfer.seriesNumber != -1)
        series = QStringLiteral("(series %1)").arg(transfer.seriesNumber);
    QString moment;
    if (!transfer.date.isEmpty() || !transfer.time.isEmpty())
        moment = QStringLiteral("(%1 %2)").arg(DisplayDicomDate(transfer.date), DisplayDicomTime(transfer.time));
    if (transfer.patientName.isEmpty() && series.isEmpty())
        return {};
    return transfer.patientName + series + QLatin1Char(' ') + moment;
}

// A finished download or send with an error message reads "Partial" if at least one file got
// through, else "Failed". Other kinds read "Finished" even with an error message, which has its
// own column.
QString StatusText(const CNetworkMonitor::Entry& entry)
{
    switch (entry.status) {
    case CNetworkMonitor::StatusWaiting:
        return QStringLiteral("Waiting");
    case CNetworkMonitor::StatusRunning:
        return QStringLiteral("Running");
    case CNetworkMonitor::StatusFinished:
        // A transfer that ended with failures did not finish what it was asked to do.
        if (!entry.errorMessage.isEmpty() &&
            (entry.kind == CNetworkMonitor::KindDownload || entry.kind == CNetworkMonitor::KindSend))
            return entry.fileCount > 0 ? QStringLiteral("Partial") : QStringLiteral("Failed");
        return QStringLiteral("Finished");
    case CNetworkMonitor::StatusCanceled:
        return QStringLiteral("Canceled");
    default:
        return {};
    }
}

} // namespace

QString NetworkActivityCellText(const CNetworkMonitor::Entry& entry, int column)
{
    switch (column) {
    case 0:
        // A kind beyond the table gives an empty cell instead of reading past its end.
        return entry.kind < std::size(kOperations) ? QString::fromLatin1(kOperations[entry.kind]) : QString();
    case 1:
        return entry.address;
    case 2: {
        QString text = entry.startTime;
        if (!entry.endTime.isEmpty())
            text += QStringLiteral(" - ") + entry.endTime;
        if (!entry.date.isEmpty())
            text += QStringLiteral("(%1)").arg(DisplayDicomDate(entry.date));
        return text;
    }
    case 3:
        // 5 files of an expected 20 read "5/20". The expected count is text and is shown as it
        // came.
        if (!entry.transfer.numberOfInstances.isEmpty())
            return QStringLiteral("%1/%2").arg(entry.fileCount).arg(entry.transfer.numberOfInstances);
        // Without an expected count (a peer that sends no counts, a query that gave none) the files that arrived
        // are still counted.
        if (entry.fileCount > 0)
            return QString::number(entry.fileCount);
        return {};
    case 4:
        return PatientText(entry.transfer);
    case 5:
        return entry.errorMessage;
    case 6:
        if (entry.byteCount == 0)
            return {};
        // A megabyte is 1048576 bytes here, so 1572864 bytes read "1.50 MB".
        return QStringLiteral("%1 MB").arg(double(entry.byteCount) / 1048576.0, 0, 'f', 2);
    case 7: {
        // Measured up to the last recorded tick and not up to now, so the speed does not sink
        // while a finished entry stays in the list.
        const std::int64_t span = entry.lastTicks - entry.startTicks;
        if (entry.byteCount == 0 || span < kMinimumSpeedTicks)
            return {};
        // 10000 ticks make a millisecond. The minimum span above keeps this at 51 or more, so the
        // division cannot be by zero. For example, 10485760 bytes in 20000000 ticks are 2000 ms
        // and give "5.00 MB/s".
        const std::int64_t milliseconds = span / 10000;
        return QStringLiteral("%1 MB/s").arg(double(entry.byteCount) / (double(milliseconds) * 0.001) / 1048576.0, 0,
                                             'f', 2);
    }
    case 8:
        return StatusText(entry);
    default:
        return {};
    }
}

CNetworkActivityModel::CNetworkActivityModel(QObject* parent) : QAbstractTableModel(parent) {}

// A monitor set explicitly wins; otherwise the global one is looked up at each call. The result
// can be null.
const CNetworkMonitor* CNetworkActivityModel::Monitor() const
{
    return m_monitor ? m_monitor : GetNetworkMonitor();
}

void CNetworkActivityModel::SetRowCount(int count)
{
    // A negative count is treated as an empty list.
    count = std::max(count, 0);
    if (count == m_rowCount) {
        // Entries change in place: the visible cells are asked again.
        if (count > 0)
            Q_EMIT dataChanged(index(0, 0), index(count - 1, kColumnCount - 1), {Qt::DisplayRole});
        return;
    }
    // With the newest entry at row 0, a new entry shifts what every row shows, so the whole table
    // is reset. This also drops the view's selection.
    beginResetModel();
    m_rowCount = count;
    endResetModel();
}

int CNetworkActivityModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int CNetworkActivityModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CNetworkActivityModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rowCount)
        return {};
    const CNetworkMonitor* monitor = Monitor();
    if (!monitor)
        return QString();
    // Row 0 is the newest entry; past the end the monitor answers a blank entry.
    const std::size_t count = monitor->GetEntryCount();
    // The monitor may hold fewer entries than when the row count was set. This test also keeps the
    // unsigned subtraction below from wrapping. With 10 entries, row 0 reads entry 9 and row 9
    // reads entry 0.
    if (std::size_t(index.row()) >= count)
        return QString();
    return NetworkActivityCellText(monitor->GetEntry(count - std::size_t(index.row()) - 1), index.column());
}

QVariant CNetworkActivityModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return QString::fromLatin1(kHeaders[section]);
}

// The model gets the same monitor as the pane, so that the row count and the cell texts come from
// one source. The last step fills the list with the entries already there.
CNetworkActivityPane::CNetworkActivityPane(QWidget* parent, const CNetworkMonitor* monitor)
    : QWidget(parent), m_monitor(monitor), m_list(new QTreeView(this)), m_model(new CNetworkActivityModel(this))
{
    m_model->SetMonitor(monitor);
    DialogBuilder::SetControlId(m_list, 1);
    m_list->setObjectName(QStringLiteral("networkActivityList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_model);
    // Headers cannot be clicked: the list is never sorted.
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setStretchLastSection(false);
    const QFontMetrics metrics(m_list->header()->font());
    // Starting widths come from the padded header texts, so changing the blanks in kHeaders
    // changes the layout.
    for (int column = 0; column < CNetworkActivityModel::kColumnCount; ++column)
        m_list->setColumnWidth(column, metrics.horizontalAdvance(QString::fromLatin1(kHeaders[column])) + 16);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    UpdateRowCount();
}

void CNetworkActivityPane::SetRowCount(int count)
{
    // Must come first: the measuring below reads its texts through the model and its new row
    // count.
    m_model->SetRowCount(count);
    // A column grows to its widest text shown (an address, a time), never
    // shrinks below its header's width or a width the user gave it.
    // The newest rows are looked at, not a long history.
    constexpr int kRowsMeasured = 200;
    const QFontMetrics metrics(m_list->font());
    // Limits the work of each call to 200 rows of 9 columns, or 1800 texts. A wider text further
    // down does not widen its column.
    const int rows = std::min(m_model->rowCount(), kRowsMeasured);
    for (int column = 0; column < CNetworkActivityModel::kColumnCount; ++column) {
        int needed = 0;
        for (int row = 0; row < rows; ++row)
            needed = std::max(needed, metrics.horizontalAdvance(m_model->index(row, column).data().toString()));
        needed += 16; // the cell's margins
        // A column the user made narrower than its text is widened again at the next call. An
        // empty column needs just the 16 pixels and stays as it is.
        if (needed > m_list->columnWidth(column))
            m_list->setColumnWidth(column, needed);
    }
}

// Call it again after entries changed, even if their number did not: SetRowCount then has the
// visible cells read anew. Without a monitor the list is empty.
void CNetworkActivityPane::UpdateRowCount()
{
    const CNetworkMonitor* monitor = m_monitor ? m_monitor : GetNetworkMonitor();
    SetRowCount(monitor ? int(monitor->GetEntryCount()) : 0);
}
