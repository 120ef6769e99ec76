#pragma once
// Options page "View": the zoom and interpolation of newly shown images,
// what the window shows at start-up and whether series are preloaded.
#include "platform/ui/OptionPage.h"

class CViewPage : public COptionPage
{
    Q_OBJECT
public:
    CViewPage();
    void OnOK() override;

    // The stored percentage of a custom-zoom text: its leading digits; none,
    // zero or less give 100, more than 5000 gives 5000.
    static int CustomZoomFromText(const QString& text);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void EnableDependentControls();
};
