#pragma once
// Base of the program's list controls: a report list over a model, whose
// header clicks sort by the clicked column (toggling the direction) only
// when the list is sortable.

#include <QTreeView>

class QAbstractItemView;

class CBaseListCtrl : public QTreeView
{
    Q_OBJECT
public:
    explicit CBaseListCtrl(QWidget* parent = nullptr);

    bool IsSortable() const { return sortable; }
    void SetSortable(bool on) { sortable = on; }
    // Sorts by the column in the order as a header click would have, so that
    // the next click on that column toggles from there.
    void SortBy(int column, Qt::SortOrder order);
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }
    // Widens every shown column that is narrower than its title (with room
    // for the sort mark): the list scrolls sideways rather than cutting
    // "Accession number" to "Accession numb".
    void FitColumnsToTitles();

protected:
    bool sortable = false;

private:
    void OnHeaderClicked(int column);
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The first selected row (lowest index); -1 when none is selected.
int GetFirstSelectedItem(const QAbstractItemView* list);
