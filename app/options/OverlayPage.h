#pragma once
// Options page "Overlay": whether the overlay texts show, their colour and
// their font.
#include "platform/ui/OptionPage.h"

class COverlayPage : public COptionPage
{
    Q_OBJECT
public:
    COverlayPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    // The font box's entry when the page opened: the face the overlay is
    // drawn with, which may stand in for a stored face the machine lacks.
    int m_drawnFontIndex = -1;
};
