#pragma once
// Asks for the password of a protected archive, with a check box that shows
// the typed characters.

#include "foundation/ui/QVDialog.h"

class CPasswordDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CPasswordDlg(QWidget* parent = nullptr);

    // Read after DoModal answered IDOK.
    QString password;
    bool showPassword = false;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnOK() override;

private:
    void OnShowPassword();
};
