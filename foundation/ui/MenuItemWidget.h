#pragma once
// The widget of a menu item that draws itself, and the command its item sends.

#include <QPointer>
#include <QWidget>

class QAction;

// Repainted as the mouse enters and leaves it. It takes no mouse button
// itself: the menu it sits in activates its item on a click as it does for
// Return and for the accessibility action, closing first (the command may
// change the window's layout), so every road ends in the item's triggered().
class CMenuItemWidget : public QWidget
{
public:
    CMenuItemWidget(QAction* item, QWidget* parent);

    // Under the mouse, or the item the menu's keyboard selection is on.
    bool IsHot() const;

    // Sends `commandId` to the window the outermost menu holding `item` was
    // opened from (the active window when that menu has no owner). Items
    // connect their triggered() to it.
    static void SendItemCommand(const QAction* item, int commandId);

protected:
    const QAction* Item() const { return m_action; }

    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPointer<QAction> m_action;
};
