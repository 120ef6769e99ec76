#pragma once
// The control kinds the option pages' templates use beyond the builder's
// own: the colour picker ("colorbutton"), the font list ("fontcombo"), the
// folder edit ("folderedit") and the program's edits and lists.
#include "graphics/GeometryTypes.h"

class CColorButton;
class COptionPage;

// Registers the kinds, once; answers `templateId` for a page's constructor.
int RegisterOptionControlKinds(int templateId);

// Shows `color` on the picker `id` of `page` (palette of 10 columns with
// "&More Colors..."); a colour chosen marks the page modified.
CColorButton* SetUpColorButton(COptionPage* page, int id, COLORREF color);
// The colour the picker shows; `fallback` when the page has no such picker.
COLORREF ColorOf(const COptionPage* page, int id, COLORREF fallback);
