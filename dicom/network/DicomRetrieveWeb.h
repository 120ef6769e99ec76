#pragma once
// WADO-RS retrieve of a study or a series from a DICOMweb node: the series
// and instances are listed with QIDO-RS, then each instance is fetched on its
// own request, several at once when the node allows several active
// downloads, and written into the storage folder under the name the storage
// provider gives the same instance (<modality>.<SOP Instance UID>.dcm).

#include "dicom/network/DicomRequest.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <string>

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
    // The path of the written file, or empty after a failure (already recorded). `sopClassHint`, the class
    // the list gave, names the file when the instance's own meta header has none.
    QString DownloadInstance(const QString& study, const QString& series, const QString& sop,
                             const std::string& sopClassHint, CNetworkMonitor::Entry* activity);
    void Fail(CNetworkMonitor::Entry* activity, const QString& error);

    // Serialises the bookkeeping of finished instances and the failure record.
    std::mutex m_mutex;
    QString m_lastError;
    // Set once the server refused to send instances in their stored transfer syntax.
    std::atomic<bool> m_plainAccept{false};
};
