#pragma once
// The browser's tree control: a QTreeView over a CBrowserTreeModel that
// paints root items as bands in the palette's button colours across the
// whole row. It never starts a drag.
#include "panes/BrowserTreeModel.h"

#include <QTreeView>

class CViewTree : public QTreeView
{
    Q_OBJECT
public:
    explicit CViewTree(QWidget* parent = nullptr);

    CBrowserTreeModel* Model() const { return m_model; }

    BrowserItem* SelectedItem() const;
    // Selects the item (null clears the selection) and scrolls it into view.
    void SelectItem(BrowserItem* item);
    bool IsExpanded(const BrowserItem* item) const;
    void Expand(const BrowserItem* item);
    BrowserItem* ItemAt(const QPoint& point) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CBrowserTreeModel* m_model;
};
