// The row model under the database lists and the comparisons of their columns.
#include "database/ui/DatabaseLists.h"

#include "foundation/DicomDateTime.h"
#include "foundation/Units.h"

#include <algorithm>
#include <numeric>

namespace {

int Sign(long double a, long double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareDates(const QString& a, const QString& b)
{
    const DateParts x = ParseDisplayDate(a);
    const DateParts y = ParseDisplayDate(b);
    if (x.year != y.year)
        return x.year < y.year ? -1 : 1;
    if (x.month != y.month)
        return x.month < y.month ? -1 : 1;
    return Sign(x.day, y.day);
}

int CompareTimes(const QString& a, const QString& b)
{
    const TimeParts x = ParseDisplayTime(a);
    const TimeParts y = ParseDisplayTime(b);
    return Sign(x.hour * 3600 + x.minute * 60 + x.second, y.hour * 3600 + y.minute * 60 + y.second);
}

// "7-March-2026 9:05:07": the day, then the time of day.
int CompareDateTimes(const QString& a, const QString& b)
{
    const int blankA = a.indexOf(QLatin1Char(' '));
    const int blankB = b.indexOf(QLatin1Char(' '));
    if (const int days = CompareDates(a.left(blankA), b.left(blankB)); days != 0)
        return days;
    return CompareTimes(blankA < 0 ? QString() : a.mid(blankA + 1), blankB < 0 ? QString() : b.mid(blankB + 1));
}

long long LeadingInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    int end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    while (end < trimmed.size() && trimmed[end].isDigit())
        ++end;
    return trimmed.left(end).toLongLong();
}

double LeadingNumber(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

} // namespace

int CDatabaseRowModel::CompareCells(const QString& a, const QString& b, CellOrder order)
{
    switch (order) {
    case CellOrder::Date:
        return CompareDates(a.section(QLatin1Char(' '), 0, 0), b.section(QLatin1Char(' '), 0, 0));
    case CellOrder::DateTime:
        return CompareDateTimes(a, b);
    case CellOrder::Integer:
        return Sign(LeadingInteger(a), LeadingInteger(b));
    case CellOrder::Time:
        return CompareTimes(a, b);
    case CellOrder::Size:
        return Sign(ParseFileSize(a), ParseFileSize(b));
    case CellOrder::Number:
        return Sign(LeadingNumber(a), LeadingNumber(b));
    case CellOrder::Text:
        break;
    }
    const int text = a.compare(b, Qt::CaseInsensitive);
    return text < 0 ? -1 : (text > 0 ? 1 : 0);
}

void CDatabaseRowModel::SetColumns(const QStringList& titles, const std::vector<CellOrder>& orders)
{
    beginResetModel();
    m_titles = titles;
    m_orders = orders;
    m_rows.clear();
    endResetModel();
}

int CDatabaseRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CDatabaseRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant CDatabaseRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return index.column() < row.cells.size() ? row.cells[index.column()] : QString();
    case Qt::BackgroundRole:
        return row.background.isValid() ? QVariant(row.background) : QVariant();
    case Qt::ForegroundRole:
        // Status colours are light or dark: the text stays legible on both.
        if (row.background.isValid())
            return QColor(row.background.lightness() < 128 ? Qt::white : Qt::black);
        return {};
    case Qt::UserRole:
        return qlonglong(row.id);
    default:
        return {};
    }
}

QVariant CDatabaseRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
        return m_titles[section];
    return {};
}

void CDatabaseRowModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= m_titles.size())
        return;
    const CellOrder kind = column < int(m_orders.size()) ? m_orders[size_t(column)] : CellOrder::Text;
    static const QString none;
    const auto cell = [&](int row) -> const QString& {
        const QStringList& cells = m_rows[size_t(row)].cells;
        return column < cells.size() ? cells.at(column) : none;
    };
    const auto precedes = [&](int a, int b) {
        const int c = CompareCells(cell(a), cell(b), kind);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    std::vector<int> order_(m_rows.size());
    std::iota(order_.begin(), order_.end(), 0);
    // A refill that changed nothing leaves the rows in order: no layout change then.
    if (std::is_sorted(order_.begin(), order_.end(), precedes))
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(order_.begin(), order_.end(), precedes);
    std::vector<int> newRowOf(m_rows.size());
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (size_t i = 0; i < order_.size(); ++i) {
        newRowOf[size_t(order_[i])] = int(i);
        sorted.push_back(std::move(m_rows[size_t(order_[i])]));
    }
    m_rows = std::move(sorted);
    // Selection and the current row follow their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() ? createIndex(newRowOf[size_t(index.row())], index.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CDatabaseRowModel::RowOf(int64_t id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return int(i);
    return -1;
}

void CDatabaseRowModel::AppendRow(Row row)
{
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

void CDatabaseRowModel::RemoveRowAt(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void CDatabaseRowModel::Clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

bool CDatabaseRowModel::UpdateRow(int row, const QStringList& cells, const QColor& background)
{
    Row& target = m_rows[size_t(row)];
    bool changed = false;
    int first = -1, last = -1;
    for (int column = 0; column < cells.size(); ++column) {
        if (column < target.cells.size() && target.cells[column].compare(cells[column], Qt::CaseInsensitive) == 0)
            continue;
        while (target.cells.size() <= column)
            target.cells.append(QString());
        target.cells[column] = cells[column];
        changed = true;
        first = first < 0 ? column : first;
        last = column;
    }
    if (target.background != background) {
        target.background = background;
        first = 0;
        last = int(m_titles.size()) - 1;
    }
    if (first >= 0)
        Q_EMIT dataChanged(index(row, first), index(row, last));
    return changed;
}

void CDatabaseRowModel::SetCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0)
        return;
    Row& target = m_rows[size_t(row)];
    while (target.cells.size() <= column)
        target.cells.append(QString());
    target.cells[column] = text;
    Q_EMIT dataChanged(index(row, column), index(row, column));
}
