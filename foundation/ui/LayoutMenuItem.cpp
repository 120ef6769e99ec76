#include "foundation/ui/LayoutMenuItem.h"

#include "foundation/ui/MenuItemWidget.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

class LayoutItemWidget : public CMenuItemWidget
{
public:
    LayoutItemWidget(CLayoutMenuItem* item, QWidget* parent) : CMenuItemWidget(parent), item(item)
    {
        setFixedSize(CLayoutMenuItem::ItemSize());
        setMouseTracking(true);
        setToolTip(item->text());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!item)
            return;
        QPainter p(this);
        const bool hot = underMouse() && isEnabled();
        const QPalette& pal = palette();
        if (hot)
            p.fillRect(rect(), pal.color(QPalette::Highlight).lighter(170));
        const QColor cell =
            item->isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Disabled, QPalette::Text);
        for (const QRect& r : CLayoutMenuItem::CellRects(item->Rows(), item->Columns(), rect()))
            p.fillRect(r, cell);
        const QRect frame = rect().adjusted(15, 5, -15, -5);
        if (item->isChecked() || hot) {
            // Sunken when checked, raised when only hot.
            const QColor dark = pal.color(QPalette::Dark), light = pal.color(QPalette::Light);
            const bool sunken = item->isChecked();
            p.setPen(sunken ? dark : light);
            p.drawLine(frame.topLeft(), frame.topRight());
            p.drawLine(frame.topLeft(), frame.bottomLeft());
            p.setPen(sunken ? light : dark);
            p.drawLine(frame.bottomLeft(), frame.bottomRight());
            p.drawLine(frame.topRight(), frame.bottomRight());
        }
    }
    std::optional<int> ClickCommand() const override
    {
        return item ? std::optional<int>(item->CommandId()) : std::nullopt;
    }

private:
    QPointer<CLayoutMenuItem> item;
};

} // namespace

QSize CLayoutMenuItem::GridOf(int id)
{
    switch (id) {
    case 40256:
        return {1, 1};
    case 40257:
        return {2, 1};
    case 40258:
        return {1, 2};
    case 40259:
        return {2, 2};
    case 40260:
        return {3, 1};
    case 40261:
        return {3, 2};
    case 40262:
        return {3, 3};
    case 40263:
        return {1, 3};
    case 40264:
        return {2, 3};
    case 40265:
        return {4, 1};
    case 40266:
        return {4, 2};
    case 40267:
        return {5, 2};
    case 40268:
        return {2, 5};
    default:
        return {0, 0};
    }
}

std::vector<QRect> CLayoutMenuItem::CellRects(int rows, int columns, const QRect& buttonRect)
{
    std::vector<QRect> cells;
    if (rows <= 0 || columns <= 0)
        return cells;
    const QRect r = buttonRect.adjusted(15, 5, -15, -5);
    const int w = r.width(), h = r.height();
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
}

QWidget* CLayoutMenuItem::createWidget(QWidget* parent)
{
    return new LayoutItemWidget(this, parent);
}

CLayoutMenuItem* CLayoutMenuItem::Clone(QObject* parent) const
{
    auto* copy = new CLayoutMenuItem(m_commandId, text(), parent);
    copy->rows = rows;
    copy->columns = columns;
    copy->setCheckable(isCheckable());
    copy->setChecked(isChecked());
    return copy;
}
