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
};
