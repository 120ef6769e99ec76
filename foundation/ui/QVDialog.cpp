#include "foundation/ui/QVDialog.h"

#include "foundation/ui/ResourceText.h"

CQVDialog::CQVDialog(int templateId, QWidget* parent) : CTemplateDialog(templateId, parent) {}

bool CQVDialog::OnInitDialog()
{
    setWindowIcon(AppIcon());
    return CTemplateDialog::OnInitDialog();
}
