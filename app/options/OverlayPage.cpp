#include "app/options/OverlayPage.h"

#include "app/options/OptionBroadcast.h"
#include "app/options/OptionControls.h"
#include "document/ObserverHint.h"
#include "graphics/DrawingSettings.h"
#include "graphics/LogFont.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QFontComboBox>

COverlayPage::COverlayPage() : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_OVERLAY)) {}

bool COverlayPage::OnInitDialog()
{
    const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    CheckDlgButton(IDC_SHOW_OVERLAY, overlay->show);
    SetUpColorButton(this, IDC_OPTION_COLOR, overlay->font.crTextColor);
    if (auto* fonts = Item<QFontComboBox>(IDC_OVERLAY_FONT)) {
        // The face the overlay is drawn with: a stored face the machine
        // lacks ("Consolas" by default) is drawn with a stand-in of the same
        // pitch, and that is what the box shows. OK keeps the stored face
        // unless another is chosen.
        LogFont drawn;
        MakeOverlayLogFont(drawn, -1, 1.0, 96, CurrentOverlayStyle().font);
        m_drawnFontIndex = fonts->findText(FontFromLogFont(drawn).family(), Qt::MatchFixedString);
        fonts->setCurrentIndex(m_drawnFontIndex);
    }
    return true;
}

bool COverlayPage::OnCommand(int)
{
    SetModified();
    return true;
}

void COverlayPage::OnControlChanged(int)
{
    SetModified();
}

void COverlayPage::OnOK()
{
    settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    settings::CharFormat font = overlay->font;
    font.dwMask |= settings::CFM_COLOR;
    font.crTextColor = ColorOf(this, IDC_OPTION_COLOR, font.crTextColor);
    // The whole family name: a longer one cut short would name no font.
    if (const auto* fonts = Item<QFontComboBox>(IDC_OVERLAY_FONT);
        fonts && fonts->currentIndex() >= 0 && fonts->currentIndex() != m_drawnFontIndex)
        font.szFaceName = fonts->currentText();
    overlay->SetFont(font);
    overlay->SetShow(IsDlgButtonChecked(IDC_SHOW_OVERLAY));
    overlay->modified = true;
    SaveSettingsNow();
    NotifyEveryDocument(HintAnnotationStyleChanged);
}
