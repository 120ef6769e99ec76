/*
 * Turns sort commands into the small integers the settings store, and answers which menu items are
 * checked for a stored value. Each integer packs a key and a direction, the lowest bit being set
 * for descending, so changing one half keeps the other. The Next functions only compute;
 * RunSortPatientsCommand writes the patient value back, and its result tells the caller whether
 * the browsers must re-sort. Series order is applied separately, through the document's current
 * container.
 */
#include "document/DocumentSorting.h"

#include "document/QuorvantisDoc.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/TreeNavigation.h"
#include "resources/ResourceIds.h"
#include "settings/DicomBrowser.h"
#include "settings/SettingsManager.h"

namespace {

constexpr int kSeriesSortValues = 8;

bool Ascending(int value)
{
    // The range test comes first because a negative even value such as -2 would also pass the
    // remainder test.
    return value >= 0 && value < kSeriesSortValues && value % 2 == 0;
}

} // namespace

int NextSortSeriesBy(int value, int command)
{
    // A stored value out of range starts over from instance number.
    if (value < 0 || value >= kSeriesSortValues)
        value = 0;
    switch (command) {
    case ID_SORT_SERIES_INSTANCE_NUMBER:
    case ID_SORT_SERIES_SLICE_LOCATION:
    case ID_SORT_SERIES_ACQUISITION_TIME:
    case ID_SORT_SERIES_FILE_NAME:
        // Relies on the four key command ids being consecutive in this order. From 5 (acquisition
        // time, descending), file name gives 2 * 3 + 1 = 7; from 0, slice location gives 2 * 1 + 0
        // = 2.
        return 2 * (command - ID_SORT_SERIES_INSTANCE_NUMBER) + (Ascending(value) ? 0 : 1);
    case ID_SORT_SERIES_ASCENDING:
        // Clears the direction bit and keeps the key: 5 becomes 4, and 4 stays 4.
        return value - value % 2;
    case ID_SORT_SERIES_DESCENDING:
        return value - value % 2 + 1;
    default:
        return value;
    }
}

bool IsSortSeriesChecked(int value, int command)
{
    switch (command) {
    case ID_SORT_SERIES_INSTANCE_NUMBER:
    case ID_SORT_SERIES_SLICE_LOCATION:
    case ID_SORT_SERIES_ACQUISITION_TIME:
    case ID_SORT_SERIES_FILE_NAME:
        // The sign test matters because -1 / 2 is 0 in C++ and would check instance number. Values
        // of 8 and up give 4 or more, which matches no key.
        return value >= 0 && value / 2 == command - ID_SORT_SERIES_INSTANCE_NUMBER;
    case ID_SORT_SERIES_ASCENDING:
        return Ascending(value);
    case ID_SORT_SERIES_DESCENDING:
        return value >= 0 && value < kSeriesSortValues && value % 2 == 1;
    default:
        return false;
    }
}

PatientSortStep NextSortPatientsBy(int value, int command)
{
    // 0 name ascending, 1 name descending, 2 date ascending, 3 date descending.
    PatientSortStep step{value, false};
    switch (command) {
    case ID_SORT_PATIENTS_NAME:
        // Changes the key and keeps the direction: 3 (date, descending) becomes 1 (name,
        // descending). A value outside 0..3 passes through unchanged and does not notify.
        step.value = value == 2 ? 0 : value == 3 ? 1 : value;
        step.notify = step.value != value;
        break;
    case ID_SORT_PATIENTS_DATE:
        step.value = value == 0 ? 2 : value == 1 ? 3 : value;
        step.notify = step.value != value;
        break;
    case ID_SORT_PATIENTS_ASCENDING:
        step.value = value == 1 ? 0 : value == 3 ? 2 : value;
        // Set even when the direction is already the chosen one, so repeating the command still
        // asks for a re-sort.
        step.notify = true;
        break;
    case ID_SORT_PATIENTS_DESCENDING:
        step.value = value == 0 ? 1 : value == 2 ? 3 : value;
        step.notify = true;
        break;
    default:
        break;
    }
    return step;
}

bool IsSortPatientsChecked(int value, int command)
{
    switch (command) {
    case ID_SORT_PATIENTS_NAME:
        return value == 0 || value == 1;
    case ID_SORT_PATIENTS_DATE:
        return value == 2 || value == 3;
    case ID_SORT_PATIENTS_ASCENDING:
        return value == 0 || value == 2;
    case ID_SORT_PATIENTS_DESCENDING:
        return value == 1 || value == 3;
    default:
        return false;
    }
}

bool IsSortPatientsChecked(int command)
{
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    return browser && IsSortPatientsChecked(browser->sortPatientsBy, command);
}

bool RunSortPatientsCommand(settings::DicomBrowser& browser, int command)
{
    const PatientSortStep step = NextSortPatientsBy(browser.sortPatientsBy, command);
    if (step.notify)
        browser.SetSortPatientsBy(step.value);
    return step.notify;
}

void CQuorvantisDoc::ResortCurrentContainerSeries()
{
    // Only the container of what this window shows; other windows keep
    // their order until they re-sort themselves.
    if (CDicomContainer* container = GetParentContainer(GetCurrentDicomObject()))
        container->SortAllSeries();
}
