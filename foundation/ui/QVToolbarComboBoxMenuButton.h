#pragma once
// A toolbar combo box whose drop-down is a menu of the resources (colour
// maps, fusion colours) instead of the combo's own list.

#include "foundation/ui/QVToolbarComboBoxButton.h"

#include <QDataStream>

class CQVToolbarComboBoxMenuButton : public CQVToolbarComboBoxButton
{
    Q_OBJECT
public:
    CQVToolbarComboBoxMenuButton(int commandId, int imageIndex, bool editable, int width, int menuId,
                                 QObject* parent = nullptr);

    int MenuId() const { return menuId; }
    // Opens the menu's first popup under the combo; false when the menu
    // resource is missing.
    bool OnClick();

    void Serialize(QDataStream& out) const;
    void Deserialize(QDataStream& in);
    CQVToolbarComboBoxButton* Clone(QObject* parent = nullptr) const override;

private:
    int menuId;
};
