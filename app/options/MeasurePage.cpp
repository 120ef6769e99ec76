/*
 * Edits the colours, line style, info box and units of measurements, all held in the annotation
 * settings. The local helpers work in pairs: SetUpSlider and FillList put a stored value into a
 * control, SliderValue and ListIndex read it back with the stored value as fallback. Edits stay in
 * the controls until OnOK stores them, saves the settings and notifies the documents.
 */
#include "app/options/MeasurePage.h"

#include "app/options/OptionBroadcast.h"
#include "app/options/OptionControls.h"
#include "document/ObserverHint.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QComboBox>
#include <QSlider>

#include <cmath>

namespace {

constexpr int kStatistics[] = {IDC_INFO_BOX_MEAN, IDC_INFO_BOX_SDEV, IDC_INFO_BOX_MIN_MAX, IDC_INFO_BOX_MEDIAN,
                               IDC_INFO_BOX_SUM};

// The range is set before the value because QSlider limits a value to its current range: a 200 set
// under the default maximum of 99 would end as 99. A stored value outside the new range shows as
// its nearest end.
void SetUpSlider(COptionPage* page, int id, int minimum, int maximum, int value)
{
    if (auto* slider = page->Item<QSlider>(id)) {
        slider->setRange(minimum, maximum);
        slider->setValue(value);
    }
}

int SliderValue(const COptionPage* page, int id, int fallback)
{
    const auto* slider = page->Item<QSlider>(id);
    return slider ? slider->value() : fallback;
}

// A position outside the list clears the selection, which filling an empty combo box would
// otherwise leave on the first item.
void FillList(COptionPage* page, int id, const QStringList& items, int selected)
{
    if (auto* combo = page->Item<QComboBox>(id)) {
        combo->addItems(items);
        combo->setCurrentIndex(selected >= 0 && selected < items.size() ? selected : -1);
    }
}

// Without a selection the fallback comes back, so OK keeps a stored value that the list could not
// show.
int ListIndex(const COptionPage* page, int id, int fallback)
{
    const auto* combo = page->Item<QComboBox>(id);
    return combo && combo->currentIndex() >= 0 ? combo->currentIndex() : fallback;
}

} // namespace

CMeasurePage::CMeasurePage() : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_MEASURE)) {}

bool CMeasurePage::OnInitDialog()
{
    const settings::Annotation* a = settings::GetSettingsManager().GetAnnotation();
    SetUpColorButton(this, IDC_OPTION_COLOR, a->color);
    SetUpColorButton(this, IDC_OPTION_HANDLE_COLOR, a->handleColor);
    SetUpColorButton(this, IDC_INFO_BOX_TEXT_COLOR, a->infoBoxTextColor);
    CheckDlgButton(IDC_INFO_BOX_NAME_ONLY, a->showInfoBoxNameOnly);
    CheckDlgButton(IDC_INFO_BOX_MEAN, a->showInfoBoxMean);
    CheckDlgButton(IDC_INFO_BOX_SDEV, a->showInfoBoxSDev);
    CheckDlgButton(IDC_INFO_BOX_MIN_MAX, a->showInfoBoxMinMax);
    CheckDlgButton(IDC_INFO_BOX_MEDIAN, a->showInfoBoxMedian);
    CheckDlgButton(IDC_INFO_BOX_SUM, a->showInfoBoxSum);
    // Reads the "name only" box, so it must come after that box is set.
    EnableStatistics();
    SetUpSlider(this, IDC_OPTION_OPACITY, 7, 255, a->opacity);
    // The slider holds whole widths; a stored 2.5 shows as 2.
    SetUpSlider(this, IDC_OPTION_THICKNESS, 1, 30, int(std::trunc(a->thickness)));
    SetUpSlider(this, IDC_INFO_BOX_TEXT_SIZE, 6, 100, a->infoBoxTextSize);
    FillList(this, IDC_INFO_BOX_VISIBILITY,
             {QStringLiteral("Hide"), QStringLiteral("Show"), QStringLiteral("Show only is selected")},
             a->infoBoxVisibility);
    FillList(this, IDC_MEASURE_UNITS,
             {QStringLiteral("millimeters"), QStringLiteral("centimeters"), QStringLiteral("inches")}, a->units);
    // The precision is stored counting from 1 and the list counts from 0: a stored 3 selects index
    // 2, "0.001".
    FillList(this, IDC_MEASURE_PRECISION,
             {QStringLiteral("0.1"), QStringLiteral("0.01"), QStringLiteral("0.001"), QStringLiteral("0.0001")},
             a->precision - 1);
    return true;
}

void CMeasurePage::EnableStatistics()
{
    // The statistics boxes are only disabled, not cleared; OnOK stores their states even when just
    // the name is shown.
    const bool statistics = !IsDlgButtonChecked(IDC_INFO_BOX_NAME_ONLY);
    for (int id : kStatistics)
        EnableDlgItem(id, statistics);
}

bool CMeasurePage::OnCommand(int id)
{
    if (id == IDC_INFO_BOX_NAME_ONLY)
        EnableStatistics();
    SetModified();
    return true;
}

void CMeasurePage::OnControlChanged(int)
{
    SetModified();
}

void CMeasurePage::OnOK()
{
    settings::Annotation* a = settings::GetSettingsManager().GetAnnotation();
    a->SetColor(ColorOf(this, IDC_OPTION_COLOR, a->color));
    a->SetHandleColor(ColorOf(this, IDC_OPTION_HANDLE_COLOR, a->handleColor));
    a->SetInfoBoxTextColor(ColorOf(this, IDC_INFO_BOX_TEXT_COLOR, a->infoBoxTextColor));
    a->SetThickness(float(SliderValue(this, IDC_OPTION_THICKNESS, int(a->thickness))));
    // Clamped before the cast to 8 bits, where 256 would wrap to 0.
    a->SetOpacity(std::uint8_t(std::clamp(SliderValue(this, IDC_OPTION_OPACITY, a->opacity), 0, 255)));
    a->SetInfoBoxTextSize(std::clamp(SliderValue(this, IDC_INFO_BOX_TEXT_SIZE, a->infoBoxTextSize), 6, 100));
    a->SetShowInfoBoxNameOnly(IsDlgButtonChecked(IDC_INFO_BOX_NAME_ONLY));
    a->SetShowInfoBoxMean(IsDlgButtonChecked(IDC_INFO_BOX_MEAN));
    a->SetShowInfoBoxSDev(IsDlgButtonChecked(IDC_INFO_BOX_SDEV));
    a->SetShowInfoBoxMinMax(IsDlgButtonChecked(IDC_INFO_BOX_MIN_MAX));
    a->SetShowInfoBoxMedian(IsDlgButtonChecked(IDC_INFO_BOX_MEDIAN));
    a->SetShowInfoBoxSum(IsDlgButtonChecked(IDC_INFO_BOX_SUM));
    a->SetInfoBoxVisibility(ListIndex(this, IDC_INFO_BOX_VISIBILITY, a->infoBoxVisibility));
    a->SetUnits(ListIndex(this, IDC_MEASURE_UNITS, a->units));
    // Undoes the shift made when the list was filled: index 2 is stored as 3. The fallback is
    // shifted in the same way, so a stored 7, which selects nothing, gives 6 and is written back
    // as 7.
    a->SetPrecision(std::int16_t(ListIndex(this, IDC_MEASURE_PRECISION, a->precision - 1) + 1));
    a->modified = true;
    SaveSettingsNow();
    // The documents are told last, once the new style is stored and saved.
    NotifyEveryDocument(HintAnnotationStyleChanged);
}
