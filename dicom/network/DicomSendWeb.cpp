#include "dicom/network/DicomSendWeb.h"

#include "dicom/network/Chunks.h"
#include "dicom/network/DicomJson.h"
#include "dicom/network/DicomWebSupport.h"
#include "dicom/network/Multipart.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Progress.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadPool.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <vector>

namespace {

// A worker gives up its chunk at a failure once more failures than this happened in the call: the node is
// likely down or refusing everything.
constexpr int kFailuresBeforeGivingUp = 3;

std::string SopInstanceUid(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 1024).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return uid.c_str();
}

// Whether a 202 reply's Failed SOP Sequence (0008,1198) names the instance. An unreadable UID counts as named
// whenever the sequence lists any failure.
bool ListedAsFailed(const nlohmann::json& reply, const std::string& sopInstanceUid)
{
    const auto sequence = reply.find("00081198");
    if (sequence == reply.end() || !sequence->is_object())
        return false;
    const auto items = sequence->find("Value");
    if (items == sequence->end() || !items->is_array() || items->empty())
        return false;
    if (sopInstanceUid.empty())
        return true;
    for (const nlohmann::json& item : *items) {
        if (!item.is_object())
            continue;
        const auto referenced = item.find("00081155");
        if (referenced == item.end() || !referenced->is_object())
            continue;
        const auto values = referenced->find("Value");
        if (values != referenced->end() && values->is_array())
            for (const nlohmann::json& value : *values)
                if (value.is_string() && value.get<std::string>() == sopInstanceUid)
                    return true;
    }
    return false;
}

// The failure reason (0008,1197) a reply gives for the instance in its Failed SOP Sequence, as "0xA700"; empty
// when it gives none.
QString FailureReason(const nlohmann::json& reply)
{
    const auto sequence = reply.find("00081198");
    if (sequence == reply.end() || !sequence->is_object())
        return QString();
    const auto items = sequence->find("Value");
    if (items == sequence->end() || !items->is_array())
        return QString();
    for (const nlohmann::json& item : *items) {
        if (!item.is_object())
            continue;
        const auto reason = item.find("00081197");
        if (reason == item.end() || !reason->is_object())
            continue;
        const auto values = reason->find("Value");
        if (values != reason->end() && values->is_array() && !values->empty() && values->front().is_number_unsigned())
            return QStringLiteral("0x") +
                   QStringLiteral("%1").arg(values->front().get<unsigned>(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return QString();
}

// The STOW-RS target: the node's store path + "/studies", unless that path already names the studies resource.
QString StoreUrl(const DicomServer& node)
{
    QString base = node.GetStowUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.endsWith(QLatin1String("/studies"), Qt::CaseInsensitive))
        return base;
    return CombineUrl(node.GetStowUrl(), QStringLiteral("studies"));
}

} // namespace

struct CDicomSendWeb::Run {
    QString& errorText;
    const std::atomic<bool>& cancel;
    IProgress* progress;
    CNetworkMonitor* monitor;
    CNetworkMonitor::Entry* activity;
    int stored = 0;
    int failed = 0;
};

OFCondition CDicomSendWeb::Connect()
{
    return dicomweb::CheckDicomWebNode(m_server);
}

bool CDicomSendWeb::Send(const QStringList& files, QString& errorText, const std::atomic<bool>& cancel,
                         IProgress* progress)
{
    const OFCondition connected = Connect();
    if (connected.bad()) {
        errorText += ConditionText(connected) + QLatin1Char('\n');
        return false;
    }
    CNetworkMonitor* monitor = GetNetworkMonitor();
    CNetworkMonitor::Entry* activity =
        monitor ? monitor->AddSendEntry(m_server.GetDisplayName(), static_cast<std::int32_t>(files.size())) : nullptr;
    Run run{errorText, cancel, progress, monitor, activity};

    // A node read from an older settings file may allow 0 downloads: it still sends, one file at a time.
    const std::int32_t workers = std::max<std::int32_t>(1, m_server.activeDownloads);
    const std::vector<QStringList> chunks = SplitFilesIntoChunks(files, workers);
    if (workers < 2 || chunks.size() < 2) {
        for (const QStringList& chunk : chunks)
            SendChunk(chunk, run);
    } else {
        thread_pool pool(workers, false, -1);
        std::vector<std::future<void>> tasks;
        for (const QStringList& chunk : chunks) {
            if (cancel.load())
                break;
            tasks.push_back(pool.Submit([this, &chunk, &run](const std::atomic<bool>&) { SendChunk(chunk, run); }));
        }
        try {
            pool.Start();
            // Each worker ends at a cancel before its next file.
            for (std::future<void>& task : tasks)
                task.wait();
        } catch (const std::system_error& e) {
            std::lock_guard lock(m_mutex);
            errorText += QStringLiteral("Cannot start the send threads: ") + QString::fromLocal8Bit(e.what()) +
                         QLatin1Char('\n');
        }
    }

    if (monitor)
        monitor->FinishEntryWithError(activity, errorText, cancel.load());
    std::lock_guard lock(m_mutex);
    return run.stored != 0;
}

void CDicomSendWeb::SendChunk(const QStringList& chunk, Run& run)
{
    for (const QString& file : chunk) {
        if (run.cancel.load())
            return;
        QString why;
        const bool ok = SendFile(file, why);
        std::lock_guard lock(m_mutex);
        if (ok) {
            const std::int64_t size = std::max<std::int64_t>(0, GetFileSize64(file));
            if (run.monitor && run.activity) {
                {
                    std::lock_guard monitorLock(run.monitor->GetMutex());
                    ++run.activity->fileCount;
                    CNetworkMonitor::AddTransferredBytes(*run.activity, std::uint64_t(size));
                }
                run.monitor->NotifyViews();
            }
            if (run.progress) {
                run.progress->Step(1);
                run.progress->AddTransferredBytes(std::uint64_t(size));
            }
            ++run.stored;
        } else {
            run.errorText += GetFileNamePart(file) + QStringLiteral(": ") + why + QLatin1Char('\n');
            if (++run.failed > kFailuresBeforeGivingUp)
                return;
        }
    }
}

bool CDicomSendWeb::SendFile(const QString& path, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read the file: ") + file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        why = QStringLiteral("cannot read the file: ") + file.errorString();
        return false;
    }
    file.close();
    const std::string_view content(bytes.constData(), std::size_t(bytes.size()));
    const std::string boundary = ChooseBoundary(content);

    const QString url = StoreUrl(m_server);
    HttpRequest request = dicomweb::MakeRequest(m_server, url, std::chrono::milliseconds(0));
    request.method = HttpRequest::Method::Post;
    request.connectTimeout = dicomweb::kStoreConnectTimeout;
    request.stallTimeout = dicomweb::kStoreStallTimeout;
    request.headers = {"Content-Type: multipart/related; type=\"application/dicom\"; boundary=" + boundary,
                       "Accept: application/dicom+json",
                       // No "100 Continue" round trip before each upload.
                       "Expect:"};
    request.body = BuildStoreBody(boundary, WStringToString(GetFileNamePart(path), 0), content);
    const HttpResponse response = PerformHttpRequest(request);

    if (!response.Completed() || (response.status != 200 && response.status != 202)) {
        // A refusal that names the instance's failure reason says so in a few words, not in the reply's JSON.
        const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
        const QString reason = response.Completed() && reply.is_object() ? FailureReason(reply) : QString();
        why = reason.isEmpty() ? dicomweb::DescribeFailure(m_server, url, response)
                               : QStringLiteral("%1 answered HTTP status code %2: the instance was refused (failure "
                                                "reason %3)")
                                     .arg(dicomweb::UrlForDisplay(url), QString::number(response.status), reason);
        return false;
    }
    try {
        const nlohmann::json reply = nlohmann::json::parse(response.body);
        (void)reply.get<DicomJsonObject>(); // every attribute must be well formed
        if (!reply.is_object())
            throw nlohmann::json::type_error::create(302, "the reply is not a JSON object", &reply);
        // Also a 200 that lists the instance as failed: stored is only what the server did not refuse.
        if (ListedAsFailed(reply, SopInstanceUid(path))) {
            const QString reason = FailureReason(reply);
            why = QStringLiteral("%1 refused the instance (Failed SOP Sequence%2)")
                      .arg(dicomweb::UrlForDisplay(url),
                           reason.isEmpty() ? QString() : QStringLiteral(", failure reason ") + reason);
            return false;
        }
        return true;
    } catch (const nlohmann::json::exception& e) {
        why = QStringLiteral("%1 answered HTTP status code %2 without a DICOM JSON object: %3")
                  .arg(dicomweb::UrlForDisplay(url), QString::number(response.status), QString::fromUtf8(e.what()));
        return false;
    }
}
