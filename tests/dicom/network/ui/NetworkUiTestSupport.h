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

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A DICOMweb node whose three services lie right under `url`, no login.
inline DicomServer WebNodeAt(const QString& url, const QString& description)
{
    return DicomServer(url, QString(), QString(), QString(), description, true, true, 1, DicomServer::WildCardsBoth,
                       DicomServer::AuthNone, QString(), QString());
}

// A TCP listener that never accepts nor answers: an association to it waits for its time-outs.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    SilentListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // A long backlog: many callers at once still connect, and then hear nothing.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd, 64) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
};

// A file's SOP Instance UID and its Pixel Data bytes as stored; empty when unreadable.
inline std::pair<std::string, QByteArray> InstanceAndPixels(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toStdString().c_str()).bad())
        return {};
    DcmDataset* data = file.getDataset();
    OFString sop;
    data->findAndGetOFString(DCM_SOPInstanceUID, sop);
    Uint8* bytes = nullptr;
    unsigned long length = 0;
    DcmElement* pixels = nullptr;
    if (data->findAndGetElement(DCM_PixelData, pixels).good() && pixels && pixels->getUint8Array(bytes).good())
        length = pixels->getLength();
    return {sop.c_str(), bytes ? QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)) : QByteArray()};
}
