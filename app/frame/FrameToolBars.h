#pragma once
// Extra item kinds of the main window's toolbars. The buttons' pictures come
// from the icon registry (platform/ui/IconRegistry.h) with their commands.

class CToolbarSliderItem;
class QWidget;

// The slider of a command on the toolbars of `frame` (not a copy in
// another window), or null.
CToolbarSliderItem* FindSlider(const QWidget* frame, int commandId);
// "menubutton": a button of its own command whose arrow opens menu `menu`
// (Open with its drop-down of the other opening commands).
void RegisterFrameToolBarItemKinds();
