/*
 * Serves DICOM tag rows to a Qt view as cell text, alignment and a background for edited rows. The
 * rows sit in one of two stores, the model's own vector or a shared const one shown without a
 * copy: reads go through Rows(), and changes to a single row go through OwnRows(), which copies
 * shared rows first. The columns are a separate list of string ids plus the index of the value
 * column. Replacing rows or columns resets the model, while a change to one row emits dataChanged
 * for it alone.
 */
#include "panes/DicomTagsListModel.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "resources/ResourceIds.h"

#include <QColor>
#include <QRegularExpression>

namespace {

// Columns by number, whichever layout the list has: the cell texts are served
// the same way for the three-column and the full layout.
QString EditStateText(int state)
{
    switch (state) {
    case TagEditAdd:
        return LoadResString(IDS_TAG_EDIT_ADD);
    case TagEditChange:
        return LoadResString(IDS_TAG_EDIT_CHANGE);
    case TagEditDelete:
        return LoadResString(IDS_TAG_EDIT_DELETE);
    default:
        return {};
    }
}

bool Contains(const QString& text, const QString& filter)
{
    return FindNoCase(text, filter) >= 0;
}

} // namespace

CDicomTagsListModel::CDicomTagsListModel(QObject* parent) : QAbstractTableModel(parent)
{
    SetColumns(ColumnValue, false);
}

void CDicomTagsListModel::SetColumns(int flags, bool editColumn)
{
    beginResetModel();
    m_flags = flags;
    m_headers = {IDS_DUMP_GROUP_ELEMENT, IDS_DUMP_DESCRIPTION};
    // Column 0 is the tag, which leaves 0 free to mean that there is no value column.
    m_valueColumn = 0;
    if (flags & ColumnVR)
        m_headers.push_back(IDS_DUMP_VR);
    if (flags & ColumnVM)
        m_headers.push_back(IDS_DUMP_VM);
    if (flags & ColumnLength)
        m_headers.push_back(IDS_DUMP_LENGTH);
    if (flags & ColumnValue) {
        // The size before the push is the index the column gets: flags 8 give 2, flags 15 give 5.
        m_valueColumn = int(m_headers.size());
        m_headers.push_back(IDS_DUMP_VALUE);
    }
    if (editColumn)
        m_headers.push_back(IDS_TAG_EDIT_OPERATION);
    endResetModel();
}

void CDicomTagsListModel::SetCustomColumns(std::vector<int> headers, int valueColumn)
{
    beginResetModel();
    m_headers = std::move(headers);
    m_valueColumn = valueColumn;
    endResetModel();
}

std::vector<DicomTagNode>& CDicomTagsListModel::OwnRows()
{
    if (m_sharedRows) {
        // Copied before the reset, which frees the shared vector if this was its last owner.
        m_rows = *m_sharedRows;
        m_sharedRows.reset();
    }
    return m_rows;
}

void CDicomTagsListModel::SetRows(std::shared_ptr<const std::vector<DicomTagNode>> rows, const QString& filter)
{
    // A filter picks a subset and so needs a vector of its own; a null pointer is shown as an
    // empty list.
    if (!rows || !filter.isEmpty()) {
        SetRows(rows ? *rows : std::vector<DicomTagNode>(), filter);
        return;
    }
    beginResetModel();
    m_rows = std::vector<DicomTagNode>();
    m_sharedRows = std::move(rows);
    endResetModel();
}

void CDicomTagsListModel::SetRows(const std::vector<DicomTagNode>& rows, const QString& filter)
{
    beginResetModel();
    // `rows` may be the shared rows shown so far: they live until the copy is made.
    const std::shared_ptr<const std::vector<DicomTagNode>> shown = std::move(m_sharedRows);
    m_rows.clear();
    if (filter.isEmpty()) {
        m_rows = rows;
    } else {
        for (const DicomTagNode& row : rows) {
            if (MatchesFilter(row, filter))
                m_rows.push_back(row);
        }
    }
    endResetModel();
}

void CDicomTagsListModel::ShowPlaceholder()
{
    beginResetModel();
    m_sharedRows.reset();
    m_rows.clear();
    m_rows.emplace_back(nullptr, QString(), QStringLiteral("Retrieving data..."), QString(), QString(), QString(),
                        QString(), TagEditNone);
    endResetModel();
}

void CDicomTagsListModel::Clear()
{
    beginResetModel();
    m_sharedRows.reset();
    m_rows.clear();
    endResetModel();
}

void CDicomTagsListModel::SetRowValue(int row, const QString& value, int state)
{
    if (row < 0 || row >= rowCount())
        return;
    // Taken first: `value` may be a text of the shared rows, which OwnRows may free.
    const QString newValue = value;
    DicomTagNode& node = OwnRows()[std::size_t(row)];
    node.value = newValue;
    node.state = state;
    // The whole row is announced because the state decides the background of every cell in it.
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CDicomTagsListModel::SetRowLength(int row, const QString& length)
{
    if (row < 0 || row >= rowCount())
        return;
    const QString newLength = length;
    OwnRows()[std::size_t(row)].length = newLength;
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CDicomTagsListModel::SetRowState(int row, int state)
{
    if (row < 0 || row >= rowCount())
        return;
    // This passes a reference into the current rows, which SetRowValue copies before it calls
    // OwnRows.
    SetRowValue(row, Rows()[std::size_t(row)].value, state);
}

bool CDicomTagsListModel::MatchesFilter(const DicomTagNode& row, const QString& filter)
{
    if (filter.isEmpty())
        return true;
    // Stored texts are searched one by one, so a filter cannot match across two columns, and the
    // "0" that CellText shows for an empty VM or length is not found.
    return Contains(row.tag, filter) || Contains(row.description, filter) || Contains(row.vr, filter) ||
           Contains(row.vm, filter) || Contains(row.length, filter) || Contains(row.value, filter);
}

QString CDicomTagsListModel::CellText(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const DicomTagNode& node = Rows()[std::size_t(row)];
    switch (column) {
    case 0:
        return node.tag;
    case 1:
        return node.description;
    case 2:
        // With flags 8 the value is column 2; with flags 15 that place holds the VR and the value
        // moves to 5.
        return m_valueColumn == 2 ? node.value : node.vr;
    case 3:
        return node.vm.isEmpty() ? QStringLiteral("0") : node.vm;
    case 4:
        return node.length.isEmpty() ? QStringLiteral("0") : node.length;
    case 5:
        return node.value;
    case 6:
        return EditStateText(node.state);
    default:
        return {};
    }
}

QString CDicomTagsListModel::CopyText(const std::vector<int>& rows) const
{
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        // CellText is virtual, so the copied text follows a subclass's cells. Here a row out of
        // range gives empty cells: just two tabs with three columns.
        for (int column = 0; column < columnCount(); ++column)
            cells << CellText(row, column);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QStringLiteral("\r\n"));
}

QString CDicomTagsListModel::CopyValueText(const std::vector<int>& rows) const
{
    QStringList lines;
    // 0 means no value column, and an index set by SetCustomColumns may lie past the headers.
    if (m_valueColumn == 0 || m_valueColumn >= columnCount())
        return {};
    for (int row : rows)
        lines << CellText(row, m_valueColumn);
    return lines.join(QStringLiteral("\r\n"));
}

int CDicomTagsListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(Rows().size());
}

int CDicomTagsListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant CDicomTagsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        // Alignment goes by caption id instead of column number, so it fits either layout; id 0 is
        // left-aligned.
        const int header = index.column() < int(m_headers.size()) ? m_headers[std::size_t(index.column())] : 0;
        const bool centred = header == IDS_DUMP_GROUP_ELEMENT || header == IDS_DUMP_VR || header == IDS_DUMP_VM ||
                             header == IDS_DUMP_LENGTH;
        return QVariant::fromValue(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    }
    // Edited rows are marked in pure red behind unchanged text.
    if (role == Qt::BackgroundRole && Rows()[std::size_t(index.row())].state != TagEditNone)
        return QColor(255, 0, 0);
    return {};
}

QVariant CDicomTagsListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(m_headers.size()))
        return {};
    const int id = m_headers[std::size_t(section)];
    return id ? LoadResString(unsigned(id)) : QString();
}

bool ParseTagText(const QString& text, std::uint16_t& group, std::uint16_t& element)
{
    // All ASCII letters count, not just hexadecimal ones, so that a bad word fails as a whole. In
    // "(00xx,0010)" the first word is "00xx", which toUInt rejects; a hexadecimal pattern would
    // stop at "00" and accept the tag as (0000,0010).
    static const QRegularExpression word(QStringLiteral("[0-9a-zA-Z]+"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    if (words.size() != 2)
        return false;
    bool okGroup = false;
    bool okElement = false;
    const uint g = words[0].toUInt(&okGroup, 16);
    const uint e = words[1].toUInt(&okElement, 16);
    // toUInt takes up to 32 bits, so "12345" converts and has to be refused by range.
    if (!okGroup || !okElement || g > 0xFFFF || e > 0xFFFF)
        return false;
    // The outputs are written only on success; after false they hold what the caller put there.
    group = std::uint16_t(g);
    element = std::uint16_t(e);
    return true;
}
