#include "panes/ViewTree.h"

#include <QPainter>

CViewTree::CViewTree(QWidget* parent) : QTreeView(parent), m_model(new CBrowserTreeModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    // Four levels (root, patient, study, series) stand before a file's name:
    // at the style's 20 pixels each, a name in the pane's 220 pixels loses its
    // end. 12 pixels still leave the expand arrow room.
    setIndentation(12);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(false);
    setMouseTracking(true); // hot tracking of the row under the mouse
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

BrowserItem* CViewTree::SelectedItem() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : CBrowserTreeModel::ItemOf(rows.front());
}

void CViewTree::SelectItem(BrowserItem* item)
{
    if (!item) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->IndexOf(item);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

bool CViewTree::IsExpanded(const BrowserItem* item) const
{
    return item && isExpanded(m_model->IndexOf(item));
}

void CViewTree::Expand(const BrowserItem* item)
{
    if (item)
        expand(m_model->IndexOf(item));
}

BrowserItem* CViewTree::ItemAt(const QPoint& point) const
{
    return CBrowserTreeModel::ItemOf(indexAt(point));
}

void CViewTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.isValid() && !index.parent().isValid()) {
        // Roots stand out as bands in the button face colour, the full row wide.
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()),
                          palette().color(QPalette::Button));
        QStyleOptionViewItem band = option;
        band.palette.setColor(QPalette::Text, palette().color(QPalette::ButtonText));
        QTreeView::drawRow(painter, band, index);
        return;
    }
    QTreeView::drawRow(painter, option, index);
}
