/*
 * Collects a destination, a scope and the anonymizing options, and leaves the anonymizing itself
 * to the caller. Commands and control changes go to the shared blocks first and reach the dialog's
 * own handling only when the blocks did not take them. OK reads and checks the input, writes the
 * choices to the settings and closes only when the destination can be used.
 */
#include "anonymize/ui/AnonymizeDlg.h"

#include "anonymize/ui/AnonymizeDialogBlocks.h"
#include "export/ui/ExportDialogSettings.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"

CAnonymizeDlg::CAnonymizeDlg(int scope, const ContainerAndObject& source, QWidget* parent)
    : CQVBaseExportDialog(IDD_ANONYMIZE, source, parent), m_blocks(new CAnonymizeDialogBlocks(this))
{
    m_scope = scope;
}

void CAnonymizeDlg::SetTagPicker(CAnonymizeTagDlg::TagPicker picker)
{
    m_blocks->SetTagPicker(std::move(picker));
}

bool CAnonymizeDlg::OnInitDialog()
{
    CQVBaseExportDialog::OnInitDialog();
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();
    FillSourceCombo();
    InstallFolderBrowse(IDC_EXPORT_FOLDER);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    const settings::Anonymize& section = ExportSection<settings::Anonymize>();
    m_createSubFolder = section.createSubFolder ? 1 : 0;
    CheckDlgButton(IDC_EXPORT_SUBFOLDERS, m_createSubFolder != 0);
    m_blocks->Initialise(section);
    UpdateSelectionCounts(m_scope);
    return true;
}

void CAnonymizeDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    m_blocks->CollectControls(controls);
}

void CAnonymizeDlg::OnExpandedChanged()
{
    m_blocks->ApplyQuickEnabling();
    m_blocks->UpdateTemplateButtons();
}

bool CAnonymizeDlg::OnCommand(int id)
{
    if (m_blocks->OnCommand(id))
        return true;
    return CQVBaseExportDialog::OnCommand(id);
}

void CAnonymizeDlg::OnControlChanged(int id)
{
    if (m_blocks->OnControlChanged(id))
        return;
    // Changes that arrive while the dialog is still being filled are ignored. The counts are
    // worked out again only when the combo yields a source.
    if (id == IDC_EXPORT_SOURCE && IsInitialised() && ReadSourceCombo())
        UpdateSelectionCounts(m_scope);
}

void CAnonymizeDlg::OnOK()
{
    OnAnonymize();
}

void CAnonymizeDlg::OnAnonymize()
{
    AnonymizeQuickSettings quick;
    // With a fixed source an unreadable combo does not matter. Either early return leaves the
    // dialog open with nothing stored, as the settings are touched only after both reads.
    if (!ReadSourceCombo() && !m_fixedSource)
        return;
    if (!m_blocks->ReadQuickSettings(quick))
        return;
    m_blocks->UpdateTemplateButtons();
    m_destination = GetDlgItemText(IDC_EXPORT_FOLDER);
    m_createSubFolder = IsDlgButtonChecked(IDC_EXPORT_SUBFOLDERS) ? 1 : 0;
    const bool writable = PrepareDestination(m_destination);
    // The field shows m_destination as it stands after the check, also when the folder was
    // refused.
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    // The choices are kept also when the destination is refused.
    settings::Anonymize& section = ExportSection<settings::Anonymize>();
    section.SetTarget(m_scope);
    section.SetCreateSubFolder(m_createSubFolder != 0);
    m_blocks->StoreChoices(section);
    settings::GetSettingsManager().Save();
    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    m_quick = quick;
    if (writable)
        EndDialog(IDOK);
}
