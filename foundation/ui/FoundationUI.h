#pragma once
// What the foundation's window layer installs at start-up, on the UI thread:
// the prompts the headless layers reach through IUserPrompts (the program's
// message box, the password dialog, the busy cursor) and the toolbar items
// toolbar templates embed by kind.
void InstallFoundationUI();

// The kinds of toolbar items of the foundation, for CCommandRouter's toolbar
// templates: "combo" (style "editable"), "combomenu" (a combo that opens menu
// `menu`), "edit", "label" (`text`), "slider", "popup" (a
// button that opens menu `menu`), "image" (picture `image` with `text`) and
// "layout" (the grid of a screen layout command, with `text`). `width` sets
// the width of combos, edit boxes and sliders.
void RegisterToolBarItemKinds();
