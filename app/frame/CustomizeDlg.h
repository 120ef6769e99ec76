#pragma once
// The Customise dialog of a main window: which toolbars show, and toolbars
// of the user's own (ids ID_USER_TOOLBAR_FIRST to ID_USER_TOOLBAR_LAST) filled with commands of the menus.
// The user's toolbars are kept in the profile beside the window layout.
#include "platform/ui/TemplateDialog.h"

#include <QString>

#include <utility>
#include <vector>

class CMainFrame;
class QToolBar;

class CCustomizeDlg : public CTemplateDialog
{
    Q_OBJECT
public:
    explicit CCustomizeDlg(CMainFrame* frame);

    // The commands the dialog offers for a toolbar, with their menu paths
    // ("File > Export > To a picture file..."), in menu order, once each:
    // every command of the main menu but the lists the menu fills itself
    // (recent files and databases, presets, nodes, toolbars).
    static std::vector<std::pair<int, QString>> Commands();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void FillToolBars();
    QToolBar* SelectedToolBar() const;

    CMainFrame* m_frame;
};
