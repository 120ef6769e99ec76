/*
 * Chooses the DIMSE or DICOMweb request class from the node's kind, runs it on the calling thread
 * and returns its outcome. Each request object is a temporary that lives only for its one call,
 * and no state is kept between calls. A node of another kind gets a failure built by Unsupported,
 * which the send reports as text and the others as a RequestResult. DescribeQueryFailure works
 * afterwards on a query's result and shortens it for display.
 */
#include "dicom/network/PACS.h"

#include "dicom/network/DicomEchoStandard.h"
#include "dicom/network/DicomEchoWeb.h"
#include "dicom/network/DicomQueryStandard.h"
#include "dicom/network/DicomQueryWeb.h"
#include "dicom/network/DicomRetrieveStandard.h"
#include "dicom/network/DicomRetrieveWeb.h"
#include "dicom/network/DicomSendStandard.h"
#include "dicom/network/DicomSendWeb.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <memory>

namespace {

// A node of a kind no request exists for, or an operation this build does not carry yet, fails with a
// text that says so instead of succeeding without doing anything.
OFCondition Unsupported(const DicomServer& server, const char* operation)
{
    const QString kind = server.kind == DicomServer::KindDicomWeb ? QStringLiteral("DICOMweb")
                         : server.kind == DicomServer::KindDimse  ? QStringLiteral("DIMSE")
                                                                  : QStringLiteral("unknown");
    // The three values are filled in by one arg call, so a display name that itself contains "%1"
    // is left as it is; chained calls would replace it.
    return MakeIllegalParameter(QStringLiteral("%1 is not available for the %2 node %3")
                                    .arg(QLatin1String(operation), kind, server.GetDisplayName()));
}

RequestResult Failed(const OFCondition& condition)
{
    RequestResult result;
    result.condition = condition;
    return result;
}

} // namespace

namespace PACS {

RequestResult EchoServer(const DicomServer& server)
{
    if (server.kind == DicomServer::KindDicomWeb)
        return std::make_unique<CDicomEchoWeb>(server)->Echo();
    if (server.kind != DicomServer::KindDimse)
        return Failed(Unsupported(server, "Echo"));
    // The temporary unique_ptr lives until the end of the full expression: the result is complete
    // before the request is destroyed, and an exception destroys it too.
    return std::make_unique<CDicomEchoStandard>(server)->Echo();
}

RequestResult QueryServer(const DicomServer& server, const DcmDataset& keys, const std::atomic<bool>& cancel,
                          std::vector<QueryEntry>& rows)
{
    // The request works on this copy, so the caller's keys stay unchanged and can serve for
    // searching several nodes.
    DcmDataset copy(keys);
    if (server.kind == DicomServer::KindDicomWeb)
        return std::make_unique<CDicomQueryWeb>(server)->Query(copy, rows, cancel);
    if (server.kind != DicomServer::KindDimse)
        return Failed(Unsupported(server, "Query"));
    return std::make_unique<CDicomQueryStandard>(server)->Query(copy, rows, cancel);
}

RequestResult RetrieveFromServer(const DicomServer& server, QStringView moveDestination, const RetriveEntry& entry,
                                 const std::atomic<bool>& cancel, CNetworkMonitor::Entry* activity)
{
    if (server.kind == DicomServer::KindDimse)
        return std::make_unique<CDicomRetrieveStandard>(server)->Retrieve(moveDestination, entry, cancel, activity);
    if (server.kind == DicomServer::KindDicomWeb)
        return std::make_unique<CDicomRetrieveWeb>(server)->Retrieve(moveDestination, entry, cancel, activity);
    // Nothing has touched `activity` on this path, so the entry keeps its status until the caller
    // finishes it.
    return Failed(Unsupported(server, "Retrieve"));
}

bool SendToServer(const DicomServer& server, const QStringList& files, QString& errorText,
                  const std::atomic<bool>& cancel, IProgress* progress)
{
    if (server.kind == DicomServer::KindDimse)
        return std::make_unique<CDicomSendStandard>(server)->Send(files, errorText, cancel, progress);
    if (server.kind == DicomServer::KindDicomWeb)
        return std::make_unique<CDicomSendWeb>(server)->Send(files, errorText, cancel, progress);
    // Appended with a line end, so text already collected in errorText stays in front of it.
    errorText += ConditionText(Unsupported(server, "Send")) + QLatin1Char('\n');
    return false;
}

QString DescribeQueryFailure(const RequestResult& result)
{
    // The tests below go from specific causes to the general text, and the first that fits
    // decides. A search without matches gives an empty text even if Succeeded() is false.
    if (result.Succeeded() || result.noMatch)
        return QString();
    const OFCondition& condition = result.condition;
    if (condition == DIMSE_NOVALIDPRESENTATIONCONTEXTID)
        return QStringLiteral("no query support (no C-FIND)");
    const QString text = ConditionText(condition);
    // A timeout is recognised by its code or by its wording, since a condition with another code
    // may carry it only in its text.
    if (condition == DUL_READTIMEOUT || text.contains(QLatin1String("read timeout")))
        return QStringLiteral("not answering");
    // The first letter is left out so that both "Connection refused" and "connection refused"
    // match.
    if (text.contains(QLatin1String("onnection refused")))
        return QStringLiteral("refused (connection refused)");
    // Keeps what follows the first ": ", so "A: b: c" gives "b: c"; a text without ": " adds
    // nothing after the prefix.
    if (condition == DUL_ASSOCIATIONREJECTED)
        return QStringLiteral("refused the association: ") + text.section(QStringLiteral(": "), 1);
    // A DICOMweb reply: "<url> answered HTTP status code 401, Error: Unauthorized" without the URL.
    const qsizetype answered = text.indexOf(QLatin1String(" answered HTTP status code "));
    if (answered >= 0) {
        // 27 is the length of " answered HTTP status code " with both outer spaces and must change
        // with that text. For a reply with code 401 this gives "HTTP 401, Error: Unauthorized",
        // then "HTTP 401 Unauthorized", and finally the login hint is added.
        QString reply = QStringLiteral("HTTP ") + text.mid(answered + 27);
        reply.replace(QLatin1String(", Error: "), QLatin1String(" "));
        if (reply.startsWith(QLatin1String("HTTP 401")))
            reply += QStringLiteral(" (login refused or no password)");
        return reply;
    }
    // Only the first line is returned, to fit a status line; a text without a line break is
    // returned whole.
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace PACS
