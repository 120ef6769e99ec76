#pragma once
// Driving the network windows offscreen: message boxes read and closed,
// modal dialogs answered, fresh network settings.

#include "tests/foundation/ui/UiTestSupport.h"

#include "platform/ui/TemplateDialog.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <functional>

inline DicomServer ClassicNode(const QString& ae, const QString& host, std::uint16_t port, const QString& description)
{
    return DicomServer(ae, host, description, port, DicomServer::ProtocolCMove, true, true, 1,
                       DicomServer::WildCardsBoth);
}

// The network section emptied of nodes, defaults elsewhere.
inline settings::DicomServers& FreshNetworkSettings()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.Replace(std::make_unique<settings::DicomServers>());
    return *manager.GetDicomServers();
}

inline void AddConfiguredNode(const DicomServer& node)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.GetDicomServers()->servers.push_back(std::make_unique<DicomServer>(node));
    manager.PublishNetworkSettings();
}
