/*
 * Draws a menu entry as a small grid of cells and sends its layout command when triggered. GridOf
 * turns the command id into rows and columns, the action keeps them, and its widget asks CellRects
 * for the cell positions at every paint. Because CellRects depends only on its arguments, the
 * geometry can be worked out without a widget.
 */
#include "foundation/ui/LayoutMenuItem.h"

#include "foundation/ui/MenuItemWidget.h"
#include "resources/ResourceIds.h"

#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWidget>

namespace {

class LayoutItemWidget : public CMenuItemWidget
{
public:
    LayoutItemWidget(CLayoutMenuItem* item, QWidget* parent) : CMenuItemWidget(item, parent), m_item(item)
    {
        setFixedSize(CLayoutMenuItem::ItemSize());
        setMouseTracking(true);
        // The widget paints no caption, so the tool tip is the place where the text can be read.
        setToolTip(item->text());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_item)
            return;
        QPainter p(this);
        const bool hot = IsHot();
        const QPalette& pal = palette();
        if (hot)
            p.fillRect(rect(), pal.color(QPalette::Highlight).lighter(170));
        // Base-coloured cells outlined in the text colour: a menu's background
        // is often the base colour itself, and unframed cells vanish in it.
        const QPalette::ColorGroup group = m_item->isEnabled() ? QPalette::Active : QPalette::Disabled;
        p.setPen(QPen(pal.color(group, QPalette::Text), 1));
        p.setBrush(pal.color(group, QPalette::Base));
        for (const QRect& r : CLayoutMenuItem::CellRects(m_item->Rows(), m_item->Columns(), rect()))
            p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setBrush(Qt::NoBrush);
        // The same inset as in CellRects, so the frame surrounds the grid. Change both together.
        const QRect frame = rect().adjusted(15, 5, -15, -5);
        if (m_item->isChecked() || hot) {
            // Sunken when checked, raised when only hot.
            const QColor dark = pal.color(QPalette::Dark), light = pal.color(QPalette::Light);
            const bool sunken = m_item->isChecked();
            p.setPen(sunken ? dark : light);
            p.drawLine(frame.topLeft(), frame.topRight());
            p.drawLine(frame.topLeft(), frame.bottomLeft());
            p.setPen(sunken ? light : dark);
            p.drawLine(frame.bottomLeft(), frame.bottomRight());
            p.drawLine(frame.topRight(), frame.bottomRight());
        }
    }

private:
    QPointer<CLayoutMenuItem> m_item;
};

} // namespace

// The ids name rows first while QSize holds columns first, so ID_LAYOUT_1X2, one row of two cells,
// answers {2, 1}.
QSize CLayoutMenuItem::GridOf(int id)
{
    switch (id) {
    case ID_LAYOUT_1X1:
        return {1, 1};
    case ID_LAYOUT_1X2:
        return {2, 1};
    case ID_LAYOUT_2X1:
        return {1, 2};
    case ID_LAYOUT_2X2:
        return {2, 2};
    case ID_LAYOUT_1X3:
        return {3, 1};
    case ID_LAYOUT_2X3:
        return {3, 2};
    case ID_LAYOUT_3X3:
        return {3, 3};
    case ID_LAYOUT_3X1:
        return {1, 3};
    case ID_LAYOUT_3X2:
        return {2, 3};
    case ID_LAYOUT_1X4:
        return {4, 1};
    case ID_LAYOUT_2X4:
        return {4, 2};
    case ID_LAYOUT_2X5:
        return {5, 2};
    case ID_LAYOUT_5X2:
        return {2, 5};
    default:
        // An unknown id gives an empty grid: CellRects then answers no cells, and the item stays
        // blank but for its highlight and frame.
        return {0, 0};
    }
}

std::vector<QRect> CLayoutMenuItem::CellRects(int rows, int columns, const QRect& buttonRect)
{
    std::vector<QRect> cells;
    // Also guards the divisions below against zero.
    if (rows <= 0 || columns <= 0)
        return cells;
    const QRect r = buttonRect.adjusted(15, 5, -15, -5);
    const int w = r.width(), h = r.height();
    // n cells have n - 1 gaps of 2 pixels between them, hence the + 2. The division rounds down,
    // and rx and ry are the pixels left over, half of which go before the first cell. For 5 rows
    // in a 50-pixel-high button, h = 40, ch = 32 / 5 = 6 and ry = 40 - 40 + 2 = 2, so the rows
    // start at y = 6, 14, 22, 30 and 38.
    const int cw = (w - columns * 2 + 2) / columns;
    const int rx = w - columns * (cw + 2) + 2;
    const int ch = (h - rows * 2 + 2) / rows;
    const int ry = h - rows * (ch + 2) + 2;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            cells.emplace_back(r.left() + rx / 2 + j * (cw + 2), r.top() + ry / 2 + i * (ch + 2), cw, ch);
    return cells;
}

CLayoutMenuItem::CLayoutMenuItem(int id, const QString& text, QObject* parent) : QWidgetAction(parent), m_commandId(id)
{
    const QSize grid = GridOf(id);
    rows = grid.height();
    columns = grid.width();
    setText(text);
    connect(this, &QAction::triggered, this, [this] { CMenuItemWidget::SendItemCommand(this, m_commandId); });
}

QWidget* CLayoutMenuItem::createWidget(QWidget* parent)
{
    return new LayoutItemWidget(this, parent);
}

// The check and enabled states are copied once and not kept in step afterwards. With a null parent
// the caller owns the copy.
CLayoutMenuItem* CLayoutMenuItem::Clone(QObject* parent) const
{
    auto* copy = new CLayoutMenuItem(m_commandId, text(), parent);
    copy->rows = rows;
    copy->columns = columns;
    copy->setEnabled(isEnabled());
    copy->setCheckable(isCheckable());
    copy->setChecked(isChecked());
    return copy;
}
