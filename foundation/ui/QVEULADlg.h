#pragma once
// Shows the licence text "licenses/EULA.txt" of the program's data folder in
// a text view that can be read and selected but not changed.

#include "foundation/ui/QVDialog.h"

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
    QString m_file;
    CCustomEdit* textEdit = nullptr;
};
