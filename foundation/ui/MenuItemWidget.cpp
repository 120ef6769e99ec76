/*
 * Gives self-drawn menu items their hover state and their route to the command router. Entering
 * and leaving only trigger a repaint, in which the derived widget asks IsHot how to look.
 * SendItemCommand works from the action instead, through the menus that hold it.
 */
#include "foundation/ui/MenuItemWidget.h"

#include "platform/ui/CommandRouter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

CMenuItemWidget::CMenuItemWidget(QAction* item, QWidget* parent) : QWidget(parent), m_action(item) {}

bool CMenuItemWidget::IsHot() const
{
    // Comes first, so a disabled item never lights up, even under the mouse.
    if (!isEnabled())
        return false;
    if (underMouse())
        return true;
    const auto* menu = qobject_cast<const QMenu*>(parentWidget());
    return menu && m_action && menu->activeAction() == m_action;
}

void CMenuItemWidget::enterEvent(QEnterEvent*)
{
    update();
}

void CMenuItemWidget::leaveEvent(QEvent*)
{
    update();
}

void CMenuItemWidget::SendItemCommand(const QAction* item, int commandId)
{
    if (!item)
        return;
    QWidget* owner = nullptr;
    // An item can sit in several menus; the first whose chain of parents ends in something other
    // than a menu decides the target.
    for (QObject* object : item->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(object);
        if (!menu)
            continue;
        // Up through the sub-menus to the window part the outermost one
        // belongs to (the menu bar, a toolbar button, the window itself).
        QWidget* w = menu;
        while (qobject_cast<QMenu*>(w) && w->parentWidget())
            w = w->parentWidget();
        if (!qobject_cast<QMenu*>(w)) {
            owner = w;
            break;
        }
    }
    CCommandRouter::SendCommand(owner ? owner : QApplication::activeWindow(), commandId);
}
