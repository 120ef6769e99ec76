#pragma once
// Shows the licence text "licenses/EULA.txt" of the program's data folder in
// a text view that can be read and selected but not changed.

#include "foundation/ui/QVDialog.h"

inline constexpr int IDD_EULA = 208;
inline constexpr int IDC_EULA_TEXT = 1181;

class CCustomEdit;

class CQVEULADlg : public CQVDialog
{
    Q_OBJECT
public:
    // licenseFile empty: the program's own licence file.
    explicit CQVEULADlg(QWidget* parent = nullptr, const QString& licenseFile = QString());

    static QString DefaultLicenseFile();
    QString text;

protected:
    bool OnInitDialog() override;

private:
    QString file;
    CCustomEdit* textEdit = nullptr;
};
