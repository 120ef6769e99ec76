#pragma once
// The program's one-button message box (template 248): a bold title, the
// message, the application icon and, with a profile key, the check box
// "Do not show this message again". Details (a list of files, say) show
// below in a scrolled read-only box, however long they are.

#include "foundation/ui/QVDialog.h"

class CQVInformationDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVInformationDlg(QWidget* parent = nullptr);

    QString title;
    QString message;
    QString buttonText;
    QString doNotShowKey;
    QString details;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

// Shared by the message boxes: caption, bold title, message, icon; grows the
// dialog downward when the message needs more lines than its place holds.
void InitMessageBoxControls(CTemplateDialog* dlg, const QString& title, const QString& message);
