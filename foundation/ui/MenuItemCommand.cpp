/*
 * Closes the chain of menus around a clicked item widget by walking up its parents, then sends the
 * command to the window behind them.
 */
#include "foundation/ui/MenuItemCommand.h"

#include "platform/CommandRouter.h"

#include <QApplication>
#include <QMenu>

void SendMenuItemCommand(const QWidget* itemWidget, int commandId)
{
    QWidget* owner = nullptr;
    for (QWidget* w = itemWidget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            // A sub-menu's parent is another menu, so only the outermost one supplies the owner.
            if (menu->parentWidget() && !qobject_cast<QMenu*>(menu->parentWidget()))
                owner = menu->parentWidget();
            menu->hide();
        }
    }
    CCommandRouter::SendCommand(owner ? owner : QApplication::activeWindow(), commandId);
}
