#pragma once
// Shared pieces of the network suites: the own AE title, nodes, corpus
// files and the identifiers the download dialog sends.

#include "dicom/network/NetworkHost.h"
#include "settings/DicomServer.h"

#include "dicom/network/AssociationCancel.h"

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class CNetworkMonitor;
namespace settings {
class DicomServers;
}

// How long a cancelled transfer may still take: it ends within the cancel grace plus the message in hand, and
// a loaded machine may add its scheduling delays. Several times the grace, and still far below the time-outs
// and the sleeping peers a cancel that did not work would wait for.
inline constexpr std::chrono::milliseconds kCancelEndsWithin = 6 * kCancelGrace;

// The AE title this program calls with, published as the UI thread does after a change.
inline const QString kOwnAeTitle = QStringLiteral("QVTEST");
void PublishOwnAeTitle(const QString& aeTitle = kOwnAeTitle);
// The held network section, for a test to change before it publishes it.
settings::DicomServers& EditNetworkSection();
void PublishNetworkSection();
// Sets the two received-file options of the network section and publishes it.
void PublishReceivedFileOptions(bool deleteAfterClosingApplication, bool autoAddDatabase);

DicomServer ClassicNode(const QString& aeTitle, std::uint16_t port, const QString& description = QStringLiteral("PACS"),
                        const QString& host = QStringLiteral("127.0.0.1"));

// pydicom corpus files: CT_small, MR_small, and the character-set samples chrGerm (ISO_IR 100), chrGreek
// (ISO_IR 126) and chrX1 (ISO_IR 192).
QString CtSmall();
QString MrSmall();
QString CharsetFile(const QString& name);

// Identifiers as the download dialog builds them: the study keys with every return key empty (a value
// given for the patient name when not empty), the series keys of one study, and the same study keys at
// another level.
DcmDataset StudyKeys(const QString& patientName = QString(), const char* level = "STUDY");
DcmDataset SeriesKeys(const QString& studyInstanceUid);

// Host of the activity monitor that records what reaches it.
class RecordingHost : public INetworkHost
{
public:
    void RefreshReceivedInAllDocuments(const QStringList& paths, const QString& text) override;
    void ImportToCurrentDatabase(const QStringList& paths, bool copy) override;

    // Set once the monitor exists: the refresh checks that its mutex is free.
    CNetworkMonitor* monitor = nullptr;

    std::mutex mutex;
    QStringList refreshed;
    bool refreshedOffUiThread = false;
    bool refreshedUnderMonitorLock = false;
    std::vector<QStringList> imports;
};
