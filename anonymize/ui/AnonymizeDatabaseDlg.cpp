/*
 * Shows the anonymize choices for database rows and reports which of the finishing buttons closed
 * the dialog. The template and quick settings controls are left to a helper object, which gets
 * commands and changes before the base dialog does. All finishing buttons take one path: check the
 * input, store the choices, save the settings, then close with the button's own result.
 */
#include "anonymize/ui/AnonymizeDatabaseDlg.h"

#include "anonymize/ui/AnonymizeDialogBlocks.h"
#include "export/ui/ExportDialogSettings.h"
#include "settings/Anonymize.h"

CAnonymizeDatabaseDlg::CAnonymizeDatabaseDlg(QWidget* parent)
    : CQVBaseExportDialog(IDD_ANONYMIZE_DATABASE, {}, parent), m_blocks(new CAnonymizeDialogBlocks(this))
{
    // The rows of a database list are the source; there is no choice of scope.
    SetFixedSource(true);
}

void CAnonymizeDatabaseDlg::SetTagPicker(CAnonymizeTagDlg::TagPicker picker)
{
    m_blocks->SetTagPicker(std::move(picker));
}

bool CAnonymizeDatabaseDlg::OnInitDialog()
{
    CQVBaseExportDialog::OnInitDialog();
    const settings::Anonymize& section = ExportSection<settings::Anonymize>();
    // The settings section gives the starting state; the member is read back from the check box on
    // finishing.
    m_createSubFolder = section.createSubFolder ? 1 : 0;
    CheckDlgButton(IDC_EXPORT_SUBFOLDERS, m_createSubFolder != 0);
    m_blocks->Initialise(section);
    return true;
}

void CAnonymizeDatabaseDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    // The extra finishing buttons stay in the bottom row with OK and Cancel.
    AddAnchor(IDC_ANON_REPLACE, 100, 100, 0, 0);
    AddAnchor(IDC_ANON_ADD, 100, 100, 0, 0);
    for (int id : {IDC_ANON_EXPORT_GROUP, IDC_ANON_ADD_TEXT, IDC_ANON_TEXT, IDC_ANON_TEXT_BEGIN, IDC_ANON_TEXT_END,
                   IDC_EXPORT_SUBFOLDERS, IDC_EXPORT_FOLDER_NAMING, IDC_EXPORT_OPEN_EXPLORER})
        if (QWidget* w = GetDlgItem(id))
            controls.push_back(w);
}

void CAnonymizeDatabaseDlg::OnExpandedChanged()
{
    m_blocks->ApplyQuickEnabling();
    // Showing the panel enables all of it; the naming button only works
    // when a handler was given.
    if (IsExpanded())
        EnableDlgItem(IDC_EXPORT_FOLDER_NAMING, HasFolderNamingHandler());
}

void CAnonymizeDatabaseDlg::OnOK()
{
    OnFinish(FinishExport);
}

bool CAnonymizeDatabaseDlg::OnCommand(int id)
{
    // These two ids double as the results of DoModal, so the button's id can be passed straight
    // on.
    if (id == IDC_ANON_REPLACE || id == IDC_ANON_ADD) {
        OnFinish(id);
        return true;
    }
    if (m_blocks->OnCommand(id))
        return true;
    return CQVBaseExportDialog::OnCommand(id);
}

void CAnonymizeDatabaseDlg::OnControlChanged(int id)
{
    if (!m_blocks->OnControlChanged(id))
        CQVBaseExportDialog::OnControlChanged(id);
}

// Nothing is stored before the quick settings are accepted; a bad age leaves the dialog open and
// the settings as they were.
void CAnonymizeDatabaseDlg::OnFinish(int result)
{
    AnonymizeQuickSettings quick;
    if (!m_blocks->ReadQuickSettings(quick))
        return;
    // Called for its side effect: it reads the template list into the helper's choice, which
    // StoreChoices writes below.
    m_blocks->UpdateTemplateButtons();
    m_createSubFolder = IsDlgButtonChecked(IDC_EXPORT_SUBFOLDERS) ? 1 : 0;
    settings::Anonymize& section = ExportSection<settings::Anonymize>();
    section.SetCreateSubFolder(m_createSubFolder != 0);
    m_blocks->StoreChoices(section);
    settings::GetSettingsManager().Save();
    // Kept in the dialog for this run and not written to the settings section.
    m_quick = quick;
    EndDialog(result);
}
