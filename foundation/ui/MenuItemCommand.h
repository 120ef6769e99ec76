#pragma once
// The click on a menu item drawn by its own widget.

class QWidget;

// Hides every menu `itemWidget` sits in, then sends command `commandId` to the
// window the outermost menu was opened from (the active window when that menu
// has no owner). The menus close first: the command may change the window's
// layout.
void SendMenuItemCommand(const QWidget* itemWidget, int commandId);
