#include "foundation/ui/BaseListCtrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>

CBaseListCtrl::CBaseListCtrl(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this, &CBaseListCtrl::OnHeaderClicked);
}

void CBaseListCtrl::OnHeaderClicked(int column)
{
    if (!sortable || !model())
        return;
    SortBy(column,
           column == m_sortColumn && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CBaseListCtrl::SortBy(int column, Qt::SortOrder order)
{
    m_sortOrder = order;
    m_sortColumn = column;
    if (!model())
        return;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, m_sortOrder);
    model()->sort(column, m_sortOrder);
}

int GetFirstSelectedItem(const QAbstractItemView* list)
{
    if (!list || !list->selectionModel())
        return -1;
    int first = -1;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
        if (!index.parent().isValid() && (first < 0 || index.row() < first))
            first = index.row();
    return first;
}
