// The application's part of the networking: the activity list, the storage
// provider's start and stop, the folder received files go to, and the
// "Accept receiving studies" command.
#include "app/QuorvantisApp.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

void CQuorvantisApp::InstallNetwork()
{
    m_pNetworkMonitor = std::make_unique<CNetworkMonitor>(this);
    SetNetworkMonitor(m_pNetworkMonitor.get());
    hooks.startStorageProvider = [] { StartStorageSCP(); };
    hooks.stopStorageProvider = [] { StopStorageSCP(); };
    MapCommand(ID_ACCEPT_RECEIVING_STUDIES, [this] { OnAcceptReceivingStudies(); });
    MapUpdate(ID_ACCEPT_RECEIVING_STUDIES, [this](CCommandUI& ui) { OnUpdateAcceptReceivingStudies(ui); });
}

void CQuorvantisApp::RemoveNetwork()
{
    // The provider's workers report to the activity list: it goes only after they were joined.
    StopStorageSCP();
    SetNetworkMonitor(nullptr);
    m_pNetworkMonitor.reset();
}

void CQuorvantisApp::OnAcceptReceivingStudies()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    settings::DicomServers* servers = manager.GetDicomServers();
    if (!servers)
        return;
    const bool wasAccepted = servers->acceptReceivingStudies;
    servers->SetAcceptReceivingStudies(!wasAccepted);
    // The provider's workers read the published copy.
    manager.PublishNetworkSettings();
    if (!wasAccepted && hooks.startStorageProvider)
        hooks.startStorageProvider();
}

void CQuorvantisApp::OnUpdateAcceptReceivingStudies(CCommandUI& ui)
{
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    ui.SetCheck(servers && servers->acceptReceivingStudies ? 1 : 0);
}

void CQuorvantisApp::ImportToCurrentDatabase(const QStringList&, bool) {}
