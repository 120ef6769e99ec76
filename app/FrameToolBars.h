#pragma once
// Pictures and extra item kinds of the main window's toolbars. A button
// takes the icon of the desktop's theme where one fits its command, else a
// small picture of our own (24 x 24) drawn from its short label.
#include <QIcon>

class CToolbarSliderItem;
class QToolBar;
class QWidget;

QIcon ToolBarIcon(int commandId);
// Gives every command button of the bar that has no picture yet its icon.
void SetMissingToolBarIcons(QToolBar* bar);
// The slider of a command on the toolbars of `frame` (not a copy in
// another window), or null.
CToolbarSliderItem* FindSlider(const QWidget* frame, int commandId);
// "menubutton": a button of its own command whose arrow opens menu `menu`
// (Open with its drop-down of the other opening commands).
void RegisterFrameToolBarItemKinds();
