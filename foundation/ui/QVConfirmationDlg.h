/*
 * Callers set all the texts before DoModal and take IDOK as consent, any other answer as refusal.
 */
#pragma once
// The program's two-button question box (template 264).

#include "foundation/ui/QVDialog.h"

class CQVConfirmationDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVConfirmationDlg(QWidget* parent = nullptr);

    QString title;
    QString message;
    QString okText;
    QString cancelText;

protected:
    bool OnInitDialog() override;
};
