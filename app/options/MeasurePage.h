#pragma once
// Options page "Measure and annotate": colours, thickness and opacity of
// new annotations, what the information box shows, units and precision.
#include "platform/ui/OptionPage.h"

class CMeasurePage : public COptionPage
{
    Q_OBJECT
public:
    CMeasurePage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void EnableStatistics();
};
