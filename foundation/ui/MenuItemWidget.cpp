#include "foundation/ui/MenuItemWidget.h"

#include "platform/ui/CommandRouter.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

void CMenuItemWidget::enterEvent(QEnterEvent*)
{
    update();
}

void CMenuItemWidget::leaveEvent(QEvent*)
{
    update();
}

void CMenuItemWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    const std::optional<int> id = ClickCommand();
    if (!id)
        return;
    QWidget* owner = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            if (menu->parentWidget() && !qobject_cast<QMenu*>(menu->parentWidget()))
                owner = menu->parentWidget();
            menu->hide();
        }
    }
    CCommandRouter::SendCommand(owner ? owner : QApplication::activeWindow(), *id);
}
