// The Cine toolbar's source combo: what cine plays through (the image, the
// series, the study, the patient or every patient) is a setting shared by
// every view; and the cine options.
#include "document/ui/QuorvantisView.h"

#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/SettingsManager.h"

#include <QAbstractItemView>

void CQuorvantisView::MapCineSourceCommands()
{
    // The cine page of the Options dialog; however it closes, the view goes
    // back to the stored frame rate and re-reads the cine settings.
    MapCommand(ID_CINE_OPTIONS, [this] {
        OpenOptionsDialog(this, kOptionPageCine);
        m_cineIntervalOverride = -1.0;
        UpdateCineRateDisplay();
        RestartCineIfIntervalChanged();
    });
    MapUpdate(ID_CINE_OPTIONS, [](CCommandUI& ui) { ui.Enable(CanOpenOptionsPage(kOptionPageCine)); });
    MapCommand(ID_CINE_SOURCE, [this] {
        const QList<CQVToolbarComboBoxButton*> combos = CQVToolbarComboBoxButton::CopiesIn(ID_CINE_SOURCE, window());
        settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
        if (combos.isEmpty() || !animation)
            return;
        bool ok = false;
        const int target = combos.front()->GetItemData(combos.front()->GetCurSel()).toInt(&ok);
        if (!ok || target < settings::TargetImage || target > settings::TargetAll)
            return;
        animation->SetTarget(target);
        UpdateCineRateDisplay();
    });
    MapUpdate(ID_CINE_SOURCE, [this](CCommandUI& ui) {
        ui.Enable();
        const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
        if (!animation)
            return;
        // A combo the user is choosing in is left alone.
        for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_CINE_SOURCE, window()))
            if (!combo->UserIsChoosing() && combo->GetCurSel() != animation->target)
                combo->SelectItem(animation->target, false);
    });
}
