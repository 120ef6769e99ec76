#pragma once
// STOW-RS send to a DICOMweb node: one POST per file, the files spread over
// as many workers as the node allows active downloads.

#include "dicom/network/DicomRequest.h"

#include <QString>

#include <mutex>

class CDicomSendWeb : public CDicomSend
{
public:
    using CDicomSend::CDicomSend;

    // No connection: "Illegal parameter" for a node that is not a DICOMweb one.
    OFCondition Connect() override;
    // One "Sending images" activity entry for the whole call; each file stored is counted there and on
    // `progress`. A file that is not stored adds a line to `errorText`; a worker gives up the rest of its
    // files at its next failure once more than three files of the call failed, and each file it gives up
    // adds a "not sent" line. A cancel stops each worker before its next file. True only when every file
    // was stored and no cancel came.
    bool Send(const QStringList& files, QString& errorText, const std::atomic<bool>& cancel,
              IProgress* progress) override;

protected:
    // Stored: a 200 or 202 reply holding a DICOM JSON object whose Failed SOP Sequence does not name the
    // file's SOP Instance UID and that, when it names instances at all, names it in its Referenced SOP
    // Sequence. Otherwise false with the reason in `why` (refused, or unconfirmed by a reply that names
    // other instances only).
    bool SendFile(const QString& path, QString& why);

private:
    struct Run;
    void SendChunk(const QStringList& chunk, Run& run);

    // Serialises the bookkeeping of sent files (counters, progress, the entry, the error text).
    std::mutex m_mutex;
};
