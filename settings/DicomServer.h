#pragma once
// One configured DICOM node: a classic DIMSE peer or a DICOMweb service.
// A plain value, copied into every request; a copy is the same node (same id).

#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstdint>

class DicomServer
{
public:
    enum Kind : std::int32_t { KindDimse = 0, KindDicomWeb = 1 };
    enum Protocol : std::int32_t { ProtocolCGet = 0, ProtocolCMove = 1, ProtocolWado = 2 };
    enum WildCards : std::int32_t { WildCardsNone = 0, WildCardsLeading = 1, WildCardsTrailing = 2, WildCardsBoth = 3 };
    enum AuthType : std::int32_t { AuthNone = 0, AuthBasic = 1 };

    // Classic DIMSE node.
    DicomServer(QStringView aeTitle, QStringView ip, QStringView description, std::uint16_t port, std::int32_t protocol,
                bool enabledForReceive, bool enabledForSend, std::int32_t activeDownloads,
                std::int32_t searchWildCards);
    // DICOMweb node.
    DicomServer(QStringView url, QStringView qidoPath, QStringView wadoPath, QStringView stowPath,
                QStringView description, bool enabledForReceive, bool enabledForSend, std::int32_t activeDownloads,
                std::int32_t searchWildCards, std::int32_t authType, QStringView user, QStringView password);

    DicomServer(const DicomServer&) = default;
    DicomServer(DicomServer&&) = default;
    DicomServer& operator=(const DicomServer&) = default;
    DicomServer& operator=(DicomServer&&) = default;

    // url with one "/" appended unless empty or already ending in "/" or "\".
    QString GetUrl() const;
    QString GetQidoUrl() const;
    QString GetStowUrl() const;
    // "ip:port" for a classic node, the URL for a DICOMweb node.
    QString GetAddress() const;
    // What the node lists show; never includes the password.
    QString GetDisplayName() const;

    QString aeTitle;
    QString ip;
    QString description;
    std::uint16_t port = 0; // 0: not a usable port
    bool enabledForReceive = false;
    bool enabledForSend = false;
    std::int32_t kind = KindDimse;
    std::int32_t protocol = ProtocolCMove;
    QUuid id; // identity within this run only; never stored
    std::int32_t searchWildCards = WildCardsBoth;
    std::int32_t activeDownloads = 1;
    QString url;
    QString qidoPath;
    QString wadoPath;
    QString stowPath;
    QString user;
    QString password; // kept in memory and in the desktop secret store only
    std::int32_t authType = AuthNone;
};

// "C-GET", "C-MOVE", "WADO-RS"; empty for any other value.
QString RetrieveMethodName(std::int32_t protocol);
