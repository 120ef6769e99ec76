/*
 * Loads folder, scope, subfolder choice and prefix from the settings into the controls, and on the
 * run button stores them again. The dialog ends with OK only when the destination can be written;
 * the copying itself is left to the caller, which reads the members.
 */
#include "export/ui/CopyToFolderDlg.h"

#include "export/ui/ExportDialogSettings.h"
#include "resources/ResourceIds.h"
#include "settings/CopyToFolder.h"

CCopyToFolderDlg::CCopyToFolderDlg(QWidget* parent) : CQVBaseExportDialog(IDD_COPY_TO_FOLDER, {}, parent) {}

bool CCopyToFolderDlg::OnInitDialog()
{
    CQVBaseExportDialog::OnInitDialog();
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();
    const settings::CopyToFolder& section = ExportSection<settings::CopyToFolder>();
    m_scope = section.target;
    m_createSubFolder = section.createSubFolder;
    m_prefix = section.fileNamePrefix;
    // Needs the stored scope and may replace it with one the source offers, so the counts are
    // updated only afterwards.
    FillSourceCombo();
    InstallFolderBrowse(IDC_EXPORT_FOLDER);
    UpdateSelectionCounts(m_scope);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    SetDlgItemText(IDC_EXPORT_PREFIX, m_prefix);
    CheckDlgButton(IDC_EXPORT_SUBFOLDERS, m_createSubFolder);
    return true;
}

void CCopyToFolderDlg::ReadControls()
{
    m_destination = GetDlgItemText(IDC_EXPORT_FOLDER);
    m_prefix = GetDlgItemText(IDC_EXPORT_PREFIX);
    m_createSubFolder = IsDlgButtonChecked(IDC_EXPORT_SUBFOLDERS);
    ReadSourceCombo();
}

bool CCopyToFolderDlg::OnCommand(int id)
{
    if (id == IDC_EXPORT_RUN) {
        OnCopy();
        return true;
    }
    return CQVBaseExportDialog::OnCommand(id);
}

void CCopyToFolderDlg::OnControlChanged(int id)
{
    if (id == IDC_EXPORT_SOURCE && IsInitialised() && ReadSourceCombo())
        UpdateSelectionCounts(m_scope);
}

void CCopyToFolderDlg::OnCopy()
{
    ReadControls();
    const bool writable = PrepareDestination(m_destination);
    // PrepareDestination may have changed the text, so the edit shows the folder really used.
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    settings::CopyToFolder& section = ExportSection<settings::CopyToFolder>();
    section.SetTarget(m_scope);
    section.SetCreateSubFolder(m_createSubFolder != 0);
    section.SetFileNamePrefix(m_prefix);
    settings::GetSettingsManager().Save();
    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    // With an unwritable folder the choices are already stored, but the dialog stays open for
    // another try.
    if (writable)
        EndDialog(IDOK);
}
