#pragma once
// The context menus of the network windows' lists: the first popup of a menu
// resource, each command enabled as the list says and run by the list.

#include <QPoint>

#include <functional>

class QWidget;

// Shows the menu at `global` (from the keyboard: 5 pixels inside the list's
// top-left corner) and runs the chosen command. Returns when the menu closed.
void RunListContextMenu(QWidget* list, int menuId, QPoint global, const std::function<bool(int)>& enabled,
                        const std::function<void(int)>& run);
// The menu's position for a context-menu request at `local` (from the keyboard when `fromKeyboard`).
QPoint ContextMenuPosition(const QWidget* list, QPoint local, bool fromKeyboard);
