/*
 * Edits the flags that choose which folders an export creates and which attributes name them. The
 * table kFlags drives the page: OnInitDialog, EnableNameParts and OnOK loop over it, so a box, its
 * flag and its setter stand together in one row. OnOK copies the boxes into the settings and saves
 * them.
 */
#include "app/options/ExportPage.h"

#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

namespace {

using Export = settings::CommonExport;

// Each box, its flag, and the folder box that enables it (0: always).
struct Flag {
    int id;
    // Both are pointers to members, applied to a section with ->*: value reads the flag when the
    // page is filled, set writes it on OK.
    bool Export::*value;
    void (Export::*set)(const bool&);
    int enabledBy;
};
// A new name part needs only a row here; a new folder box must also join the ids that OnCommand
// tests.
const Flag kFlags[] = {
    {IDC_CREATE_PATIENT_FOLDER, &Export::createPatientFolder, &Export::SetCreatePatientFolder, 0},
    {IDC_CREATE_STUDY_FOLDER, &Export::createStudyFolder, &Export::SetCreateStudyFolder, 0},
    {IDC_CREATE_SERIES_FOLDER, &Export::createSeriesFolder, &Export::SetCreateSeriesFolder, 0},
    {IDC_FOLDER_PATIENT_NAME, &Export::patientName, &Export::SetPatientName, IDC_CREATE_PATIENT_FOLDER},
    {IDC_FOLDER_PATIENT_ID, &Export::patientID, &Export::SetPatientID, IDC_CREATE_PATIENT_FOLDER},
    {IDC_FOLDER_PATIENT_BIRTHDAY, &Export::patientBirthday, &Export::SetPatientBirthday, IDC_CREATE_PATIENT_FOLDER},
    {IDC_FOLDER_STUDY_MODALITY, &Export::studyModality, &Export::SetStudyModality, IDC_CREATE_STUDY_FOLDER},
    {IDC_FOLDER_STUDY_DESCRIPTION, &Export::studyDesc, &Export::SetStudyDesc, IDC_CREATE_STUDY_FOLDER},
    {IDC_FOLDER_STUDY_DATE, &Export::studyDate, &Export::SetStudyDate, IDC_CREATE_STUDY_FOLDER},
    {IDC_FOLDER_STUDY_ID, &Export::studyID, &Export::SetStudyID, IDC_CREATE_STUDY_FOLDER},
    {IDC_FOLDER_SERIES_NUMBER, &Export::seriesNumber, &Export::SetSeriesNumber, IDC_CREATE_SERIES_FOLDER},
    {IDC_FOLDER_SERIES_DESCRIPTION, &Export::seriesDesc, &Export::SetSeriesDesc, IDC_CREATE_SERIES_FOLDER},
    {IDC_FOLDER_SERIES_DATE, &Export::seriesDate, &Export::SetSeriesDate, IDC_CREATE_SERIES_FOLDER},
};

} // namespace

CExportPage::CExportPage() : COptionPage(IDD_OPTIONS_EXPORT) {}

bool CExportPage::OnInitDialog()
{
    const Export* section = settings::GetSettingsManager().GetCommonExport();
    for (const Flag& f : kFlags)
        CheckDlgButton(f.id, section->*f.value);
    // Needs the folder boxes already set, as it reads them. Enabling inside the loop above would
    // make the result depend on the order of the rows.
    EnableNameParts();
    return true;
}

void CExportPage::EnableNameParts()
{
    // With the study folder unchecked, its four name parts are disabled. The three folder boxes
    // carry 0 and are skipped.
    for (const Flag& f : kFlags)
        if (f.enabledBy)
            EnableDlgItem(f.id, IsDlgButtonChecked(f.enabledBy));
}

bool CExportPage::OnCommand(int id)
{
    if (id == IDC_CREATE_PATIENT_FOLDER || id == IDC_CREATE_STUDY_FOLDER || id == IDC_CREATE_SERIES_FOLDER)
        EnableNameParts();
    SetModified();
    return true;
}

void CExportPage::OnOK()
{
    Export* section = settings::GetSettingsManager().GetCommonExport();
    // Disabled boxes keep their states and are written too.
    for (const Flag& f : kFlags)
        (section->*f.set)(IsDlgButtonChecked(f.id));
    section->modified = true;
    settings::GetSettingsManager().Save();
}
