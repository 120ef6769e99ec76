#pragma once
// Options page "Export": the patient, study and series folders exports
// create, and the attributes that name each.
#include "platform/ui/OptionPage.h"

class CExportPage : public COptionPage
{
    Q_OBJECT
public:
    CExportPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    void EnableNameParts();
};
