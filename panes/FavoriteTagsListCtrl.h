#pragma once
// The "Favorite Tags" list: one row for every occurrence of every favourite
// tag in the current object (a bare row when it has none), and the command
// that removes tags from the favourites.
#include "panes/DicomTagsListCtrl.h"

class CFavoriteTagsListCtrl : public CDicomTagsListCtrl
{
    Q_OBJECT
public:
    explicit CFavoriteTagsListCtrl(QWidget* parent = nullptr);

    void FillList(const QString& filter) override;
    void OnRemoveFromFavorite();

protected:
    bool CanAddToFavorite() const override { return false; }
    bool CanRemoveFromFavorite() const override { return CanCopy(); }
    int ContextMenuId() const override;
};
