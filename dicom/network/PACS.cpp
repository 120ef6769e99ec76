#include "dicom/network/PACS.h"

#include "dicom/network/DicomEchoStandard.h"
#include "dicom/network/DicomQueryStandard.h"

#include <dcmtk/dcmdata/dcdatset.h>

#include <memory>

namespace {

// The operations another part of the network code has yet to provide fail with this text rather than
// succeeding without doing anything.
RequestResult NotAvailable(const DicomServer& server, const char* what)
{
    RequestResult result;
    result.condition = MakeIllegalParameter(
        QStringLiteral("%1 is not available for %2").arg(QLatin1String(what), server.GetDisplayName()));
    return result;
}

} // namespace

namespace PACS {

RequestResult EchoServer(const DicomServer& server)
{
    if (server.kind == DicomServer::KindDicomWeb)
        return NotAvailable(server, "DICOMweb echo");
    if (server.kind != DicomServer::KindDimse)
        return RequestResult();
    auto request = std::make_unique<CDicomEchoStandard>(server);
    return request->Echo();
}

RequestResult QueryServer(const DicomServer& server, const DcmDataset& keys, const std::atomic<bool>& cancel,
                          std::vector<QueryEntry>& rows)
{
    if (server.kind == DicomServer::KindDicomWeb)
        return NotAvailable(server, "DICOMweb query");
    if (server.kind != DicomServer::KindDimse)
        return RequestResult();
    DcmDataset copy(keys);
    auto request = std::make_unique<CDicomQueryStandard>(server);
    return request->Query(copy, rows, cancel);
}

RequestResult RetrieveFromServer(const DicomServer& server, QStringView, const RetriveEntry&, const std::atomic<bool>&,
                                 CNetworkMonitor::Entry*)
{
    if (server.kind != DicomServer::KindDimse && server.kind != DicomServer::KindDicomWeb)
        return RequestResult();
    return NotAvailable(server,
                        server.kind == DicomServer::KindDimse ? "C-MOVE and C-GET retrieve" : "WADO-RS retrieve");
}

bool SendToServer(const DicomServer& server, const QStringList&, QString& errorText, const std::atomic<bool>&,
                  IProgress*)
{
    if (server.kind != DicomServer::KindDimse && server.kind != DicomServer::KindDicomWeb)
        return true;
    errorText +=
        ConditionText(
            NotAvailable(server, server.kind == DicomServer::KindDimse ? "C-STORE send" : "STOW-RS send").condition) +
        QLatin1Char('\n');
    return false;
}

} // namespace PACS
