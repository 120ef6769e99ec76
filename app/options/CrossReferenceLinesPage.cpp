/*
 * Shows the stored cross-reference line settings, and on OK stores them and has the documents
 * update their lines. The three kinds of line share one pattern, held in kGroups: a "Show" box
 * governs a label, a colour button and a slice thickness box. The page keeps no copy of the
 * settings: OnInitDialog and OnOK each fetch the annotation section, and edits in between live in
 * the controls alone.
 */
#include "app/options/CrossReferenceLinesPage.h"

#include "app/options/OptionBroadcast.h"
#include "app/options/OptionControls.h"
#include "document/QuorvantisDoc.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QSlider>

namespace {

// Each group: its "Show" box, and the controls that box enables.
struct LineGroup {
    int show, label, color, thickness;
};
// A row added here is handled by EnableGroups, but OnInitDialog, OnCommand and OnOK name the ids
// themselves and need the new ones too.
constexpr LineGroup kGroups[] = {
    {IDC_SHOW_CURRENT_LINE, IDC_CURRENT_LINE_COLOR_LABEL, IDC_CURRENT_LINE_COLOR, IDC_CURRENT_SLICE_THICKNESS},
    {IDC_SHOW_BOUNDARY_LINES, IDC_BOUNDARY_LINES_COLOR_LABEL, IDC_BOUNDARY_LINES_COLOR, IDC_BOUNDARY_SLICE_THICKNESS},
    {IDC_SHOW_INTERMEDIATE_LINES, IDC_INTERMEDIATE_LINES_COLOR_LABEL, IDC_INTERMEDIATE_LINES_COLOR,
     IDC_INTERMEDIATE_SLICE_THICKNESS},
};

} // namespace

CCrossReferenceLinesPage::CCrossReferenceLinesPage()
    : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_CROSS_REFERENCE))
{
}

bool CCrossReferenceLinesPage::OnInitDialog()
{
    const settings::Annotation* a = settings::GetSettingsManager().GetAnnotation();
    SetUpColorButton(this, IDC_CURRENT_LINE_COLOR, a->crossReferenceCurrentColor);
    SetUpColorButton(this, IDC_BOUNDARY_LINES_COLOR, a->crossReferenceBoundaryColor);
    SetUpColorButton(this, IDC_INTERMEDIATE_LINES_COLOR, a->crossReferenceIntermediateColor);
    CheckDlgButton(IDC_SHOW_CURRENT_LINE, a->showCurrentCrossReferencingLines);
    CheckDlgButton(IDC_SHOW_BOUNDARY_LINES, a->showBoundaryCrossReferencingLines);
    CheckDlgButton(IDC_SHOW_INTERMEDIATE_LINES, a->showIntermediateCrossReferencingLines);
    CheckDlgButton(IDC_CURRENT_SLICE_THICKNESS, a->showCurrentSliceThickness);
    CheckDlgButton(IDC_BOUNDARY_SLICE_THICKNESS, a->showBoundarySliceThickness);
    CheckDlgButton(IDC_INTERMEDIATE_SLICE_THICKNESS, a->showIntermediateSliceThickness);
    CheckDlgButton(IDC_SHOW_SLICE_NUMBER, a->showSliceNumber);
    // Runs after the "Show" boxes are set, since it reads their state from the controls, not from
    // the settings.
    EnableGroups();
    if (auto* slider = Item<QSlider>(IDC_CROSS_REFERENCE_OPACITY)) {
        // The range goes before the value because QSlider limits a value to its current range, 0
        // to 99 by default: a 200 set first would end as 99. A stored opacity below 7 shows as 7.
        slider->setRange(7, 255);
        slider->setValue(a->crossReferenceOpacity);
    }
    return true;
}

void CCrossReferenceLinesPage::EnableGroups()
{
    // This changes only what can be operated: OnOK reads and stores the controls of an unchecked
    // group as well.
    for (const LineGroup& g : kGroups) {
        const bool shown = IsDlgButtonChecked(g.show);
        for (int id : {g.label, g.color, g.thickness})
            EnableDlgItem(id, shown);
    }
}

bool CCrossReferenceLinesPage::OnCommand(int id)
{
    // Only these three boxes decide what is enabled; other commands just mark the page as
    // modified.
    if (id == IDC_SHOW_CURRENT_LINE || id == IDC_SHOW_BOUNDARY_LINES || id == IDC_SHOW_INTERMEDIATE_LINES)
        EnableGroups();
    SetModified();
    return true;
}

void CCrossReferenceLinesPage::OnControlChanged(int)
{
    SetModified();
}

void CCrossReferenceLinesPage::OnOK()
{
    settings::Annotation* a = settings::GetSettingsManager().GetAnnotation();
    a->SetCrossReferenceCurrentColor(ColorOf(this, IDC_CURRENT_LINE_COLOR, a->crossReferenceCurrentColor));
    a->SetCrossReferenceBoundaryColor(ColorOf(this, IDC_BOUNDARY_LINES_COLOR, a->crossReferenceBoundaryColor));
    a->SetCrossReferenceIntermediateColor(
        ColorOf(this, IDC_INTERMEDIATE_LINES_COLOR, a->crossReferenceIntermediateColor));
    // Without the slider the stored opacity stays. The clamp keeps the cast to 8 bits from
    // wrapping, as 256 would become 0.
    if (const auto* slider = Item<QSlider>(IDC_CROSS_REFERENCE_OPACITY))
        a->SetCrossReferenceOpacity(std::uint8_t(std::clamp(slider->value(), 0, 255)));
    a->SetShowCurrentCrossReferencingLines(IsDlgButtonChecked(IDC_SHOW_CURRENT_LINE));
    a->SetShowBoundaryCrossReferencingLines(IsDlgButtonChecked(IDC_SHOW_BOUNDARY_LINES));
    a->SetShowIntermediateCrossReferencingLines(IsDlgButtonChecked(IDC_SHOW_INTERMEDIATE_LINES));
    a->SetShowCurrentSliceThickness(IsDlgButtonChecked(IDC_CURRENT_SLICE_THICKNESS));
    a->SetShowBoundarySliceThickness(IsDlgButtonChecked(IDC_BOUNDARY_SLICE_THICKNESS));
    a->SetShowIntermediateSliceThickness(IsDlgButtonChecked(IDC_INTERMEDIATE_SLICE_THICKNESS));
    a->SetShowSliceNumber(IsDlgButtonChecked(IDC_SHOW_SLICE_NUMBER));
    a->modified = true;
    SaveSettingsNow();
    // Comes last, so that the documents update with all the new values in place.
    ForEveryDocument([](CQuorvantisDoc* document) { document->UpdateCrossReferenceLines(); });
}
