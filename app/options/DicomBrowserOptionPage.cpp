/*
 * Shows the stored DICOM browser settings and, on OK, writes them back and sends
 * HintBrowserOptionsChanged to the documents. The sort orders and the tab are stored as list
 * positions, so the order of the strings in OnInitDialog is part of what the settings mean.
 * OnCommand and OnControlChanged only mark the page as modified; until OnOK the changes live in
 * the controls.
 */
#include "app/options/DicomBrowserOptionPage.h"

#include "app/options/OptionBroadcast.h"
#include "document/ObserverHint.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QComboBox>

CDicomBrowserOptionPage::CDicomBrowserOptionPage() : COptionPage(IDD_OPTIONS_DICOM_BROWSER) {}

bool CDicomBrowserOptionPage::OnInitDialog()
{
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    // Two boxes show one setting: a value other than AppearanceId counts as "by name", so exactly
    // one of them starts checked.
    const bool byId = browser->patientAppearance == settings::DicomBrowser::AppearanceId;
    CheckDlgButton(IDC_PATIENT_BY_NAME, !byId);
    CheckDlgButton(IDC_PATIENT_BY_ID, byId);
    // Each row joins a combo box, its items and the stored position. A new item belongs at the end
    // of its list: put first, it would shift what a stored 0 stands for.
    const struct {
        int id;
        QStringList items;
        int selected;
    } lists[] = {
        {IDC_SORT_PATIENTS,
         {QStringLiteral("name ascending"), QStringLiteral("name descending"), QStringLiteral("date ascending"),
          QStringLiteral("date descending")},
         browser->sortPatientsBy},
        {IDC_SORT_SERIES,
         {QStringLiteral("Instance number ascending"), QStringLiteral("Instance number descending"),
          QStringLiteral("Slice location ascending"), QStringLiteral("Slice location descending"),
          QStringLiteral("Acquisition time ascending"), QStringLiteral("Acquisition time descending"),
          QStringLiteral("File name ascending"), QStringLiteral("File name descending")},
         browser->sortSeriesBy},
        {IDC_DEFAULT_TAB, {QStringLiteral("Browse"), QStringLiteral("Preview")}, browser->lastActiveTab},
    };
    for (const auto& l : lists)
        if (auto* combo = Item<QComboBox>(l.id)) {
            for (int i = 0; i < l.items.size(); ++i)
                combo->addItem(l.items[i], i);
            // A position outside the list leaves the box without a selection: a stored 9 among the
            // eight series orders gives -1, and OnOK then keeps the 9.
            combo->setCurrentIndex(l.selected >= 0 && l.selected < l.items.size() ? l.selected : -1);
        }
    CheckDlgButton(IDC_HIDE_PATIENTS, browser->hidePatientLevel);
    CheckDlgButton(IDC_HIDE_STUDIES, browser->hideStudyLevel);
    CheckDlgButton(IDC_HIDE_SERIES, browser->hideSeriesLevel);
    CheckDlgButton(IDC_HIDE_IMAGES, browser->hideImageLevel);
    return true;
}

bool CDicomBrowserOptionPage::OnCommand(int)
{
    SetModified();
    return true;
}

void CDicomBrowserOptionPage::OnControlChanged(int)
{
    SetModified();
}

void CDicomBrowserOptionPage::OnOK()
{
    settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    browser->SetPatientAppearance(IsDlgButtonChecked(IDC_PATIENT_BY_ID) ? settings::DicomBrowser::AppearanceId
                                                                        : settings::DicomBrowser::AppearanceName);
    // Answers the box's position, or the current setting when the box is absent or has no
    // selection.
    auto selected = [this](int id, std::int32_t current) {
        const auto* combo = Item<QComboBox>(id);
        return combo && combo->currentIndex() >= 0 ? std::int32_t(combo->currentIndex()) : current;
    };
    browser->SetSortPatientsBy(selected(IDC_SORT_PATIENTS, browser->sortPatientsBy));
    browser->SetSortSeriesBy(selected(IDC_SORT_SERIES, browser->sortSeriesBy));
    // The levels are read into locals first because the image level depends on the other three:
    // with those checked, hideImages is false whatever its own box says.
    const bool hidePatients = IsDlgButtonChecked(IDC_HIDE_PATIENTS);
    const bool hideStudies = IsDlgButtonChecked(IDC_HIDE_STUDIES);
    const bool hideSeries = IsDlgButtonChecked(IDC_HIDE_SERIES);
    // At most three levels are hidden: with all four checked the images stay.
    const bool hideImages = IsDlgButtonChecked(IDC_HIDE_IMAGES) && !(hidePatients && hideStudies && hideSeries);
    browser->SetHidePatientLevel(hidePatients);
    browser->SetHideStudyLevel(hideStudies);
    browser->SetHideSeriesLevel(hideSeries);
    browser->SetHideImageLevel(hideImages);
    browser->SetLastActiveTab(selected(IDC_DEFAULT_TAB, browser->lastActiveTab));
    browser->modified = true;
    // Sent last, so that the receivers find the new values in the settings.
    NotifyEveryDocument(HintBrowserOptionsChanged);
}
