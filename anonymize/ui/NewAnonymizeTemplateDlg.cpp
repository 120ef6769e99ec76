/*
 * Takes a name from the user and creates a template under it, closing with IDOK after the store
 * has accepted it. Each refusal shows a message and leaves the dialog open for another try.
 */
#include "anonymize/ui/NewAnonymizeTemplateDlg.h"

#include "foundation/ui/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

CNewAnonymizeTemplate::CNewAnonymizeTemplate(QWidget* parent) : CQVDialog(IDD_NEW_ANONYMIZE_TEMPLATE, parent) {}

void CNewAnonymizeTemplate::OnOK()
{
    m_name = GetDlgItemText(IDC_ANON_NEW_NAME);
    settings::CAnonymizeTemplateStore* store = settings::GetSettingsManager().GetTemplateStore();
    if (m_name.isEmpty()) {
        ShowErrorMessage(u"Please enter a name for the template");
        return;
    }
    // "Default" in any letter case is found too: it names the built-in template.
    if (settings::CAnonymizeTemplateStore::IsDefaultName(m_name) || (store && store->Find(m_name))) {
        ShowErrorMessage(u"Template with this name already exists");
        return;
    }
    // A missing store can get this far, because the duplicate test skips a null pointer; it ends
    // in the same message as a refused Add.
    if (!store || !store->Add(m_name)) {
        ShowErrorMessage(u"Template with this name can't be created");
        return;
    }
    EndDialog(IDOK);
}
