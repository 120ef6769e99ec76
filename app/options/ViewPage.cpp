/*
 * Edits the view settings. OnInitDialog copies them into the controls and OnOK copies the controls
 * back, saves the settings file and notifies the open documents. In between, OnCommand and
 * OnControlChanged only mark the page modified and enable the controls that depend on a chosen
 * button. Choices that cannot be matched to a control show as unselected, and for the zoom, the
 * interpolation and the start-up view OnOK then keeps the stored value.
 */
#include "app/options/ViewPage.h"

#include "app/options/OptionBroadcast.h"
#include "document/ObserverHint.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QComboBox>

namespace {

// The interpolation list's positions and the setting's values differ; this
// table is the one link between them.
constexpr std::int32_t kInterpolationOfIndex[] = {settings::View::NoInterpolation, settings::View::NearestNeighbor,
                                                  settings::View::Bilinear, settings::View::Bicubic,
                                                  settings::View::Lanczos};

} // namespace

CViewPage::CViewPage() : COptionPage(IDD_OPTIONS_VIEW) {}

// Reading stops at the first character that is not a digit: "150%" gives 150, "12.5" gives 12, and
// "-5" or "abc" reads nothing and gives 100.
int CViewPage::CustomZoomFromText(const QString& text)
{
    qint64 value = 0;
    for (QChar c : text.trimmed()) {
        if (!c.isDigit())
            break;
        // The cap at each step keeps a long run of digits from overflowing; "99999999" stops at
        // 1000000 and is then limited to 5000.
        value = std::min<qint64>(value * 10 + c.digitValue(), 1000000);
    }
    if (value <= 0)
        return 100;
    return int(std::min<qint64>(value, 5000));
}

bool CViewPage::OnInitDialog()
{
    const settings::View* view = settings::GetSettingsManager().GetView();
    CheckDlgButton(IDC_ZOOM_ONE_TO_ONE, view->defaultZoom == settings::View::ZoomOneToOne);
    CheckDlgButton(IDC_ZOOM_FIT_TO_SCREEN, view->defaultZoom == settings::View::ZoomFitToScreen);
    CheckDlgButton(IDC_ZOOM_CUSTOM, view->defaultZoom == settings::View::ZoomCustom);
    if (auto* zoom = Item<QComboBox>(IDC_ZOOM_CUSTOM_PERCENT)) {
        for (int percent : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 150, 180, 200})
            zoom->addItem(QString::number(percent));
        // The first entry added may have become the current one. Clearing it first lets the box
        // show a stored percentage that is not in the list, such as 37.
        zoom->setCurrentIndex(-1);
        zoom->setEditText(QString::number(view->customZoomPercentage));
    }
    if (auto* interpolation = Item<QComboBox>(IDC_INTERPOLATION)) {
        interpolation->addItems({QStringLiteral("None"), QStringLiteral("Nearest neighbor"), QStringLiteral("Bilinear"),
                                 QStringLiteral("Bicubic"), QStringLiteral("Lanczos")});
        const auto* found =
            std::find(std::begin(kInterpolationOfIndex), std::end(kInterpolationOfIndex), view->interpolation);
        // A stored value missing from the table selects nothing, and OnOK skips index -1.
        // Otherwise the position found is the list's: Bilinear is the third table entry, so index
        // 2 is selected.
        interpolation->setCurrentIndex(
            found == std::end(kInterpolationOfIndex) ? -1 : int(found - std::begin(kInterpolationOfIndex)));
    }
    CheckDlgButton(IDC_STARTUP_IMAGE_VIEW, view->startupView == settings::View::StartImageView);
    CheckDlgButton(IDC_STARTUP_DATABASE_VIEW, view->startupView == settings::View::StartDatabaseView);
    CheckDlgButton(IDC_STARTUP_SPLIT_VIEW, view->startupView == settings::View::StartSplitView);
    // List positions start at 0 and grid sizes at 1, so a stored 3 selects index 2 and gridValue
    // turns index 2 back into 3.
    for (const auto& [id, value] :
         {std::pair{int(IDC_SPLIT_ROWS), view->splitViewRow}, std::pair{int(IDC_SPLIT_COLUMNS), view->splitViewCol}}) {
        if (auto* list = Item<QComboBox>(id)) {
            list->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                            QStringLiteral("5")});
            // A grid size never chosen shows 2.
            list->setCurrentIndex(value >= 1 && value <= 5 ? value - 1 : 1);
        }
    }
    CheckDlgButton(IDC_PRELOAD_SERIES, view->preloadSeries);
    EnableDependentControls();
    return true;
}

// The percentage matters only for custom zoom and the grid only for the split view. Called after
// the buttons are set in OnInitDialog and after each click on one of them, since it reads their
// state.
void CViewPage::EnableDependentControls()
{
    EnableDlgItem(IDC_ZOOM_CUSTOM_PERCENT, IsDlgButtonChecked(IDC_ZOOM_CUSTOM));
    const bool split = IsDlgButtonChecked(IDC_STARTUP_SPLIT_VIEW);
    for (int id : {IDC_SPLIT_ROWS, IDC_SPLIT_COLUMNS, IDC_SPLIT_ROWS_LABEL, IDC_SPLIT_COLUMNS_LABEL})
        EnableDlgItem(id, split);
}

bool CViewPage::OnCommand(int id)
{
    switch (id) {
    case IDC_ZOOM_ONE_TO_ONE:
    case IDC_ZOOM_FIT_TO_SCREEN:
    case IDC_ZOOM_CUSTOM:
    case IDC_STARTUP_IMAGE_VIEW:
    case IDC_STARTUP_DATABASE_VIEW:
    case IDC_STARTUP_SPLIT_VIEW:
        EnableDependentControls();
        SetModified();
        return true;
    case IDC_PRELOAD_SERIES:
        SetModified();
        return true;
    default:
        return false;
    }
}

void CViewPage::OnControlChanged(int id)
{
    // A change of the grid lists marks nothing; they are still written.
    if (id == IDC_ZOOM_CUSTOM_PERCENT || id == IDC_INTERPOLATION)
        SetModified();
}

void CViewPage::OnOK()
{
    settings::View* view = settings::GetSettingsManager().GetView();
    if (IsDlgButtonChecked(IDC_ZOOM_ONE_TO_ONE))
        view->SetDefaultZoom(settings::View::ZoomOneToOne);
    else if (IsDlgButtonChecked(IDC_ZOOM_FIT_TO_SCREEN))
        view->SetDefaultZoom(settings::View::ZoomFitToScreen);
    else if (IsDlgButtonChecked(IDC_ZOOM_CUSTOM))
        view->SetDefaultZoom(settings::View::ZoomCustom);
    // Written even when another zoom is chosen, so the typed percentage is there when custom zoom
    // is picked later.
    view->SetCustomZoomPercentage(CustomZoomFromText(GetDlgItemText(IDC_ZOOM_CUSTOM_PERCENT)));
    // The bound matches the five table entries; an index beyond them would read past the table.
    if (auto* interpolation = Item<QComboBox>(IDC_INTERPOLATION))
        if (const int index = interpolation->currentIndex(); index >= 0 && index < 5)
            view->SetInterpolation(kInterpolationOfIndex[index]);
    if (IsDlgButtonChecked(IDC_STARTUP_IMAGE_VIEW))
        view->SetStartupView(settings::View::StartImageView);
    else if (IsDlgButtonChecked(IDC_STARTUP_DATABASE_VIEW))
        view->SetStartupView(settings::View::StartDatabaseView);
    else if (IsDlgButtonChecked(IDC_STARTUP_SPLIT_VIEW))
        view->SetStartupView(settings::View::StartSplitView);
    // A missing list gives 0 and a list without a selection gives -1 + 1 = 0; both are stored as
    // -1, which OnInitDialog shows as size 2.
    auto gridValue = [this](int id) {
        const auto* list = Item<QComboBox>(id);
        const int value = list ? list->currentIndex() + 1 : 0;
        return value >= 1 && value <= 5 ? value : -1;
    };
    view->SetSplitViewRow(gridValue(IDC_SPLIT_ROWS));
    view->SetSplitViewCol(gridValue(IDC_SPLIT_COLUMNS));
    view->SetPreloadSeries(IsDlgButtonChecked(IDC_PRELOAD_SERIES));
    // Set before saving, because the settings file is written only when a section is modified. The
    // documents are told last, when the new values are in place.
    view->modified = true;
    SaveSettingsNow();
    NotifyEveryDocument(HintViewOptionsChanged);
}
