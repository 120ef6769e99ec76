#pragma once
// The sort commands of the browser settings: image order inside series
// ("sortSeriesBy", 0..7: even ascending, odd descending; value / 2 names the
// key) and patient order ("sortPatientsBy", 0..3: name or study date).

namespace settings {
class DicomBrowser;
}

// The value a series sort command (instance number, slice location,
// acquisition time, file name, ascending, descending) stores.
int NextSortSeriesBy(int value, int command);
bool IsSortSeriesChecked(int value, int command);

struct PatientSortStep {
    int value = 0;
    bool notify = false; // the browsers re-sort
};
// The value a patient sort command (name, date, ascending, descending)
// stores; name and date notify only when they change something.
PatientSortStep NextSortPatientsBy(int value, int command);
bool IsSortPatientsChecked(int value, int command);
// The same for the stored setting; false without a browser section.
bool IsSortPatientsChecked(int command);
// Stores what a patient sort command changes; answers whether the browsers
// must re-sort.
bool RunSortPatientsCommand(settings::DicomBrowser& browser, int command);
