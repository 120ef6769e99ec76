/*
 * Lets the user choose the folders the file dialogs start in. OnInitDialog fills the controls from
 * the profile and the settings manager, and m_openFolder and m_saveFolder then hold the last
 * accepted texts. CheckFolder compares an edit with its member when the edit is left and again in
 * OnOK, so the profile receives the members and not the raw edit texts.
 */
#include "app/options/OpenSavePage.h"

#include "app/options/OptionControls.h"
#include "foundation/FileUtils.h"
#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QLineEdit>

COpenSavePage::COpenSavePage() : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_OPEN_SAVE)) {}

bool COpenSavePage::OnInitDialog()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    // A missing entry counts as on and a stored value other than 1 as off; OnOK writes 1 or 0 to
    // match.
    const bool useLastOpen = GetProfileInt(QString(), QStringLiteral("UseLastOpen"), 1) == 1;
    const bool useLastSave = GetProfileInt(QString(), QStringLiteral("UseLastSave"), 1) == 1;
    CheckDlgButton(IDC_USE_LAST_OPEN, useLastOpen);
    CheckDlgButton(IDC_USE_LAST_SAVE, useLastSave);
    m_openFolder = manager.GetLastOpenFolder();
    m_saveFolder = manager.GetLastSaveFolder();
    SetDlgItemText(IDC_OPEN_FOLDER, m_openFolder);
    SetDlgItemText(IDC_SAVE_FOLDER, m_saveFolder);
    EnableDlgItem(IDC_OPEN_FOLDER, !useLastOpen);
    EnableDlgItem(IDC_SAVE_FOLDER, !useLastSave);
    // Connected once the edit and its member hold the same text, so leaving an untouched edit
    // changes nothing.
    if (auto* edit = Item<QLineEdit>(IDC_OPEN_FOLDER))
        connect(edit, &QLineEdit::editingFinished, this, [this] { CheckFolder(IDC_OPEN_FOLDER, m_openFolder); });
    if (auto* edit = Item<QLineEdit>(IDC_SAVE_FOLDER))
        connect(edit, &QLineEdit::editingFinished, this, [this] { CheckFolder(IDC_SAVE_FOLDER, m_saveFolder); });
    return true;
}

bool COpenSavePage::OnCommand(int id)
{
    if (id == IDC_USE_LAST_OPEN)
        EnableDlgItem(IDC_OPEN_FOLDER, !IsDlgButtonChecked(IDC_USE_LAST_OPEN));
    else if (id == IDC_USE_LAST_SAVE)
        EnableDlgItem(IDC_SAVE_FOLDER, !IsDlgButtonChecked(IDC_USE_LAST_SAVE));
    else
        return false;
    SetModified();
    return true;
}

// With "/a" accepted, typing an existing "/b" makes "/b" the accepted text and marks the page,
// while a folder that does not exist brings "/a" back. Unchanged text returns before the disk is
// asked, so a stored folder that has since gone is not refused.
void COpenSavePage::CheckFolder(int id, QString& previous)
{
    const QString text = GetDlgItemText(id);
    if (text == previous)
        return;
    if (FolderExists(text)) {
        previous = text;
        SetModified();
    } else {
        // Setting the text from code does not emit editingFinished, so the check is not entered
        // again.
        SetDlgItemText(id, previous);
    }
}

void COpenSavePage::OnOK()
{
    // An edit still holding the focus has not been checked yet.
    CheckFolder(IDC_OPEN_FOLDER, m_openFolder);
    CheckFolder(IDC_SAVE_FOLDER, m_saveFolder);
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    const bool useLastOpen = IsDlgButtonChecked(IDC_USE_LAST_OPEN);
    const bool useLastSave = IsDlgButtonChecked(IDC_USE_LAST_SAVE);
    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), useLastOpen ? 1 : 0);
    WriteProfileInt(QString(), QStringLiteral("UseLastSave"), useLastSave ? 1 : 0);
    // Written whatever the boxes say; the file dialogs replace them again
    // while "remember last used" is on.
    WriteProfileString(QString(), QStringLiteral("LastOpenDir"), m_openFolder);
    WriteProfileString(QString(), QStringLiteral("LastSaveDir"), m_saveFolder);
    // The manager keeps copies of the folders; its switches are read from
    // the profile whenever a file dialog stores a folder.
    manager.GetLastOpenFolder();
    manager.GetLastSaveFolder();
}
