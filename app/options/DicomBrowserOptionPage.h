#pragma once
// Options page "DICOM Browser": how the browser pane labels and orders
// patients and images, the tab it opens with and the levels it hides.
#include "platform/ui/OptionPage.h"

class CDicomBrowserOptionPage : public COptionPage
{
    Q_OBJECT
public:
    CDicomBrowserOptionPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
};
