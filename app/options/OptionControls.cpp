/*
 * Supplies what several option pages share: the control kinds their templates name, and the set-up
 * and reading of colour pickers. A page passes its template id through the registration while
 * calling its base constructor, so the kinds are known before its controls are built.
 */
#include "app/options/OptionControls.h"

#include "annotations/ui/ColorButton.h"
#include "app/options/FolderEdit.h"
#include "foundation/ui/DialogControlKinds.h"
#include "platform/ui/OptionPage.h"

#include <QFontComboBox>

int RegisterOptionControlKinds(int templateId)
{
    // The static's initializer runs on the first call alone; later pages just get their id back.
    static const bool done = [] {
        RegisterDialogControlKinds(0);
        RegisterColorButtonKind();
        DialogBuilder::RegisterControlKind(
            QStringLiteral("fontcombo"),
            [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new QFontComboBox(parent); });
        DialogBuilder::RegisterControlKind(
            QStringLiteral("folderedit"),
            [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new CFolderEdit(parent); });
        return true;
    }();
    (void)done;
    return templateId;
}

CColorButton* SetUpColorButton(COptionPage* page, int id, COLORREF color)
{
    auto* button = page->Item<CColorButton>(id);
    if (!button)
        return nullptr;
    button->EnableOtherButton(QStringLiteral("&More Colors..."));
    button->SetColumnsNumber(10);
    // The colour is set before the signal is connected, so showing the stored value cannot mark
    // the page modified.
    button->SetColor(color);
    QObject::connect(button, &CColorButton::colorChosen, page, [page] { page->SetModified(); });
    return button;
}

COLORREF ColorOf(const COptionPage* page, int id, COLORREF fallback)
{
    const auto* button = page->Item<CColorButton>(id);
    return button ? button->GetColor() : fallback;
}
