/*
 * Provides the common base of the dialogs built from templates: it adds the program's own control
 * kinds to the dialog builder, sets the window icon and can turn a button into a picture. The
 * kinds have to be registered before the builder meets them in a template, so registration rides
 * on the constructor's base call. After that the builder creates each control through the matching
 * factory, and the derived dialog sets it up in OnInitDialog.
 */
#include "foundation/ui/QVDialog.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/AppIcon.h"
#include "foundation/ui/BaseListCtrl.h"
#include "foundation/ui/CustomEdit.h"
#include "foundation/ui/DialogControlKinds.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "foundation/ui/QVNumberEdit.h"
#include "platform/ui/IconRegistry.h"

#include <QAbstractButton>

int RegisterDialogControlKinds(int templateId)
{
    // The initialiser of a function's static runs on the first call only, even when threads race
    // for it; later dialogs just get their id back.
    static const bool done = [] {
        DialogBuilder::RegisterControlKind(QStringLiteral("baselist"),
                                           [](const ControlTemplate& c, QWidget* parent) -> QWidget* {
                                               auto* list = new CBaseListCtrl(parent);
                                               list->setHeaderHidden(c.style.contains(QLatin1String("noheader")));
                                               return list;
                                           });
        DialogBuilder::RegisterControlKind(QStringLiteral("textview"),
                                           [](const ControlTemplate& c, QWidget* parent) -> QWidget* {
                                               auto* view = new CCustomEdit(parent);
                                               view->setPlainText(c.text);
                                               return view;
                                           });
        // Edits that take only some characters: the dialog names them
        // (SetValidChars) when it initialises.
        DialogBuilder::RegisterControlKind(QStringLiteral("maskedit"),
                                           [](const ControlTemplate& c, QWidget* parent) -> QWidget* {
                                               auto* edit = new CQVMaskedEdit(parent);
                                               edit->setText(c.text);
                                               return edit;
                                           });
        DialogBuilder::RegisterControlKind(QStringLiteral("numberedit"),
                                           [](const ControlTemplate& c, QWidget* parent) -> QWidget* {
                                               auto* edit = new CQVNumberEdit(parent);
                                               edit->setText(c.text);
                                               return edit;
                                           });
        // Unlike the other edits this one ignores the template's text, so a dialog has to set its
        // starting value itself.
        DialogBuilder::RegisterControlKind(
            QStringLiteral("updownedit"),
            [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new CQVUpDownEdit(parent); });
        return true;
    }();
    Q_UNUSED(done);
    return templateId;
}

// The argument is evaluated before the base constructor runs, which is the one place early enough:
// a call in this constructor's body would come after the base had been given the template.
CQVDialog::CQVDialog(int templateId, QWidget* parent) : CTemplateDialog(RegisterDialogControlKinds(templateId), parent)
{
}

// One command id serves twice, as the key of the icon and as the string id of the tool tip. The
// tip takes over the role of the caption, which is cleared.
void CQVDialog::ShowAsPictureButton(int id, int commandId)
{
    if (auto* button = Item<QAbstractButton>(id)) {
        button->setIcon(IconRegistry::Icon(commandId));
        button->setIconSize(QSize(16, 16));
        button->setText(QString());
        button->setToolTip(LoadResString(commandId));
    }
    // The button only shows a picture and cannot be pressed. This runs even when the control is
    // missing or is not a button.
    EnableDlgItem(id, false);
}

bool CQVDialog::OnInitDialog()
{
    // Derived dialogs call this method first in their own OnInitDialog, so the icon and the base
    // set-up are in place before they fill their controls.
    setWindowIcon(AppIcon());
    return CTemplateDialog::OnInitDialog();
}
