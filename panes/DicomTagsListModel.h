#pragma once
// The rows a DICOM tags list shows and the texts of its cells, without any
// widget: the filter, the column layout, the copy texts and the reading of a
// tag back from its row text live here so they can be tested alone.
#include "model/DicomTagNode.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Which optional columns a list has, after tag and description.
enum TagListColumns : int {
    ColumnVR = 1,
    ColumnVM = 2,
    ColumnLength = 4,
    ColumnValue = 8,
};

class CDicomTagsListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CDicomTagsListModel(QObject* parent = nullptr);

    // Makes the columns: tag, description, then VR, VM, length and value as
    // the flags say, and the edit operation in edit mode.
    void SetColumns(int flags, bool editColumn);
    // Columns with these captions (string ids; 0 for an empty caption) and
    // the value in column `valueColumn`.
    void SetCustomColumns(std::vector<int> headers, int valueColumn);
    int GetColumnFlags() const { return m_flags; }
    // Index of the "Value" column; 0 when there is none.
    int GetValueColumn() const { return m_valueColumn; }

    // The shown rows: those of `rows` that match `filter`, in their order.
    void SetRows(const std::vector<DicomTagNode>& rows, const QString& filter);
    // The same from rows an object built and shares: without a filter the
    // list shows them as they are, without a copy (a change of a shown row
    // makes a copy of its own first).
    void SetRows(std::shared_ptr<const std::vector<DicomTagNode>> rows, const QString& filter);
    // The single row shown while an object's tags are being read.
    void ShowPlaceholder();
    void Clear();
    const std::vector<DicomTagNode>& Rows() const { return m_sharedRows ? *m_sharedRows : m_rows; }
    // Changes one shown row's value and edit state.
    void SetRowValue(int row, const QString& value, int state);
    void SetRowState(int row, int state);
    void SetRowLength(int row, const QString& length);

    // A row matches when the filter occurs in its tag (with its indentation),
    // description, VR, VM, length or value, ASCII letters in any case. An
    // empty filter keeps every row.
    static bool MatchesFilter(const DicomTagNode& row, const QString& filter);

    // The text of a cell by column number: the layouts in use are tag,
    // description, value (flags 8) and every column (flags 15).
    virtual QString CellText(int row, int column) const;
    // The cells of these rows joined by tabs, the rows by "\r\n" (no line
    // break after the last row).
    QString CopyText(const std::vector<int>& rows) const;
    // The value cells of these rows joined by "\r\n".
    QString CopyValueText(const std::vector<int>& rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // The rows to change: the list's own, made from the shared ones first.
    std::vector<DicomTagNode>& OwnRows();

    std::vector<DicomTagNode> m_rows;                              // shown unless rows are shared
    std::shared_ptr<const std::vector<DicomTagNode>> m_sharedRows; // shown as they are; never changed
    std::vector<int> m_headers;                                    // string ids of the columns
    int m_flags = ColumnValue;
    int m_valueColumn = 0;
};

// Group and element of a row's tag text: its two hexadecimal words, "(0010,0010)"
// and "   (FFFE,E00D)" alike. False unless the text holds exactly two words.
bool ParseTagText(const QString& text, std::uint16_t& group, std::uint16_t& element);
