/*
 * Holds child widgets in a row-major grid, sizes them, and tracks which one is active. The column
 * widths and row heights drive the geometry: a resize resets them to equal shares, dragging a bar
 * shifts size between two neighbours, and LayoutPanes turns them into pane rectangles through
 * CellRect. An event filter on the panes sees presses and focus changes and passes them to
 * SetActivePane, which repaints and emits the signal. CreateStatic has to run before SetPane,
 * because without cells each position is out of range.
 */
#include "foundation/ui/QVSplitterWnd.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

CQVSplitterWnd::CQVSplitterWnd(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt delivers move events only while a button is held, and the cursor could
    // not change when the pointer passes over a bar.
    setMouseTracking(true);
}

void CQVSplitterWnd::CreateStatic(int r, int c)
{
    for (auto& p : m_panes)
        delete p.data();
    m_rows = std::max(1, r);
    m_columns = std::max(1, c);
    m_panes.assign(size_t(m_rows) * m_columns, nullptr);
    m_colWidths.assign(m_columns, 0);
    m_rowHeights.assign(m_rows, 0);
    m_activeRow = m_activeColumn = -1;
    // The new sizes are still 0 and the widget itself has not been resized, so the handler is
    // called directly to compute them.
    QResizeEvent e(size(), size());
    resizeEvent(&e);
}

void CQVSplitterWnd::SetPane(int row, int column, QWidget* pane)
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return;
    auto& slot = m_panes[size_t(row) * m_columns + column];
    // Setting the pane that is already in the cell must not delete it; any other occupant is
    // destroyed at once.
    if (slot && slot != pane)
        delete slot.data();
    slot = pane;
    if (pane) {
        pane->setParent(this);
        pane->installEventFilter(this);
        pane->show();
    }
    LayoutPanes();
}

QWidget* CQVSplitterWnd::GetPane(int row, int column) const
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        return nullptr;
    return m_panes[size_t(row) * m_columns + column];
}

void CQVSplitterWnd::DeleteView(int row, int column)
{
    SetPane(row, column, nullptr);
}

void CQVSplitterWnd::SetActivePane(int row, int column)
{
    // An empty or out-of-range cell cannot become active, and choosing the active cell again emits
    // no signal.
    if (!GetPane(row, column) || (row == m_activeRow && column == m_activeColumn))
        return;
    m_activeRow = row;
    m_activeColumn = column;
    update();
    Q_EMIT activePaneChanged(GetPane(row, column));
}

QWidget* CQVSplitterWnd::GetActivePane(int* row, int* column) const
{
    if (row)
        *row = m_activeRow;
    if (column)
        *column = m_activeColumn;
    // With no active pane both indices are -1, which GetPane's range check turns into null.
    return GetPane(m_activeRow, m_activeColumn);
}

void CQVSplitterWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const int cx = width(), cy = height();
    if (windowState() & Qt::WindowMinimized || cx <= 0 || cy <= 0 || m_rows == 0)
        return;
    // Always split evenly on a change of size.
    for (int& w : m_colWidths)
        w = std::max(kMinPane, static_cast<int>(static_cast<double>(cx) / m_columns));
    // The share is truncated: a height of 400 over 3 rows gives 133 each, and CellRect hands the
    // pixel left over to the last row.
    for (int& h : m_rowHeights)
        h = std::max(kMinPane, static_cast<int>(static_cast<double>(cy) / m_rows));
    LayoutPanes();
}

QRect CQVSplitterWnd::CellRect(int row, int column) const
{
    // Ideal sizes include the bar; the last cell takes what is left.
    int x = 0;
    for (int c = 0; c < column; ++c)
        x += m_colWidths[c];
    int y = 0;
    for (int r = 0; r < row; ++r)
        y += m_rowHeights[r];
    // With two columns of 200 in a width of 400, the first cell is 196 wide, the bar covers x 196
    // to 199, and the last cell starts at 200 and keeps its full 200.
    const int w = column == m_columns - 1 ? width() - x : m_colWidths[column] - kBarSize;
    const int h = row == m_rows - 1 ? height() - y : m_rowHeights[row] - kBarSize;
    return QRect(x, y, std::max(0, w), std::max(0, h));
}

void CQVSplitterWnd::LayoutPanes()
{
    // Panes are inset by kBorder on each side, which leaves the strip where paintEvent draws the
    // frame of the active pane.
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c)
            if (QWidget* p = GetPane(r, c))
                p->setGeometry(CellRect(r, c).adjusted(kBorder, kBorder, -kBorder, -kBorder));
    update();
}

void CQVSplitterWnd::paintEvent(QPaintEvent*)
{
    QWidget* active = GetActivePane();
    if (!active || !active->property("qvMarkWhenActive").toBool())
        return;
    QPainter p(this);
    p.setPen(QPen(QColor(255, 0, 0), 3));
    p.setBrush(Qt::NoBrush);
    // Growing the pane by kBorder gives back its cell. The right and bottom take 1 less because
    // the outline of drawRect lies one pixel beyond the given width and height.
    p.drawRect(active->geometry().adjusted(-kBorder, -kBorder, kBorder - 1, kBorder - 1));
}

bool CQVSplitterWnd::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::FocusIn) {
        for (int r = 0; r < m_rows; ++r)
            for (int c = 0; c < m_columns; ++c)
                if (GetPane(r, c) == watched)
                    SetActivePane(r, c);
    }
    // The base filter returns false, so the pane still receives the press or focus event that made
    // it active.
    return QWidget::eventFilter(watched, e);
}

// Returns the index of the cell before the bar, or -1 with *vertical left untouched. The hit zone
// is kBorder wider than the bar on both sides: for a first column of 200 it runs from x 194 to
// 201. Column bars are tested first, so they win where two bars cross.
int CQVSplitterWnd::BarAt(const QPoint& p, bool* vertical) const
{
    int x = 0;
    for (int c = 0; c + 1 < m_columns; ++c) {
        x += m_colWidths[c];
        if (p.x() >= x - kBarSize - kBorder && p.x() < x + kBorder) {
            *vertical = true;
            return c;
        }
    }
    int y = 0;
    for (int r = 0; r + 1 < m_rows; ++r) {
        y += m_rowHeights[r];
        if (p.y() >= y - kBarSize - kBorder && p.y() < y + kBorder) {
            *vertical = false;
            return r;
        }
    }
    return -1;
}

void CQVSplitterWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_dragBar = BarAt(e->position().toPoint(), &m_dragVertical);
    QWidget::mousePressEvent(e);
}

void CQVSplitterWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (m_dragBar < 0) {
        bool vertical = false;
        const int bar = BarAt(p, &vertical);
        setCursor(bar < 0 ? Qt::ArrowCursor : vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
        return;
    }
    // Moves the boundary between two cells; neither gets below the minimum.
    std::vector<int>& sizes = m_dragVertical ? m_colWidths : m_rowHeights;
    int start = 0;
    for (int i = 0; i < m_dragBar; ++i)
        start += sizes[i];
    // The sum of the two neighbours stays constant during a drag, so the cells beyond them do not
    // move.
    const int pair = sizes[m_dragBar] + sizes[m_dragBar + 1];
    // The stored size includes the bar at its end, so adding half a bar keeps the middle of the
    // bar under the pointer.
    const int pos = (m_dragVertical ? p.x() : p.y()) - start + kBarSize / 2;
    // With a pair of 400 and pos 382, the first cell stops at 350 and the second keeps 50. The
    // inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires.
    sizes[m_dragBar] = std::clamp(pos, kMinPane, std::max(kMinPane, pair - kMinPane));
    sizes[m_dragBar + 1] = pair - sizes[m_dragBar];
    LayoutPanes();
}

void CQVSplitterWnd::mouseReleaseEvent(QMouseEvent* e)
{
    m_dragBar = -1;
    QWidget::mouseReleaseEvent(e);
}
