/*
 * Holds the tables of studies and series that a DICOM query returned, and turns user actions on
 * them into calls to their owner. Rows enter through a list's AddRows, which passes them to its
 * model; the model keeps them in m_shown and produces the text of each cell on demand. The study
 * model also keeps a source name beside each shown row and a full set, m_all, that includes rows
 * hidden by the filter text. Double-click, Enter and the context menu go back through
 * IResponseListOwner, which InitList must set first; without an owner those requests do nothing
 * here.
 */
#include "dicom/network/ui/ResponseLists.h"

#include "dicom/network/ui/ContextMenus.h"
#include "foundation/DicomDateTime.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <numeric>

namespace {

// The order is shared with CellText, CompareCells and the widths in InitList. Moving a title means
// moving its case and width too: column 5, for example, is compared as a number because it is
// "Images".
const char* const kStudyHeaders[] = {"Patient name",
                                     "Patient ID",
                                     "Date of Birth",
                                     "Description",
                                     "Modality",
                                     "Images",
                                     "Date",
                                     "Time",
                                     "Accession number",
                                     "Referring physician",
                                     "Performing physician",
                                     "Reading physician",
                                     "Institution",
                                     "Source"};
// Same order as the cases of CResponseSeriesModel::CellText and the widths in its list's InitList.
const char* const kSeriesHeaders[] = {"#", "Description", "Number", "Modality", "Date", "Time", "Images"};

// Three-way comparison that needs only operator<: Order(2, 10) is -1, Order(10, 2) is 1 and equal
// values give 0.
template <class T> int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// --- models ---------------------------------------------------------------------------

void CResponseModel::Clear()
{
    beginResetModel();
    m_shown.clear();
    endResetModel();
}

int CResponseModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a row has no children, so any valid parent reports zero.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant CResponseModel::data(const QModelIndex& index, int role) const
{
    // Rows are checked here and columns in CellText, which answers an unknown column with empty
    // text.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return CellText(index.row(), index.column());
}

QVariant CResponseModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return HeaderText(section);
}

// Empties the three containers in one reset. The base Clear would empty m_shown alone and leave
// m_sources, which is read by the same row number, out of step. The filter text stays in force for
// the next rows.
void CResponseStudyModel::ClearAll()
{
    beginResetModel();
    m_shown.clear();
    m_sources.clear();
    m_all.clear();
    endResetModel();
}

void CResponseStudyModel::AddRows(const std::vector<QueryEntry>& rows)
{
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    std::vector<std::pair<QueryEntry, QString>> shown;
    for (const QueryEntry& row : rows) {
        // Without a settings section the position is -1 as well, so no row is taken.
        const std::int64_t position = servers ? servers->FindServer(row.serverId) : -1;
        if (position < 0)
            continue; // its node left the settings
        // The filter decides only what is shown; the row is kept in m_all either way. The node's
        // description is copied now, so renaming the node later does not alter rows already
        // listed.
        if (m_filterText.isEmpty() || row.Matches(m_filterText))
            shown.emplace_back(row, servers->servers[std::size_t(position)]->description);
        m_all.push_back(row);
    }
    // An empty insertion has no valid range: the last row would lie before the first. This happens
    // when the filter hides every new row.
    if (shown.empty())
        return;
    // The range is inclusive: adding 2 rows to 5 announces rows 5 to 6.
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + int(shown.size()) - 1);
    for (auto& [row, source] : shown) {
        m_shown.push_back(std::move(row));
        m_sources.push_back(std::move(source));
    }
    endInsertRows();
}

// Compares the displayed texts by the meaning of their column, returning a negative, zero or
// positive result.
int CResponseStudyModel::CompareCells(int column, const QString& a, const QString& b)
{
    switch (column) {
    case 2:
    case 6: {
        // A value shown as stored is no date, whatever its pieces say.
        const DateParts x = DisplayDateOrder(a);
        const DateParts y = DisplayDateOrder(b);
        return Order(std::tuple(x.year, x.month, x.day), std::tuple(y.year, y.month, y.day));
    }
    case 5:
        // As numbers, "9" comes before "10". An empty or non-numeric count converts to 0 and sorts
        // with the zeros.
        return Order(a.toLongLong(), b.toLongLong());
    case 7: {
        const TimeParts x = DisplayTimeOrder(a);
        const TimeParts y = DisplayTimeOrder(b);
        return Order(std::tuple(x.hour, x.minute, x.second), std::tuple(y.hour, y.minute, y.second));
    }
    default:
        // Ignoring case makes "smith" and "SMITH" equal, and the stable sort then leaves them in
        // their present order.
        return a.compare(b, Qt::CaseInsensitive);
    }
}

int CResponseStudyModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

// Gives the text that is both displayed and sorted by. Column 13 comes from m_sources rather than
// the entry, which is why the two vectors must keep the same order.
QString CResponseStudyModel::CellText(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const QueryEntry& e = m_shown[std::size_t(row)];
    switch (column) {
    case 0:
        return e.patientName;
    case 1:
        return e.patientId;
    case 2:
        return DisplayDicomDate(e.patientBirthDate);
    case 3:
        return e.description;
    case 4:
        return e.modality;
    case 5:
        return e.numberOfInstances;
    case 6:
        return DisplayDicomDate(e.date);
    case 7:
        return DisplayDicomTime(e.time);
    case 8:
        return e.accessionNumber;
    case 9:
        return e.referringPhysicianName;
    case 10:
        return e.performingPhysicianName;
    case 11:
        return e.readingPhysicianName;
    case 12:
        return e.institutionName;
    case 13:
        return m_sources[std::size_t(row)];
    default:
        return {};
    }
}

// Sorts a list of row numbers first and moves the rows afterwards, so the comparisons read m_shown
// and m_sources while both are intact. Equal rows keep their order in both directions: sorting by
// name and then by date leaves the names in order within each date. m_all is not reordered.
void CResponseStudyModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumnCount)
        return;
    Q_EMIT layoutAboutToBeChanged();
    // Read after the signal above, because selection models and views save their state as
    // persistent indexes in response to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> positions(m_shown.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
        const int result = CompareCells(column, CellText(a, column), CellText(b, column));
        return order == Qt::AscendingOrder ? result < 0 : result > 0;
    });
    std::vector<QueryEntry> rows;
    std::vector<QString> sources;
    // The inverse of positions. For names C, A, B, ascending, positions is {1, 2, 0} and
    // newPosition is {2, 0, 1}: old row 0 is now row 2.
    std::vector<int> newPosition(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        rows.push_back(std::move(m_shown[std::size_t(positions[i])]));
        sources.push_back(std::move(m_sources[std::size_t(positions[i])]));
        newPosition[std::size_t(positions[i])] = int(i);
    }
    m_shown = std::move(rows);
    m_sources = std::move(sources);
    // The selection follows its rows.
    QModelIndexList after;
    for (const QModelIndex& index : before)
        after << this->index(newPosition[std::size_t(index.row())], index.column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

QString CResponseStudyModel::HeaderText(int column) const
{
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(kStudyHeaders[column]) : QString();
}

// Appends rows in the order they arrive. Unlike the study model it neither filters nor looks up a
// node.
void CResponseSeriesModel::AddRows(const std::vector<QueryEntry>& rows)
{
    if (rows.empty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + int(rows.size()) - 1);
    m_shown.insert(m_shown.end(), rows.begin(), rows.end());
    endInsertRows();
}

int CResponseSeriesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QString CResponseSeriesModel::CellText(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const QueryEntry& e = m_shown[std::size_t(row)];
    switch (column) {
    case 0:
        // A running number taken from the place in the list, not from the series: the first row
        // shows 1.
        return QString::number(row + 1);
    case 1:
        return e.description;
    case 2:
        return e.seriesNumberOrCount;
    case 3:
        return e.modality;
    case 4:
        return DisplayDicomDate(e.date);
    case 5:
        return DisplayDicomTime(e.time);
    case 6:
        return e.numberOfInstances;
    default:
        return {};
    }
}

QString CResponseSeriesModel::HeaderText(int column) const
{
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(kSeriesHeaders[column]) : QString();
}

// --- lists ----------------------------------------------------------------------------

CResponseList::CResponseList(QWidget* parent) : CBaseList(parent)
{
    setRootIsDecorated(false);
    // Lets the view measure one row for all, which keeps long result lists quick to lay out.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
}

void CResponseList::SetResponseModel(CResponseModel* model)
{
    // Kept beside the view's own pointer because model() returns the general Qt type, which has no
    // Shown(). Both must refer to the same model.
    m_responseModel = model;
    setModel(model);
}

void CResponseList::SetUpColumns(const std::vector<int>& widths)
{
    for (std::size_t column = 0; column < widths.size(); ++column)
        setColumnWidth(int(column), std::max(widths[column], 20));
    FitColumnsToTitles();
}

std::vector<int> CResponseList::SelectedRows() const
{
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt promises no order for the selected rows, so they are sorted to give callers list order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Adds to the existing selection instead of replacing it. Row numbers that no longer exist are
// skipped, and the view ends up scrolled to the last valid row given.
void CResponseList::SelectRows(const std::vector<int>& rows)
{
    if (!selectionModel())
        return;
    for (int row : rows) {
        if (row < 0 || row >= model()->rowCount())
            continue;
        const QModelIndex index = model()->index(row, 0);
        selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        scrollTo(index);
    }
}

// The pointer leads into the model's vector, so it is good only until rows are added, sorted or
// cleared. It is null when nothing is selected.
const QueryEntry* CResponseList::FirstSelectedRow() const
{
    const int row = GetFirstSelectedItem(this);
    if (!m_responseModel || row < 0 || row >= int(m_responseModel->Shown().size()))
        return nullptr;
    return &m_responseModel->Shown()[std::size_t(row)];
}

void CResponseList::SearchPatientStudies()
{
    const QueryEntry* row = FirstSelectedRow();
    if (!row || !m_owner)
        return;
    // A copy, since the owner's calls below may change the list and leave the row pointer
    // dangling. The filter is set before the search so that the search uses it.
    const QString patientId = row->patientId;
    m_owner->SetPatientIdFilter(patientId);
    m_owner->DoSearch();
}

// Searching by patient needs exactly one row, as several could name different patients. For other
// commands a handled answer from the list base counts, and a command it does not handle is
// enabled.
bool CResponseList::CanRun(int id) const
{
    if (id == ID_QUERY_SEARCH_PATIENT)
        return SelectedRows().size() == 1;
    // Copy and export: the list base decides.
    CCommandUI ui(id);
    if (const_cast<CResponseList*>(this)->OnUpdateCmdUI(ui) && ui.Handled())
        return ui.Enabled();
    return true;
}

void CResponseList::Run(int id)
{
    switch (id) {
    case ID_QUERY_DOWNLOAD:
        if (m_owner)
            m_owner->DoDownload();
        break;
    case ID_QUERY_DOWNLOAD_NEW_WINDOW:
        if (m_owner) {
            // The window must be opened first, because DoDownload closes the dialog.
            m_owner->OpenNewWindow();
            m_owner->DoDownload();
        }
        break;
    case ID_QUERY_SEARCH_PATIENT:
        SearchPatientStudies();
        break;
    default:
        OnCmdMsg(id);
        break;
    }
}

void CResponseList::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint at = ContextMenuPosition(this, event->pos(), event->reason() == QContextMenuEvent::Keyboard);
    RunListContextMenu(
        this, IDR_POPUP_QUERY_RESULTS, at, [this](int id) { return CanRun(id); }, [this](int id) { Run(id); });
}

void CResponseList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The position is tested before the base class handles the click. A double-click on the empty
    // area downloads nothing, even if rows are selected.
    const bool onRow = indexAt(event->pos()).isValid();
    CBaseList::mouseDoubleClickEvent(event);
    if (onRow && !SelectedRows().empty() && m_owner)
        m_owner->DoDownload();
}

void CResponseList::keyPressEvent(QKeyEvent* event)
{
    // Handled here without passing the key on, so that it does not also reach the dialog and press
    // its default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_owner) {
        m_owner->DoDownload();
        return;
    }
    CBaseList::keyPressEvent(event);
}

CResponseStudyList::CResponseStudyList(QWidget* parent) : CResponseList(parent), m_model(new CResponseStudyModel(this))
{
    SetResponseModel(m_model);
}

void CResponseStudyList::InitList(IResponseListOwner* owner)
{
    m_owner = owner;
    SetSortable(true);
    // The floor of 600 gives usable widths when the list has not been laid out yet. At 600 the
    // first three columns ask for 166, 100 and 75 pixels; all 14 together need 1256, so the list
    // scrolls sideways.
    const int w = std::max(viewport()->width(), 600);
    SetUpColumns({(w - w / 6) / 3, w / 6, w / 8, w / 6, w / 12, w / 20, w / 8, w / 10, w / 6, w / 6, w / 6, w / 6,
                  w / 6, w / 6});
}

// New rows are appended by the model and then sorted into place. Painting is off in between, so
// the unsorted state does not flash up.
void CResponseStudyList::AddRows(const std::vector<QueryEntry>& rows)
{
    setUpdatesEnabled(false);
    m_model->AddRows(rows);
    if (SortColumn() >= 0)
        m_model->sort(SortColumn(), SortOrder());
    else
        SortBy(0, Qt::AscendingOrder);
    setUpdatesEnabled(true);
    // Rows sorted in above the selection push it down, so the first selected row is brought back
    // into view.
    const int first = GetFirstSelectedItem(this);
    if (first >= 0)
        scrollTo(m_model->index(first, 0));
}

void CResponseStudyList::DeleteAllRows()
{
    // Also drops the rows that the filter text was hiding.
    m_model->ClearAll();
}

CResponseSeriesList::CResponseSeriesList(QWidget* parent)
    : CResponseList(parent), m_model(new CResponseSeriesModel(this))
{
    SetResponseModel(m_model);
}

void CResponseSeriesList::InitList(IResponseListOwner* owner)
{
    m_owner = owner;
    SetSortable(true);
    const int w = std::max(viewport()->width(), 600);
    SetUpColumns({w / 25, w / 3, w / 18, w / 8, w / 8, w / 10, w / 20});
}

// Does not sort after adding, unlike the study list: series are appended in the order they came.
void CResponseSeriesList::AddRows(const std::vector<QueryEntry>& rows)
{
    setUpdatesEnabled(false);
    m_model->AddRows(rows);
    setUpdatesEnabled(true);
}

void CResponseSeriesList::DeleteAllRows()
{
    // The plain Clear is enough, since AddRows of the series model fills nothing but m_shown.
    m_model->Clear();
}
