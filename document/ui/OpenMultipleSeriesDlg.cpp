/*
 * Lists the document's series as rows of display texts, filters them by a search text, sorts them
 * by column and hands back the chosen ones. FillSeriesList builds the rows from DocumentSeries and
 * RowTexts and replaces the model's content, which also drops a sorted order. OK and a double
 * click both run CollectSelection, which notes the chosen series before the dialog ends; the
 * caller then fetches them with TakeResult. Size and sort order pass from one opening to the next
 * through Memory, written in hideEvent and read in OnInitDialog.
 */
#include "document/ui/OpenMultipleSeriesDlg.h"

#include "document/QuorvantisDoc.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/ui/BaseListCtrl.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "platform/ui/IconRegistry.h"

#include <QHeaderView>
#include <QHideEvent>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <tuple>

namespace {

// The blanks widen the columns fitted to their header.
const char* const kHeaders[CSeriesListModel::kColumnCount] = {"Number             ",  "Series description",
                                                              "Modality            ", "Images              ",
                                                              "Date and time",        "Patient name"};
constexpr bool kFitToHeader[CSeriesListModel::kColumnCount] = {true, false, true, true, false, false};
// Both indexes must match the column order of RowTexts and kHeaders, because CompareCells picks
// its kind of comparison by them.
constexpr int kImagesColumn = 3;
constexpr int kDateColumn = 4;

// Remembered for the next opening within this run.
struct Remembered {
    QSize size;
    // The first opening sorts by the sixth column, the patient's name; later ones use what
    // hideEvent stored.
    int sortColumn = 5;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
};
Remembered& Memory()
{
    static Remembered memory;
    return memory;
}

CCollectionObject* ParentIf(const CCollectionObject* node, CollectionObjectType type)
{
    CCollectionObject* parent = node ? node->GetParent() : nullptr;
    return parent && parent->GetType() == type ? parent : nullptr;
}

// Every series of a container in tree order, as the tree holds them.
void CollectSeries(const CCollectionObject* root, std::vector<std::shared_ptr<CDicomSeries>>& out)
{
    // The type test is what makes the cast below valid; a null root or another kind of node adds
    // nothing.
    if (!root || root->GetType() != CollectionTypeContainer)
        return;
    for (const auto& patient : static_cast<const CDicomContainer*>(root)->GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                out.push_back(series);
}

// The display date and time parsed back into a comparable moment.
std::tuple<int, int, int, int, int, int> Moment(const QString& text)
{
    // RowTexts joins date and time with one blank, so the first blank splits them again; this
    // holds as long as the displayed date has no blank itself. Without a blank the time is parsed
    // from an empty string. The tuple compares from the year down to the second.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const DateParts date = ParseDisplayDate(blank < 0 ? text : text.left(blank));
    const TimeParts time = ParseDisplayTime(blank < 0 ? QString() : text.mid(blank + 1));
    return {date.year, date.month, date.day, time.hour, time.minute, time.second};
}

} // namespace

std::vector<std::shared_ptr<CDicomSeries>> DocumentSeries(const CQuorvantisDoc* document)
{
    std::vector<std::shared_ptr<CDicomSeries>> all;
    if (document) {
        CollectSeries(document->GetMainContainer().get(), all);
        CollectSeries(document->GetReceivedContainer().get(), all);
    }
    return all;
}

bool DocumentHoldsObject(const CQuorvantisDoc* document, const CDicomObject* object)
{
    if (!object)
        return false;
    for (const auto& series : DocumentSeries(document))
        for (const auto& held : series->GetObjects())
            if (held.get() == object)
                return true;
    return false;
}

// --- the list's model --------------------------------------------------------------

QStringList CSeriesListModel::RowTexts(const CDicomSeries& series)
{
    QString moment = DisplayDicomDate(series.seriesDate);
    moment += QLatin1Char(' ');
    moment += DisplayDicomTime(series.seriesTime);
    // The patient is two levels up. A missing or wrong parent passes through both calls as null,
    // which leaves the name empty while the row keeps its six texts. The series must still be in a
    // tree, since its parent pointers are followed.
    const CCollectionObject* patient = ParentIf(ParentIf(&series, CollectionTypeStudy), CollectionTypePatient);
    return {QString::number(series.seriesNumber),
            series.description,
            series.modality,
            QString::number(series.GetChildCount()),
            moment,
            patient ? static_cast<const CDicomPatient*>(patient)->name : QString()};
}

int CSeriesListModel::CompareCells(int column, const QString& a, const QString& b)
{
    if (column == kImagesColumn) {
        // Compared by value, 9 images come before 10; as text 10 would come first.
        const qlonglong x = a.toLongLong();
        const qlonglong y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (column == kDateColumn) {
        const auto x = Moment(a);
        const auto y = Moment(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    return a.compare(b, Qt::CaseInsensitive);
}

void CSeriesListModel::SetRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CSeriesListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CSeriesListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CSeriesListModel::data(const QModelIndex& index, int role) const
{
    // The row is tested because RowAt indexes the vector directly; a column out of range gives an
    // empty text through value().
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return RowAt(index.row()).texts.value(index.column());
}

QVariant CSeriesListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return QString::fromLatin1(kHeaders[section]);
}

void CSeriesListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumnCount)
        return;
    Q_EMIT layoutAboutToBeChanged();
    // The comparison must be strict, so rows with equal cells compare false both ways. Descending
    // flips the comparison rather than reversing the list, and the stable sort leaves equal rows
    // in their former order, so sorting by one column and then by another nests the two.
    std::stable_sort(m_rows.begin(), m_rows.end(), [column, order](const Row& a, const Row& b) {
        const int result = CompareCells(column, a.texts.value(column), b.texts.value(column));
        return order == Qt::AscendingOrder ? result < 0 : result > 0;
    });
    Q_EMIT layoutChanged();
}

// --- the dialog --------------------------------------------------------------------

COpenMultipleSeriesDlg::COpenMultipleSeriesDlg(CQuorvantisDoc* document, QWidget* parent)
    : CQVResizeDialog(IDD_OPEN_MULTIPLE_SERIES, parent), m_document(document)
{
    minTrackSize = QSize(400, 300);
}

bool COpenMultipleSeriesDlg::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    m_list = Item<CBaseListCtrl>(IDC_SERIES_LIST);
    if (m_list) {
        m_list->SetSortable(true);
        m_list->setModel(&m_model);
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_list->header()->setSectionsMovable(true);
        connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            if (!index.isValid())
                return;
            CollectSelection();
            EndDialog(IDOK);
        });
    }
    // The rows must be in the model before the columns are fitted, as resizeColumnToContents
    // measures them, and before SortBy orders them.
    FillSeriesList(QString());
    if (m_list) {
        const QFontMetrics metrics(m_list->header()->font());
        for (int column = 0; column < CSeriesListModel::kColumnCount; ++column) {
            if (kFitToHeader[column])
                m_list->setColumnWidth(column, metrics.horizontalAdvance(QString::fromLatin1(kHeaders[column])) + 16);
            else
                m_list->resizeColumnToContents(column);
        }
        m_list->SortBy(Memory().sortColumn, Memory().sortOrder);
    }
    ShowAsPictureButton(IDC_SERIES_STOP_SEARCH, ID_TAGS_STOP_SEARCHING);
    if (auto* search = Item<QLineEdit>(IDC_SERIES_SEARCH))
        search->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));
    // The size is invalid until a dialog has been hidden once in this run; until then the dialog
    // keeps the size it was built with.
    if (Memory().size.isValid())
        resize(Memory().size);
    if (m_list)
        m_list->setFocus();
    return true;
}

void COpenMultipleSeriesDlg::FillSeriesList(const QString& search)
{
    std::vector<CSeriesListModel::Row> rows;
    for (const auto& series : DocumentSeries(m_document)) {
        QStringList texts = CSeriesListModel::RowTexts(*series);
        // A row stays when one of its six texts contains the search text, so a patient's name
        // finds that patient's series as well.
        if (!search.isEmpty() && std::none_of(texts.cbegin(), texts.cend(),
                                              [&search](const QString& text) { return FindNoCase(text, search) >= 0; }))
            continue;
        rows.push_back({series, std::move(texts)});
    }
    // Filling does not sort: collection order until the next header click.
    m_model.SetRows(std::move(rows));
}

void COpenMultipleSeriesDlg::OnControlChanged(int id)
{
    if (id != IDC_SERIES_SEARCH)
        return;
    m_searchText = GetDlgItemText(IDC_SERIES_SEARCH);
    FillSeriesList(m_searchText);
    EnableDlgItem(IDC_SERIES_STOP_SEARCH, !m_searchText.isEmpty());
}

bool COpenMultipleSeriesDlg::OnCommand(int id)
{
    if (id != IDC_SERIES_STOP_SEARCH)
        return CQVResizeDialog::OnCommand(id);
    m_searchText.clear();
    SetDlgItemText(IDC_SERIES_SEARCH, QString());
    FillSeriesList(QString());
    if (m_list)
        m_list->setFocus();
    EnableDlgItem(IDC_SERIES_STOP_SEARCH, false);
    return true;
}

void COpenMultipleSeriesDlg::CollectSelection()
{
    m_result.clear();
    if (!m_list || !m_list->selectionModel())
        return;
    std::vector<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // selectedRows promises no order, so the rows are sorted to hand the series over from the top
    // of the list to the bottom.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (row >= 0 && row < m_model.rowCount())
            m_result.push_back(m_model.RowAt(row).series);
}

void COpenMultipleSeriesDlg::OnOK()
{
    CollectSelection();
    EndDialog(IDOK);
}

std::vector<std::shared_ptr<CDicomSeries>> COpenMultipleSeriesDlg::TakeResult()
{
    // A weak pointer that locks is not enough: another holder can keep a series alive after it
    // left the trees, so it must also be found in the present list. The result is handed over
    // once; a second call answers an empty list.
    const std::vector<std::shared_ptr<CDicomSeries>> present = DocumentSeries(m_document);
    std::vector<std::shared_ptr<CDicomSeries>> result;
    for (const auto& weak : m_result)
        if (std::shared_ptr<CDicomSeries> series = weak.lock();
            series && std::find(present.begin(), present.end(), series) != present.end())
            result.push_back(std::move(series));
    m_result.clear();
    return result;
}

void COpenMultipleSeriesDlg::hideEvent(QHideEvent* event)
{
    // Spontaneous hide events come from the window system, such as a minimise, and do not end the
    // dialog. Without a sorted column the remembered sort stays as it was.
    if (!event->spontaneous()) {
        Memory().size = size();
        if (m_list && m_list->SortColumn() >= 0) {
            Memory().sortColumn = m_list->SortColumn();
            Memory().sortOrder = m_list->SortOrder();
        }
    }
    CQVResizeDialog::hideEvent(event);
}
