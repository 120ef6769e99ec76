/*
 * Moves the password between the field and the edit box: in when the dialog opens, out only on OK,
 * so Cancel leaves the field as the caller set it.
 */
#include "foundation/ui/PasswordDlg.h"

#include <QLineEdit>

CPasswordDlg::CPasswordDlg(QWidget* parent) : CQVDialog(IDD_PASSWORD, parent) {}

bool CPasswordDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    if (auto* edit = Item<QLineEdit>(IDC_PASSWORD_EDIT)) {
        edit->setText(password);
        edit->setFocus();
    }
    // Must precede OnShowPassword, which reads the check box back into showPassword and sets the
    // echo mode from it.
    CheckDlgButton(IDC_SHOW_PASSWORD, showPassword);
    OnShowPassword();
    return true;
}

bool CPasswordDlg::OnCommand(int id)
{
    if (id == IDC_SHOW_PASSWORD) {
        OnShowPassword();
        return true;
    }
    return CQVDialog::OnCommand(id);
}

void CPasswordDlg::OnShowPassword()
{
    showPassword = IsDlgButtonChecked(IDC_SHOW_PASSWORD);
    if (auto* edit = Item<QLineEdit>(IDC_PASSWORD_EDIT))
        edit->setEchoMode(showPassword ? QLineEdit::Normal : QLineEdit::Password);
}

void CPasswordDlg::OnOK()
{
    if (auto* edit = Item<QLineEdit>(IDC_PASSWORD_EDIT))
        password = edit->text();
    CQVDialog::OnOK();
}
