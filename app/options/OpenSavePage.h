#pragma once
// Options page "Open and save": the folders the file dialogs start in, and
// whether they follow the last folder used. The values are profile values.
#include "platform/ui/OptionPage.h"

class COpenSavePage : public COptionPage
{
    Q_OBJECT
public:
    COpenSavePage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    // A folder edit was left: an existing folder is taken, anything else is
    // put back to the previous text without a word.
    void CheckFolder(int id, QString& previous);

    QString m_openFolder;
    QString m_saveFolder;
};
