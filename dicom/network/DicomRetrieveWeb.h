#pragma once
// WADO-RS retrieve of a study or a series from a DICOMweb node: the series
// and instances are listed with QIDO-RS, then each instance is fetched on its
// own request, several at once when the node allows several active
// downloads, and written as <SOP Instance UID>.dcm into the storage folder.

#include "dicom/network/DicomRequest.h"

#include <QString>

#include <mutex>

struct DicomJsonObject;

class CDicomRetrieveWeb : public CDicomRetrieve
{
public:
    using CDicomRetrieve::CDicomRetrieve;

    // No connection: "Illegal parameter" for a node that is not a DICOMweb one.
    OFCondition Connect() override;
    // Every file written is counted on the activity entry (which may be null) and handed to the documents at
    // once. Every failure (a list, an instance, a UID that may not name a file, a file that cannot be
    // written) sets the entry's error text and fails the result with the last one; the rest still comes.
    // A cancel stops instances not yet started; those being fetched are still written.
    RequestResult Retrieve(QStringView moveDestination, const RetriveEntry& entry, const std::atomic<bool>& cancel,
                           CNetworkMonitor::Entry* activity) override;

private:
    void DownloadSeries(const QString& study, const QString& series, CNetworkMonitor::Entry* activity,
                        const std::atomic<bool>& cancel);
    void FetchInstance(const DicomJsonObject& object, const QString& study, const QString& series,
                       CNetworkMonitor::Entry* activity);
    // The path of the written file, or empty after a failure (already recorded).
    QString DownloadInstance(const QString& study, const QString& series, const QString& sop,
                             CNetworkMonitor::Entry* activity);
    void Fail(CNetworkMonitor::Entry* activity, const QString& error);

    // Serialises the bookkeeping of finished instances and the failure record.
    std::mutex m_mutex;
    QString m_lastError;
};
