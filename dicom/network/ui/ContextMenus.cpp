/*
 * Builds a popup from a menu resource and, once it has closed, passes the picked command id to the
 * caller's callback; a second function works out where such a popup opens.
 */
#include "dicom/network/ui/ContextMenus.h"

#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QMenu>
#include <QPointer>

void RunListContextMenu(QWidget* list, int menuId, QPoint global, const std::function<bool(int)>& enabled,
                        const std::function<void(int)>& run)
{
    const std::optional<MenuTemplate> menuTemplate = ResourceStore::Menu(menuId);
    if (!menuTemplate || menuTemplate->items.empty())
        return;
    const MenuItemTemplate& popup = menuTemplate->items.front();
    QMenu menu(list);
    // 0 stands for nothing picked, so a resource item with id 0 would never be run.
    int chosen = 0;
    AddMenuTemplateItems(&menu, popup.items, [&](QMenu* target, int id, const QString& text) {
        QAction* action = target->addAction(text);
        action->setEnabled(enabled(id));
        QObject::connect(action, &QAction::triggered, &menu, [&chosen, id] { chosen = id; });
    });
    QPointer<QWidget> guard(list);
    menu.exec(global);
    if (chosen != 0 && guard)
        run(chosen);
}

QPoint ContextMenuPosition(const QWidget* list, QPoint local, bool fromKeyboard)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(list);
    const QWidget* surface = area ? area->viewport() : list;
    // The keyboard case ignores `local` and measures from the viewport, which leaves a table's
    // header and frame out of the 5 pixel offset.
    if (fromKeyboard)
        return surface->mapToGlobal(QPoint(5, 5));
    return list->mapToGlobal(local);
}
