/*
 * Adds the shared anonymize blocks to the folder-to-folder dialog. The blocks see each command and
 * control change first, and the batch base handles the source and destination folders with what is
 * left over. The quick settings are handed to the caller through a member, while the template and
 * naming choices go to the settings section.
 */
#include "anonymize/ui/BatchAnonymizeDlg.h"

#include "anonymize/ui/AnonymizeDialogBlocks.h"
#include "export/ui/ExportDialogSettings.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"

CBatchAnonymize::CBatchAnonymize(QWidget* parent)
    : CBaseBatchDialog(IDD_BATCH_ANONYMIZE, parent), m_blocks(new CAnonymizeDialogBlocks(this))
{
}

void CBatchAnonymize::SetTagPicker(CAnonymizeTagDlg::TagPicker picker)
{
    m_blocks->SetTagPicker(std::move(picker));
}

bool CBatchAnonymize::OnInitDialog()
{
    CBaseBatchDialog::OnInitDialog();
    m_blocks->Initialise(ExportSection<settings::Anonymize>());
    return true;
}

void CBatchAnonymize::CollectExtraControls(std::vector<QWidget*>& controls)
{
    m_blocks->CollectControls(controls);
}

void CBatchAnonymize::OnExpandedChanged()
{
    m_blocks->ApplyQuickEnabling();
    m_blocks->UpdateTemplateButtons();
}

bool CBatchAnonymize::OnCommand(int id)
{
    if (m_blocks->OnCommand(id))
        return true;
    return CBaseBatchDialog::OnCommand(id);
}

void CBatchAnonymize::OnControlChanged(int id)
{
    if (!m_blocks->OnControlChanged(id))
        CBaseBatchDialog::OnControlChanged(id);
}

void CBatchAnonymize::OnOK()
{
    AnonymizeQuickSettings quick;
    // A refused quick setting stops here, before anything is stored.
    if (!m_blocks->ReadQuickSettings(quick))
        return;
    m_blocks->UpdateTemplateButtons();
    m_blocks->StoreChoices(ExportSection<settings::Anonymize>());
    settings::GetSettingsManager().Save();
    m_quick = quick;
    // Comes last because it may close the dialog. When it refuses a folder, the dialog stays open
    // and the choices saved above are kept.
    CheckFoldersAndClose();
}
