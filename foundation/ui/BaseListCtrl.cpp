/*
 * Shows a model as a flat, row-selecting list that sorts on header clicks. A click passes through
 * OnHeaderClicked, which picks the direction, to SortBy, which remembers it, moves the sort mark
 * and has the model sort itself. The remembered column and order decide what the next click does.
 */
#include "foundation/ui/BaseListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>

CBaseListCtrl::CBaseListCtrl(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    // Lets the view measure one row for all, which keeps long lists fast but requires rows of
    // equal height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // Clicks are handled here instead of by Qt's own sorting, so the sortable flag can block them.
    connect(header(), &QHeaderView::sectionClicked, this, &CBaseListCtrl::OnHeaderClicked);
}

void CBaseListCtrl::OnHeaderClicked(int column)
{
    if (!sortable || !model())
        return;
    // A second click on column 2 turns ascending into descending, a third turns it back; another
    // column starts ascending.
    SortBy(column,
           column == m_sortColumn && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CBaseListCtrl::SortBy(int column, Qt::SortOrder order)
{
    // Stored before the model check, so the choice is remembered even without a model, though
    // nothing is sorted then.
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
    // The selection lists every cell, in any order, so the lowest row is searched for; child rows
    // are skipped because their numbers count within their parent.
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
        if (!index.parent().isValid() && (first < 0 || index.row() < first))
            first = index.row();
    return first;
}

void CBaseListCtrl::FitColumnsToTitles()
{
    QHeaderView* bar = header();
    if (!bar || !model())
        return;
    const QFontMetrics metrics(bar->font());
    const int mark = bar->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, bar);
    const int margin = 2 * bar->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, bar);
    for (int column = 0; column < bar->count(); ++column) {
        // Hidden and zero-width columns stay as they are, since widening would make a collapsed
        // column appear.
        if (bar->isSectionHidden(column) || bar->sectionSize(column) <= 0)
            continue;
        const QString title = model()->headerData(column, Qt::Horizontal).toString();
        // A title 90 wide with a mark of 10 and margins of 2 * 4 needs 90 + 10 + 8 + 4 = 112
        // pixels. Wider columns are never shrunk.
        const int needed = metrics.horizontalAdvance(title) + mark + margin + 4;
        if (bar->sectionSize(column) < needed)
            bar->resizeSection(column, needed);
    }
}
