// The image view's commands that ask the user first: the window's centre
// and width, a new window preset, and the zoom typed as a percentage.
#include "document/ui/QuorvantisView.h"
#include "document/ui/ViewerDialogs.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/CustomWindowLevels.h"
#include "settings/SettingsManager.h"

void CQuorvantisView::MapDialogCommands()
{
    auto imagePart = [this](CCommandUI& ui) { ui.Enable(GetImageObject() != nullptr); };
    MapCommand(ID_WL_EDIT, [this] { OnEditWindowLevel(); });
    MapUpdate(ID_WL_EDIT, imagePart);
    MapCommand(ID_WL_CUSTOM_PRESETS, [this] { OnSaveWindowLevelPreset(); });
    MapUpdate(ID_WL_CUSTOM_PRESETS, imagePart);
    // The status bar's zoom pane: no state of its own, it is always clickable.
    MapCommand(ID_VIEW_ZOOM_LEVEL, [this] { OnZoomDialog(); });
}

void CQuorvantisView::OnEditWindowLevel()
{
    CWindowingDlg dialog(window());
    if (!GetShownWindow(dialog.centre, dialog.width))
        return;
    if (dialog.DoModal() != IDOK)
        return;
    SetWindowLevel(dialog.centre, std::max(dialog.width, 1), true);
}

void CQuorvantisView::OnSaveWindowLevelPreset()
{
    CCustomWindowLevelPresetDlg dialog(window());
    if (!GetShownWindow(dialog.centre, dialog.width))
        return;
    if (dialog.DoModal() != IDOK)
        return;
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    if (levels && !dialog.name.isEmpty() && dialog.width >= 0) {
        levels->Append(settings::WindowLevelPreset{dialog.name, dialog.width, dialog.centre});
        levels->modified = true;
    }
    UpdateWindowLevelPresetCombo();
}

void CQuorvantisView::OnZoomDialog()
{
    if (!GetImageObject())
        return;
    CCustomZoomDlg dialog(window());
    dialog.fit = m_fitToWindow;
    dialog.fitPercent = static_cast<int>(GetFitZoom() * 100.0f);
    dialog.percent = static_cast<int>(m_zoom * 100.0f);
    if (dialog.DoModal() != IDOK)
        return;
    if (dialog.fit)
        OnFitToScreen();
    else
        SetZoom(static_cast<float>(dialog.percent) / 100.0f, true);
}
