/*
 * Runs the dialog that gathers the options for a text dump: stored values go into members and then
 * controls, and come back the same way when the export command arrives. The members are the
 * working copy, refreshed from the controls before being stored. Source scope and destination
 * folder are kept by the base class, which also handles the commands not dealt with here.
 */
#include "export/ui/ExportToTextDlg.h"

#include "export/ui/ExportDialogSettings.h"
#include "resources/ResourceIds.h"
#include "settings/ExportText.h"

#include <QComboBox>

CExportToTextDlg::CExportToTextDlg(const ContainerAndObject& source, QWidget* parent)
    : CQVBaseExportDialog(IDD_EXPORT_TO_TEXT, source, parent)
{
}

bool CExportToTextDlg::OnInitDialog()
{
    CQVBaseExportDialog::OnInitDialog();
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();
    const settings::ExportText& section = ExportSection<settings::ExportText>();
    m_scope = section.target;
    m_createSubFolder = section.createSubFolder;
    m_originalNames = section.useOriginalFileNames;
    // The stored format is 1 or 2 while combo indexes start at 0, hence the shifts by one: a
    // stored 7 is clamped to 2 and selects index 1, the .csv entry.
    m_textFormat = std::clamp<int>(section.textFormat, 1, 2);
    m_prefix = section.fileNamePrefix;
    FillSourceCombo();
    if (auto* format = Item<QComboBox>(IDC_TEXT_FORMAT)) {
        // Adding the first item to an empty combo makes it current and emits a change, which must
        // not pass for a user's choice.
        format->blockSignals(true);
        format->addItem(QStringLiteral("Text file(.txt)"));
        format->addItem(QStringLiteral("Comma delimited Excel file(.csv)"));
        format->setCurrentIndex(m_textFormat - 1);
        format->blockSignals(false);
    }
    InstallFolderBrowse(IDC_EXPORT_FOLDER);
    UpdateSelectionCounts(m_scope);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    SetDlgItemText(IDC_EXPORT_PREFIX, m_prefix);
    CheckDlgButton(IDC_EXPORT_SUBFOLDERS, m_createSubFolder);
    CheckDlgButton(IDC_TEXT_ORIGINAL_NAMES, m_originalNames);
    return true;
}

void CExportToTextDlg::ReadControls()
{
    m_destination = GetDlgItemText(IDC_EXPORT_FOLDER);
    m_prefix = GetDlgItemText(IDC_EXPORT_PREFIX);
    m_createSubFolder = IsDlgButtonChecked(IDC_EXPORT_SUBFOLDERS);
    m_originalNames = IsDlgButtonChecked(IDC_TEXT_ORIGINAL_NAMES);
    // An empty selection has index -1 and would give format 0, so the previous format is kept
    // instead.
    if (auto* format = Item<QComboBox>(IDC_TEXT_FORMAT); format && format->currentIndex() >= 0)
        m_textFormat = format->currentIndex() + 1;
    ReadSourceCombo();
}

bool CExportToTextDlg::OnCommand(int id)
{
    if (id == IDC_EXPORT_RUN) {
        OnExport();
        return true;
    }
    return CQVBaseExportDialog::OnCommand(id);
}

void CExportToTextDlg::OnControlChanged(int id)
{
    if (!IsInitialised())
        return;
    if (id == IDC_EXPORT_SOURCE && ReadSourceCombo())
        UpdateSelectionCounts(m_scope);
    else if (id == IDC_TEXT_FORMAT)
        if (auto* format = Item<QComboBox>(IDC_TEXT_FORMAT); format && format->currentIndex() >= 0)
            m_textFormat = format->currentIndex() + 1;
}

void CExportToTextDlg::OnExport()
{
    ReadControls();
    const bool writable = PrepareDestination(m_destination);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    settings::ExportText& section = ExportSection<settings::ExportText>();
    section.SetTarget(m_scope);
    section.SetCreateSubFolder(m_createSubFolder != 0);
    section.SetUseOriginalFileNames(m_originalNames != 0);
    section.SetTextFormat(m_textFormat);
    section.SetFileNamePrefix(m_prefix);
    settings::GetSettingsManager().Save();
    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    // The options are stored even when the folder is not writable; the dialog then stays open.
    if (writable)
        EndDialog(IDOK);
}
