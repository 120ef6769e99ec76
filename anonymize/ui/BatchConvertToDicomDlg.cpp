/*
 * Lets the user edit the DICOM attribute values that belong to a conversion, next to the folder
 * choices of the batch base. The attribute editor holds the rows: it is filled from the
 * ExportDicom section when the dialog opens, is offered each command before the base, and is read
 * back on OK into both the section and m_tagValues. Checking the folders and closing is left to
 * the base.
 */
#include "anonymize/ui/BatchConvertToDicomDlg.h"

#include "export/ui/ExportDialogSettings.h"
#include "export/ui/TagValueListEditor.h"
#include "resources/ResourceIds.h"
#include "settings/ExportDicom.h"

CBatchConvertToDICOM::CBatchConvertToDICOM(QWidget* parent) : CBaseBatchDialog(IDD_BATCH_CONVERT, parent)
{
    m_attributes =
        new CTagValueListEditor(this, {IDC_CONVERT_ATTRIBUTES, IDC_CONVERT_ADD_TAG, IDC_CONVERT_EDIT_TAG,
                                       IDC_CONVERT_DELETE_TAG, IDC_CONVERT_PATIENT_NAME, IDC_CONVERT_PATIENT_ID});
}

void CBatchConvertToDICOM::SetTagPicker(CAnonymizeTagDlg::TagPicker picker)
{
    m_attributes->SetTagPicker(std::move(picker));
}

bool CBatchConvertToDICOM::OnInitDialog()
{
    CBaseBatchDialog::OnInitDialog();
    m_attributes->Initialise(ExportSection<settings::ExportDicom>().tagValues);
    return true;
}

void CBatchConvertToDICOM::CollectExtraControls(std::vector<QWidget*>& controls)
{
    // An id that has no control in the dialog is left out, so the base receives no null pointers
    // from here.
    for (int id : {IDC_CONVERT_TAG_GROUP, IDC_CONVERT_NAME_LABEL, IDC_CONVERT_PATIENT_NAME, IDC_CONVERT_ID_LABEL,
                   IDC_CONVERT_PATIENT_ID, IDC_CONVERT_OTHER_LABEL, IDC_CONVERT_ATTRIBUTES, IDC_CONVERT_ADD_TAG,
                   IDC_CONVERT_EDIT_TAG, IDC_CONVERT_DELETE_TAG, IDC_CONVERT_EXPLORER_GROUP, IDC_EXPORT_OPEN_EXPLORER})
        if (QWidget* w = GetDlgItem(id))
            controls.push_back(w);
}

void CBatchConvertToDICOM::OnExpandedChanged()
{
    m_attributes->UpdateTagButtons();
}

bool CBatchConvertToDICOM::OnCommand(int id)
{
    // A command the editor reports as handled ends here; the base would otherwise act on the same
    // press a second time.
    if (m_attributes->OnCommand(id))
        return true;
    return CBaseBatchDialog::OnCommand(id);
}

void CBatchConvertToDICOM::OnOK()
{
    // Built anew from the rows at every press, and stored before the folders
    // are checked: a refused press followed by another stores the same list.
    m_tagValues = m_attributes->BuildList();
    // Bound as a reference because a copy would take the new list and lose it when this function
    // returns.
    settings::ExportDicom& section = ExportSection<settings::ExportDicom>();
    section.SetTagValues(m_tagValues);
    CheckFoldersAndClose();
}
