#pragma once
// The split-screen grid of image views: rows x columns of panes separated by
// 4-pixel bars. Whenever the grid changes size it is split evenly again
// (each cell at least 50 pixels). A pane that cannot mark itself as active
// (property "qvMarkWhenActive" true) gets a red frame while it is active.

#include <QPointer>
#include <QWidget>

#include <vector>

class CQVSplitterWnd : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBarSize = 4;
    static constexpr int kBorder = 2;
    static constexpr int kMinPane = 50;

    explicit CQVSplitterWnd(QWidget* parent = nullptr);

    // Makes an empty grid; previous panes are deleted.
    void CreateStatic(int rows, int columns);
    int GetRowCount() const { return m_rows; }
    int GetColumnCount() const { return m_columns; }
    // Puts `pane` in the cell (the grid takes it over); deletes what was there.
    void SetPane(int row, int column, QWidget* pane);
    QWidget* GetPane(int row, int column) const;
    void DeleteView(int row, int column);
    void SetActivePane(int row, int column);
    QWidget* GetActivePane(int* row = nullptr, int* column = nullptr) const;
    // Ideal sizes after the last resize (pixels).
    int ColumnWidth(int column) const { return m_colWidths.at(column); }
    int RowHeight(int row) const { return m_rowHeights.at(row); }

Q_SIGNALS:
    void activePaneChanged(QWidget* pane);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void LayoutPanes();
    QRect CellRect(int row, int column) const;
    int BarAt(const QPoint& p, bool* vertical) const;

    int m_rows = 0;
    int m_columns = 0;
    std::vector<QPointer<QWidget>> m_panes; // row-major
    std::vector<int> m_colWidths, m_rowHeights;
    int m_activeRow = -1, m_activeColumn = -1;
    int m_dragBar = -1;
    bool m_dragVertical = false;
};
