#pragma once
// Preferences of the DICOM browser pane and the order of series contents.

#include "settings/Base.h"

#include <cstdint>

namespace settings {

class DicomBrowser : public Base
{
public:
    enum PatientAppearance : std::int32_t { AppearanceName = 0, AppearanceId = 1 };
    // Both sort fields are two times the key plus the direction (1 descending).
    enum SortPatients : std::int32_t { PatientAsc = 0, PatientDesc = 1, DateAsc = 2, DateDesc = 3 };
    enum SortSeries : std::int32_t {
        InstanceAsc = 0,
        InstanceDesc = 1,
        SliceLocationAsc = 2,
        SliceLocationDesc = 3,
        AcquisitionTimeAsc = 4,
        AcquisitionTimeDesc = 5,
        FileNameAsc = 6,
        FileNameDesc = 7
    };

    QV_SETTING(std::int32_t, patientAppearance, SetPatientAppearance, AppearanceName)
    QV_SETTING(std::int32_t, sortPatientsBy, SetSortPatientsBy, PatientAsc)
    QV_SETTING(std::int32_t, sortSeriesBy, SetSortSeriesBy, InstanceAsc)
    QV_SETTING(bool, hideImageLevel, SetHideImageLevel, false)
    QV_SETTING(bool, hideSeriesLevel, SetHideSeriesLevel, false)
    QV_SETTING(bool, hideStudyLevel, SetHideStudyLevel, false)
    QV_SETTING(bool, hidePatientLevel, SetHidePatientLevel, false)
    QV_SETTING(std::int32_t, lastActiveTab, SetLastActiveTab, 1) // 0 Browse, 1 Preview
};

} // namespace settings
