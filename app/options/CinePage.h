#pragma once
// Options page "Cine": what cine steps through, every frame of multi-frame
// objects, looping, direction and the default frame rate.
#include "platform/ui/OptionPage.h"

class CCinePage : public COptionPage
{
    Q_OBJECT
public:
    CCinePage();
    // The frame rate must be a whole number of 1 to 100.
    bool OnKillActive() override;
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
};
