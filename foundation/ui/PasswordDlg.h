#pragma once
// Asks for the password of a protected archive, with a check box that shows
// the typed characters.

#include "foundation/ui/QVDialog.h"

inline constexpr int IDD_PASSWORD = 242;
inline constexpr int IDC_PASSWORD_EDIT = 1311;
inline constexpr int IDC_SHOW_PASSWORD = 1312;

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
