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

// Reads the number a text starts with and ignores what follows: "12 of 40" gives 12. Text without
// leading digits, and a number too large for 64 bits, give 0, as toLongLong does on failure.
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

// strtod stops at the first character that cannot belong to the number, so a unit after it does no
// harm; text with no number gives 0.
double LeadingNumber(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

// A cell as its column's kind compares it: the numbers in the order they
// count (year, month, day, seconds of the day; or one value), or the text.
// Sorting reads every cell once into a key instead of at every comparison.
struct SortKey {
    // Parts that a kind does not use stay 0 in its keys, so comparing all four is right for each
    // kind.
    long double parts[4] = {0, 0, 0, 0};
    // Points at the cell itself, not a copy: the text must outlive the key and stay where it is.
    const QString* text = nullptr;
};

SortKey KeyOf(const QString& text, CellOrder order)
{
    SortKey key;
    // Writes year, month and day into three neighbouring parts from `at` on, so the year decides
    // first.
    const auto date = [&](const QString& shown, int at) {
        const DateParts day = ParseDisplayDate(shown);
        key.parts[at] = day.year;
        key.parts[at + 1] = day.month;
        key.parts[at + 2] = day.day;
    };
    const auto seconds = [](const QString& shown) {
        const TimeParts time = ParseDisplayTime(shown);
        // 13:05:09 becomes 13 * 3600 + 5 * 60 + 9 = 47109.
        return time.hour * 3600 + time.minute * 60 + time.second;
    };
    switch (order) {
    case CellOrder::Date:
        // Whatever follows the first blank is dropped, so two cells of the same day compare equal.
        date(text.section(QLatin1Char(' '), 0, 0), 0);
        break;
    case CellOrder::DateTime: {
        // Without a blank the index is -1: left(-1) yields the whole text as the date, and the
        // time is read from an empty text.
        const int blank = text.indexOf(QLatin1Char(' '));
        date(text.left(blank), 0);
        key.parts[3] = seconds(blank < 0 ? QString() : text.mid(blank + 1));
        break;
    }
    case CellOrder::Integer:
        key.parts[0] = LeadingInteger(text);
        break;
    case CellOrder::Time:
        key.parts[0] = seconds(text);
        break;
    case CellOrder::Size:
        key.parts[0] = ParseFileSize(text);
        break;
    case CellOrder::Number:
        key.parts[0] = LeadingNumber(text);
        break;
    case CellOrder::Text:
        key.text = &text;
        break;
    }
    return key;
}

int CompareKeys(const SortKey& a, const SortKey& b)
{
    // A key made from a sort number has no text; the numeric parts decide unless both keys have
    // one.
    if (a.text && b.text) {
        const int text = a.text->compare(*b.text, Qt::CaseInsensitive);
        return text < 0 ? -1 : (text > 0 ? 1 : 0);
    }
    for (int part = 0; part < 4; ++part)
        if (const int sign = Sign(a.parts[part], b.parts[part]); sign != 0)
            return sign;
    return 0;
}

} // namespace

int CDatabaseRowModel::CompareCells(const QString& a, const QString& b, CellOrder order)
{
    return CompareKeys(KeyOf(a, order), KeyOf(b, order));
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
    // A table has no child rows: under a valid parent the count must be 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CDatabaseRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

// Returns a cell, formatting it on first use if a formatter is set and keeping the result in the
// row. Out of range gives a shared empty text. The reference points into the row, so making
// another cell of that row or changing the rows may invalidate it.
const QString& CDatabaseRowModel::CellAt(int row, int column) const
{
    static const QString none;
    if (row < 0 || row >= int(m_rows.size()) || column < 0)
        return none;
    // Only painting, sorting and reading a row ever make a cell; the model
    // is used from the user-interface thread alone.
    Row& target = const_cast<Row&>(m_rows[size_t(row)]);
    // Bit n of `made` says that cell n is ready, so column 3 uses the value 8. Columns from 32 on
    // have no bit and are formatted at each call.
    const uint32_t bit = column < 32 ? 1u << column : 0u;
    if (m_formatter && column < m_titles.size() && !(target.made & bit)) {
        while (target.cells.size() <= column)
            target.cells.append(QString());
        target.cells[column] = m_formatter(target.id, column);
        target.made |= bit;
    }
    return column < target.cells.size() ? target.cells.at(column) : none;
}

const CDatabaseRowModel::Row& CDatabaseRowModel::RowAt(int row) const
{
    // Makes the missing cells first, so the caller gets a complete row; `row` must be in range.
    for (int column = 0; column < m_titles.size(); ++column)
        CellAt(row, column);
    return m_rows[size_t(row)];
}

QVariant CDatabaseRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return CellAt(index.row(), index.column());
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
    std::vector<SortKey> keys;
    keys.reserve(m_rows.size());
    for (int row = 0; row < int(m_rows.size()); ++row) {
        // A sort number stored for this column takes the place of the shown text as the key.
        const auto& numbers = m_rows[size_t(row)].sortNumbers;
        const auto number = std::find_if(numbers.begin(), numbers.end(),
                                         [column](const std::pair<int, double>& n) { return n.first == column; });
        if (number != numbers.end()) {
            SortKey key;
            key.parts[0] = number->second;
            keys.push_back(key);
        } else {
            // The key may point into the cell, so m_rows must not change until the order is
            // settled.
            keys.push_back(KeyOf(CellAt(row, column), kind));
        }
    }
    const auto precedes = [&](int a, int b) {
        const int c = CompareKeys(keys[size_t(a)], keys[size_t(b)]);
        // Descending swaps the test rather than reversing the result, so rows with equal keys keep
        // their present order both ways.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    std::vector<int> order_(m_rows.size());
    std::iota(order_.begin(), order_.end(), 0);
    // A refill that changed nothing leaves the rows in order: no layout change then.
    if (std::is_sorted(order_.begin(), order_.end(), precedes))
        return;
    // Must come before the rows move, so that views can prepare while the old order still stands.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(order_.begin(), order_.end(), precedes);
    std::vector<int> newRowOf(m_rows.size());
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (size_t i = 0; i < order_.size(); ++i) {
        // The inverse map, from old row to new: with order_ {2, 0, 1}, old row 0 lands at 1, row 1
        // at 2 and row 2 at 0.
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

void CDatabaseRowModel::AppendRows(std::vector<Row> rows)
{
    // An empty insert would announce a range that ends before it starts. With 10 rows held, 3 more
    // are announced as 10 to 12.
    if (rows.empty())
        return;
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + int(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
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

// Removes the matching rows in runs from the end, so that the numbers of the rows still to test do
// not shift. If rows 1, 2 and 5 go, 5 is removed first and then 1 to 2 together. `drop` can be
// asked twice about the row that ends a run and must answer the same.
void CDatabaseRowModel::RemoveRowsIf(const std::function<bool(int64_t id)>& drop)
{
    for (int last = int(m_rows.size()) - 1; last >= 0;) {
        if (!drop(m_rows[size_t(last)].id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && drop(m_rows[size_t(first - 1)].id))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void CDatabaseRowModel::Clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Sends no signal, the shown texts being the same; the numbers count from the next sort on.
void CDatabaseRowModel::SetSortNumbers(int row, std::vector<std::pair<int, double>> numbers)
{
    if (row >= 0 && row < int(m_rows.size()))
        m_rows[size_t(row)].sortNumbers = std::move(numbers);
}

// Writes the cells that differ by more than letter case and announces the span of columns touched.
// Returns whether a text changed; a new background alone repaints the row but gives false. `row`
// must be valid. The `made` bits stay as they are, so a formatter would overwrite cells not yet
// made.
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

// Old texts stay in the cells until a read formats them anew, so new texts appear only with a
// formatter set.
void CDatabaseRowModel::RemakeRow(int row, const QColor& background)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    Row& target = m_rows[size_t(row)];
    target.made = 0;
    target.background = background;
    Q_EMIT dataChanged(index(row, 0), index(row, int(m_titles.size()) - 1));
}

void CDatabaseRowModel::SetCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0)
        return;
    Row& target = m_rows[size_t(row)];
    while (target.cells.size() <= column)
        target.cells.append(QString());
    target.cells[column] = text;
    // Marks the cell as made, or the formatter would replace the text at the next read.
    if (column < 32)
        target.made |= 1u << column;
    Q_EMIT dataChanged(index(row, column), index(row, column));
}
