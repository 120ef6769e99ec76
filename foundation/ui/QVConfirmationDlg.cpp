/*
 * Copies the four texts into the controls after the base class has initialised them; later changes
 * to the fields have no effect.
 */
#include "foundation/ui/QVConfirmationDlg.h"

#include "foundation/ui/QVInformationDlg.h"

CQVConfirmationDlg::CQVConfirmationDlg(QWidget* parent) : CQVDialog(IDD_CONFIRMATION, parent) {}

bool CQVConfirmationDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    InitMessageBoxControls(this, title, message);
    SetDlgItemText(IDOK, okText);
    SetDlgItemText(IDCANCEL, cancelText);
    return true;
}
