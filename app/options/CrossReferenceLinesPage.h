#pragma once
// Options page "Cross-reference lines": which lines of the other views'
// slices are drawn, in which colours and opacity.
#include "platform/ui/OptionPage.h"

class CCrossReferenceLinesPage : public COptionPage
{
    Q_OBJECT
public:
    CCrossReferenceLinesPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void EnableGroups();
};
