/*
 * Keeps a source and a destination folder in step with their fields and with the "same folder"
 * box. Each handled change reads all fields into the members, adjusts the members and shows them
 * again, with a flag that stops this showing from being handled as another change. A subclass ends
 * its own confirm step with CheckFoldersAndClose, which remembers the folders only after they
 * passed the checks.
 */
#include "anonymize/ui/BaseBatchDialog.h"

#include "export/ui/ExportDialogSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/ui/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "settings/CommonBatch.h"

namespace {

// "C:/data" becomes "C:/data/", while a folder already ending in either kind of slash is kept.
// Empty text must stay empty: as "/" it would name the root folder and pass the later check for an
// empty field.
void EndWithSeparator(QString& folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
}

} // namespace

CBaseBatchDialog::CBaseBatchDialog(int templateId, QWidget* parent) : CQVBaseExportDialog(templateId, {}, parent)
{
    SetFixedSource(true);
}

bool CBaseBatchDialog::OnInitDialog()
{
    CQVBaseExportDialog::OnInitDialog();
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    m_sourceFolder = manager.GetLastOpenFolder();
    m_destination = manager.GetLastSaveFolder();
    m_includeSubfolders = ExportSection<settings::CommonBatch>().searchInSubfolders ? 1 : 0;
    // The box is not stored itself; it is ticked when the two remembered folders are equal.
    m_sameAsSource = m_sourceFolder == m_destination ? 1 : 0;
    InstallFolderBrowse(IDC_BATCH_SOURCE);
    InstallFolderBrowse(IDC_BATCH_DESTINATION);
    ShowFolders();
    return true;
}

void CBaseBatchDialog::ReadFolders()
{
    m_sourceFolder = GetDlgItemText(IDC_BATCH_SOURCE);
    m_destination = GetDlgItemText(IDC_BATCH_DESTINATION);
    m_includeSubfolders = IsDlgButtonChecked(IDC_BATCH_SUBFOLDERS) ? 1 : 0;
    m_sameAsSource = IsDlgButtonChecked(IDC_BATCH_SAME_FOLDER) ? 1 : 0;
}

// The source is written before the destination. Without the flag, a change reported in between
// would run ReadFolders while the destination field still holds its old text, and overwrite the
// new value.
void CBaseBatchDialog::ShowFolders()
{
    // Showing the fields is no user change to react to.
    m_syncing = true;
    SetDlgItemText(IDC_BATCH_SOURCE, m_sourceFolder);
    SetDlgItemText(IDC_BATCH_DESTINATION, m_destination);
    CheckDlgButton(IDC_BATCH_SUBFOLDERS, m_includeSubfolders != 0);
    CheckDlgButton(IDC_BATCH_SAME_FOLDER, m_sameAsSource != 0);
    m_syncing = false;
}

bool CBaseBatchDialog::OnCommand(int id)
{
    if (id == IDC_BATCH_SAME_FOLDER) {
        ReadFolders();
        // Ticking copies the source over the destination; unticking leaves the destination as it
        // is.
        if (m_sameAsSource)
            m_destination = m_sourceFolder;
        ShowFolders();
        return true;
    }
    return CQVBaseExportDialog::OnCommand(id);
}

void CBaseBatchDialog::OnControlChanged(int id)
{
    if (m_syncing || !IsInitialised() || (id != IDC_BATCH_SOURCE && id != IDC_BATCH_DESTINATION)) {
        CQVBaseExportDialog::OnControlChanged(id);
        return;
    }
    ReadFolders();
    // With the box ticked, a new source is carried over to the destination, while a destination
    // that differs from the source unticks the box.
    if (id == IDC_BATCH_SOURCE && m_sameAsSource)
        m_destination = m_sourceFolder;
    else if (id == IDC_BATCH_DESTINATION && m_sameAsSource && m_destination != m_sourceFolder)
        m_sameAsSource = 0;
    ShowFolders();
}

void CBaseBatchDialog::CheckFoldersAndClose()
{
    ReadFolders();
    m_sourceFolder = m_sourceFolder.trimmed();
    m_destination = m_destination.trimmed();
    EndWithSeparator(m_sourceFolder);
    EndWithSeparator(m_destination);
    ShowFolders();
    if (m_sourceFolder.isEmpty() || !FolderExists(m_sourceFolder)) {
        ShowErrorMessageRes(IDS_WRONG_SOURCE_FOLDER);
        return;
    }
    // The source is checked first, so a wrong source never leads to a new destination folder. A
    // missing destination is created here, before the write check that needs it.
    if (m_destination.isEmpty() || (!FolderExists(m_destination) && !CreateFolder(m_destination))) {
        ShowErrorMessageRes(IDS_WRONG_DESTINATION_FOLDER);
        return;
    }
    if (!IsFolderWritable(m_destination)) {
        ShowErrorMessageRes(IDS_WRITE_PERMISSION);
        return;
    }
    EndDialog(IDOK);
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.SetLastOpenFolder(m_sourceFolder);
    manager.SetLastSaveFolder(m_destination);
    ExportSection<settings::CommonBatch>().SetSearchInSubfolders(m_includeSubfolders != 0);
    manager.Save();
}
