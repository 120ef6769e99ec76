/*
 * Fills the cine controls from the stored animation settings and writes them back on OK.
 * OnInitDialog reads the section, OnCommand and OnControlChanged only mark the page as modified,
 * and nothing reaches the settings before OnOK. The frame rate is the one field that can be
 * refused: OnKillActive and OnOK run the same range check on it.
 */
#include "app/options/CinePage.h"

#include "app/options/OptionControls.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QComboBox>

namespace {
constexpr int kMinimumRate = 1;
constexpr int kMaximumRate = 100;
} // namespace

CCinePage::CCinePage() : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_CINE)) {}

bool CCinePage::OnInitDialog()
{
    if (auto* rate = Item<CQVMaskedEdit>(IDC_CINE_FRAME_RATE))
        rate->SetValidChars(QStringLiteral("1234567890"));
    const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    if (auto* target = Item<QComboBox>(IDC_CINE_TARGET)) {
        const QStringList items{QStringLiteral("Current image"), QStringLiteral("Current series"),
                                QStringLiteral("Current study"), QStringLiteral("Current patient"),
                                QStringLiteral("All patients")};
        for (int i = 0; i < items.size(); ++i)
            target->addItem(items[i], i);
        // A stored index outside the five items selects nothing: a 7 gives -1. It is set
        // explicitly because a combo box selects its first item while it is being filled.
        target->setCurrentIndex(animation->target >= 0 && animation->target < items.size() ? animation->target : -1);
    }
    SetDlgItemText(IDC_CINE_FRAME_RATE, QString::number(animation->framePerSecond));
    CheckDlgButton(IDC_CINE_SHOW_ALL_FRAMES, animation->showAllFrame);
    CheckDlgButton(IDC_CINE_LOOP, animation->loop);
    CheckDlgButton(IDC_CINE_REVERSE, animation->reverse);
    return true;
}

bool CCinePage::OnCommand(int)
{
    SetModified();
    return true;
}

void CCinePage::OnControlChanged(int)
{
    SetModified();
}

bool CCinePage::OnKillActive()
{
    // Only the answer counts here; the number is dropped and OnOK reads it again.
    int rate = 0;
    return ReadIntegerField(this, IDC_CINE_FRAME_RATE, rate, kMinimumRate, kMaximumRate);
}

void CCinePage::OnOK()
{
    // The check comes before the first setter, so a refused rate leaves the whole section as it
    // was, not half written.
    int rate = 0;
    if (!ReadIntegerField(this, IDC_CINE_FRAME_RATE, rate, kMinimumRate, kMaximumRate))
        return;
    settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    animation->SetShowAllFrame(IsDlgButtonChecked(IDC_CINE_SHOW_ALL_FRAMES));
    animation->SetFramePerSecond(std::uint32_t(rate));
    // With no selection the stored target stays, so a value the list cannot show survives OK.
    if (const auto* target = Item<QComboBox>(IDC_CINE_TARGET); target && target->currentIndex() >= 0)
        animation->SetTarget(target->currentIndex());
    animation->SetLoop(IsDlgButtonChecked(IDC_CINE_LOOP));
    animation->SetReverse(IsDlgButtonChecked(IDC_CINE_REVERSE));
    animation->modified = true;
    settings::GetSettingsManager().Save();
}
