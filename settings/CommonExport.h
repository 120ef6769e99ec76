/*
 * Keeps the export choices as independent switches whose setters raise the modified flag inherited
 * from Base.
 */
#pragma once
// Choices shared by every export: per-level folders and their names.

#include "settings/Base.h"

namespace settings {

class CommonExport : public Base
{
public:
    // Nothing here ties the folder switches to the name parts below: turning createPatientFolder
    // off leaves patientName true, so code that builds paths must test both, and must expect a
    // level with all its name parts off.
    QV_SETTING(bool, createPatientFolder, SetCreatePatientFolder, true)
    QV_SETTING(bool, createStudyFolder, SetCreateStudyFolder, true)
    QV_SETTING(bool, createSeriesFolder, SetCreateSeriesFolder, true)
    QV_SETTING(bool, patientName, SetPatientName, true)
    QV_SETTING(bool, patientID, SetPatientID, false)
    QV_SETTING(bool, patientBirthday, SetPatientBirthday, false)
    QV_SETTING(bool, studyModality, SetStudyModality, true)
    QV_SETTING(bool, studyDesc, SetStudyDesc, true)
    QV_SETTING(bool, studyDate, SetStudyDate, true)
    QV_SETTING(bool, studyID, SetStudyID, true)
    QV_SETTING(bool, seriesNumber, SetSeriesNumber, true)
    QV_SETTING(bool, seriesDesc, SetSeriesDesc, false)
    QV_SETTING(bool, seriesDate, SetSeriesDate, false)
    QV_SETTING(bool, openFileExplorerAfterExport, SetOpenFileExplorerAfterExport, true)
};

} // namespace settings
