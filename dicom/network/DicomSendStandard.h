#pragma once
// C-STORE send of files to a classic node: the files are split into as many
// chunks as the node allows active transfers, and each chunk goes over its
// own series of associations, in parallel when there are several. Every
// problem becomes a line of the caller's error text; the node's activity
// entry counts the files the peer stored.

#include "dicom/network/DicomRequest.h"

#include <mutex>

class CDicomSendStandard : public CDicomSend
{
public:
    explicit CDicomSendStandard(const DicomServer& server);

    // The associations are opened by Send, chunk by chunk.
    OFCondition Connect() override;
    // Succeeds only when every chunk ran and every file added to a chunk was stored by the peer; a node that
    // allows no active transfer sends nothing and fails. A cancel ends a waiting association within about a
    // second and finishes the entry as cancelled.
    bool Send(const QStringList& files, QString& errorText, const std::atomic<bool>& cancel,
              IProgress* progress) override;

    // One chunk over one storage user: true when every file that could be added was stored. Lines go to
    // `errorText`; unreachable nodes give "cannot connect to host:port: cause".
    bool SendChunk(const QStringList& chunk, QString& errorText, const std::atomic<bool>& cancel, IProgress* progress,
                   CNetworkMonitor::Entry* activity);

private:
    std::mutex m_mutex; // the caller's error text, while several chunks report
};
