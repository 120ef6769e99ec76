#pragma once
// "Send to PACS": the user ticks the nodes to send to and chooses how much of
// what the view shows goes (the image up to all patients). Tick changes are
// kept also when the dialog is cancelled; the caller sends after "&Send".

#include "foundation/ui/QVDialog.h"
#include "settings/DicomServer.h"

#include <vector>

class CDicomServersList;

class CSendToPacs : public CQVDialog
{
    Q_OBJECT
public:
    // `lowestSource`: the narrowest source the view's object allows (0 image, 1 series, 2 study, 3 patient,
    // 4 all patients); the list offers it and every wider one.
    CSendToPacs(int lowestSource, QWidget* parent = nullptr);
    ~CSendToPacs() override;

    // After "&Send": the chosen source and the nodes ticked for sending, in list order.
    int GetSource() const { return m_source; }
    std::vector<DicomServer> GetTickedNodes() const;
    CDicomServersList* NodeList() const { return m_nodes; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void OnOK() override;
    void done(int result) override;

private:
    void UpdateSendButton();

    int m_lowestSource;
    int m_source = 0;
    CDicomServersList* m_nodes = nullptr;
};
