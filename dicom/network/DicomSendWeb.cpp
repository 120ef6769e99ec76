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
#include "model/DicomFileReading.h"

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
    if (ReadDicomFile(file, path, DicomFileReadOptions(1024)).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return uid.c_str();
}

// The SOP Instance UIDs (0008,1155) the items of a reply's sequence name; `items` tells whether the sequence
// has any item at all.
std::vector<std::string> NamedInstances(const nlohmann::json& reply, const char* sequenceTag, bool* items = nullptr)
{
    std::vector<std::string> uids;
    if (items)
        *items = false;
    const auto sequence = reply.find(sequenceTag);
    if (sequence == reply.end() || !sequence->is_object())
        return uids;
    const auto values = sequence->find("Value");
    if (values == sequence->end() || !values->is_array())
        return uids;
    if (items)
        *items = !values->empty();
    for (const nlohmann::json& item : *values) {
        if (!item.is_object())
            continue;
        const auto referenced = item.find("00081155");
        if (referenced == item.end() || !referenced->is_object())
            continue;
        const auto uidValues = referenced->find("Value");
        if (uidValues != referenced->end() && uidValues->is_array())
            for (const nlohmann::json& value : *uidValues)
                if (value.is_string())
                    uids.push_back(value.get<std::string>());
    }
    return uids;
}

// What a reply to the store of one instance says became of it.
enum class StoreVerdict {
    Stored,
    Refused,     // named in the Failed SOP Sequence (0008,1198)
    Unconfirmed, // the reply names instances, but this one in neither list
};

// The Failed SOP Sequence decides first: an instance named there (or, when the file's own UID could not be
// read, any failure listed) was refused. An instance named in the Referenced SOP Sequence (0008,1199) was
// stored. A reply that names other instances only does not tell that this one was kept. A reply that names
// no instance at all is taken as the server's word that the one it was sent is stored.
StoreVerdict ReadStoreReply(const nlohmann::json& reply, const std::string& sopInstanceUid)
{
    bool failures = false;
    const std::vector<std::string> failed = NamedInstances(reply, "00081198", &failures);
    const std::vector<std::string> referenced = NamedInstances(reply, "00081199");
    if (sopInstanceUid.empty())
        return failures ? StoreVerdict::Refused : StoreVerdict::Stored;
    auto names = [&](const std::vector<std::string>& uids) {
        return std::find(uids.begin(), uids.end(), sopInstanceUid) != uids.end();
    };
    if (names(failed))
        return StoreVerdict::Refused;
    if (names(referenced))
        return StoreVerdict::Stored;
    if (!failed.empty() || !referenced.empty())
        return StoreVerdict::Unconfirmed;
    return StoreVerdict::Stored;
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
    QStringList unsent; // files a worker gave up before trying them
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
    Run run{errorText, cancel, progress, monitor, activity, 0, 0, {}};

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

    const bool cancelled = cancel.load();
    std::lock_guard lock(m_mutex);
    // A file never tried is not stored either; a cancel speaks for the files it left on its own.
    if (!cancelled)
        for (const QString& file : run.unsent)
            errorText += GetFileNamePart(file) +
                         QStringLiteral(": not sent, the send stopped after %1 files failed\n").arg(run.failed);
    if (monitor)
        monitor->FinishEntryWithError(activity, errorText, cancelled);
    // As the classic send: one file not stored, or a cancel, and the send did not do what it was asked.
    return !cancelled && qsizetype(run.stored) == files.size();
}

void CDicomSendWeb::SendChunk(const QStringList& chunk, Run& run)
{
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const QString& file = chunk[i];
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
            if (++run.failed > kFailuresBeforeGivingUp) {
                run.unsent += chunk.mid(i + 1);
                return;
            }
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
        switch (ReadStoreReply(reply, SopInstanceUid(path))) {
        case StoreVerdict::Stored:
            return true;
        case StoreVerdict::Refused: {
            const QString reason = FailureReason(reply);
            why = QStringLiteral("%1 refused the instance (Failed SOP Sequence%2)")
                      .arg(dicomweb::UrlForDisplay(url),
                           reason.isEmpty() ? QString() : QStringLiteral(", failure reason ") + reason);
            return false;
        }
        case StoreVerdict::Unconfirmed:
            why = QStringLiteral("unconfirmed: %1 answered HTTP status code %2 naming other instances, not this one")
                      .arg(dicomweb::UrlForDisplay(url), QString::number(response.status));
            return false;
        }
        return false;
    } catch (const nlohmann::json::exception& e) {
        why = QStringLiteral("%1 answered HTTP status code %2 without a DICOM JSON object: %3")
                  .arg(dicomweb::UrlForDisplay(url), QString::number(response.status), QString::fromUtf8(e.what()));
        return false;
    }
}
