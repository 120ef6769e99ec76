#pragma once
// The "DICOM Nodes" page of the options: the program's own AE title, port,
// receiving options and storage folder, and the list of configured nodes with
// its buttons and echo. OK writes what changed and restarts the storage
// provider when one of its values changed; Cancel discards the node edits.

#include "platform/ui/OptionPage.h"

class CDicomServersList;
class QTimer;

class CPacsPage : public COptionPage
{
    Q_OBJECT
public:
    explicit CPacsPage(QWidget* parent = nullptr);

    bool OnKillActive() override;
    void OnOK() override;
    CDicomServersList* NodeList() const { return m_nodes; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void UpdateButtons();
    void OnListChanged(bool changed);
    void BrowseFolder();

    CDicomServersList* m_nodes = nullptr;
    QTimer* m_echoTimer = nullptr;
    bool m_initialising = false;
};
