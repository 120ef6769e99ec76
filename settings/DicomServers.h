#pragma once
// Everything kept about DICOM networking: the configured nodes, the program's
// own AE title and port, receiving options, the storage folder, the send
// scope and the download dialog's last filters.

#include "settings/Base.h"
#include "settings/DicomServer.h"
#include "settings/OwnedList.h"
#include "settings/SettingsValues.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace settings {

class DicomServers : public Base
{
public:
    enum ReceiveTransferSyntax : std::int32_t {
        ExplicitVRLittleEndian = 0,
        ExplicitVRBigEndian,
        ImplicitVRLittleEndian,
        JPEGLossless,
        JPEGLSLossless,
        JPEGLSLossy,
        JPEGBaseLine,
        JPEGExtended,
        JPEG2000Lossless,
        JPEG2000Lossy,
        JPEG2000HTLossless,
        JPEG2000HT,
        RLE
    };

    DicomServers();

    // "pacs" in the program's per-user data folder, no trailing separator.
    static QString GetDefaultStorageFolder();

    // Position of the node with this id, or -1.
    std::int64_t FindServer(const QUuid& id) const;
    // Deletes every node; the caller sets modified when it refills the list.
    void RemoveAll();

    OwnedList<DicomServer> servers;
    QV_SETTING(QString, AETitle, SetAETitle, QStringLiteral("QUORVANTIS"))
    QV_SETTING(std::int32_t, port, SetPort, 11112)
    QV_SETTING(std::int32_t, dateTime, SetDateTime, DateAll)
    QV_SETTING(ModalityMask, modality, SetModality, ModalityAll)
    QV_SETTING(QString, folder, SetFolder, QString())
    QV_SETTING(bool, deleteAfterClosingApplication, SetDeleteAfterClosingApplication, true)
    QV_SETTING(bool, acceptReceivingStudies, SetAcceptReceivingStudies, false)
    // Received files are named after their SOP Instance UID; never stored.
    QV_SETTING(bool, nameReceivedFilesByUid, SetNameReceivedFilesByUid, true)
    QV_SETTING(std::int32_t, sendToPacsTarget, SetSendToPacsTarget, TargetImage)
    QV_SETTING(std::uint16_t, activeTab, SetActiveTab, 0)
    QV_SETTING(bool, showSeries, SetShowSeries, true)
    QV_SETTING(bool, autoAddDatabase, SetAutoAddDatabase, false)
    QV_SETTING(std::int32_t, receiveTransferSyntax, SetReceiveTransferSyntax, ExplicitVRLittleEndian)
};

} // namespace settings
