#pragma once
// The Customise dialog of a main window: which toolbars show, and toolbars
// of the user's own (ids ID_USER_TOOLBAR_FIRST to ID_USER_TOOLBAR_LAST) filled with commands of the menus.
// The user's toolbars are kept in the profile beside the window layout.
#include "platform/ui/TemplateDialog.h"

class CMainFrame;
class QToolBar;

class CCustomizeDlg : public CTemplateDialog
{
    Q_OBJECT
public:
    explicit CCustomizeDlg(CMainFrame* frame);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void FillToolBars();
    QToolBar* SelectedToolBar() const;

    CMainFrame* m_frame;
};
