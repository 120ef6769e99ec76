#include "dicom/network/DicomRetrieveWeb.h"

#include "dicom/network/DicomJson.h"
#include "dicom/network/DicomWebSupport.h"
#include "dicom/network/Multipart.h"
#include "dicom/network/ReceivedFile.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadPool.h"
#include "foundation/UITasks.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The stored transfer syntax, whatever it is; and the form without it, for servers that refuse the first.
constexpr char kAcceptStoredSyntax[] = "Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=*";
constexpr char kAcceptPlain[] = "Accept: multipart/related; type=application/dicom";

// How a server says it does not take an Accept header: 406, or 400 / 415 from servers that check it less
// precisely.
bool RefusesStoredSyntax(long status)
{
    return status == 406 || status == 400 || status == 415;
}

// The instance the reply carries: the first part of a multipart reply, or a bare application/dicom body,
// and in either case a DICOM file ("DICM" after the 128-byte preamble).
bool ExtractInstance(const HttpResponse& response, std::string_view& instance, QString& why)
{
    const std::string type = MediaType(response.contentType);
    std::string_view content;
    if (type == "application/dicom") {
        content = response.body;
    } else if (type.starts_with("multipart/")) {
        MultipartPart part;
        if (!ReadFirstPart(response.body, ContentTypeParameter(response.contentType, "boundary"), part, why))
            return false;
        // A part without headers has the type the reply names for its parts.
        const std::string partType =
            part.contentType.empty() ? ContentTypeParameter(response.contentType, "type") : part.contentType;
        if (MediaType(partType) != "application/dicom") {
            why = QStringLiteral("the reply's part is \"%1\", not application/dicom").arg(FromUtf8(partType));
            return false;
        }
        content = part.content;
    } else {
        why = QStringLiteral("the reply is \"%1\", not multipart/related").arg(FromUtf8(response.contentType));
        return false;
    }
    if (content.size() < 132 || content.substr(128, 4) != "DICM") {
        why = QStringLiteral("the reply holds no DICOM file");
        return false;
    }
    instance = content;
    return true;
}

QString FirstValueText(const DicomJsonObject& object, const DcmTagKey& tag)
{
    return FromUtf8(DicomJsonFirstValue(object, tag));
}

} // namespace

OFCondition CDicomRetrieveWeb::Connect()
{
    return dicomweb::CheckDicomWebNode(m_server);
}

RequestResult CDicomRetrieveWeb::Retrieve(QStringView, const RetriveEntry& entry, const std::atomic<bool>& cancel,
                                          CNetworkMonitor::Entry* activity)
{
    RequestResult result;
    result.condition = Connect();
    if (result.condition.bad())
        return result;

    const QString& study = entry.studyInstanceUid;
    if (!IsValidUid(ToUtf8(study))) {
        Fail(activity, QStringLiteral("Not retrieved: the Study Instance UID \"%1\" is not valid").arg(study.left(80)));
    } else if (!entry.seriesInstanceUid.isEmpty()) {
        DownloadSeries(study, entry.seriesInstanceUid, activity, cancel);
    } else {
        QString path = QStringLiteral("studies/%1/series?includefield=all").arg(study);
        if (!entry.patientId.isEmpty())
            path += QStringLiteral("&PatientID=") +
                    QString::fromLatin1(dicomweb::EncodeQueryValue(WStringToString(entry.patientId, 0)));
        const dicomweb::ListReply list =
            dicomweb::GetDicomJsonList(m_server, CombineUrl(m_server.GetQidoUrl(), path), dicomweb::kListTimeout);
        if (!list.ok)
            Fail(activity, QStringLiteral("Failed to list the series of the study: ") + list.error);
        else if (list.objects.empty())
            Fail(activity, QStringLiteral("The node lists no series of study %1").arg(study));
        // The series come one after another; a cancel leaves each of them nothing to fetch.
        for (const DicomJsonObject& object : list.objects)
            DownloadSeries(study, FirstValueText(object, DCM_SeriesInstanceUID), activity, cancel);
    }

    std::lock_guard lock(m_mutex);
    if (!m_lastError.isEmpty())
        result.condition = MakeIllegalParameter(m_lastError);
    return result;
}

void CDicomRetrieveWeb::DownloadSeries(const QString& study, const QString& series, CNetworkMonitor::Entry* activity,
                                       const std::atomic<bool>& cancel)
{
    if (!IsValidUid(ToUtf8(series))) {
        Fail(activity,
             QStringLiteral("Skipped a series whose Series Instance UID \"%1\" is not valid").arg(series.left(80)));
        return;
    }
    const QString url = CombineUrl(
        m_server.GetQidoUrl(), QStringLiteral("studies/%1/series/%2/instances?includefield=all").arg(study, series));
    const dicomweb::ListReply list = dicomweb::GetDicomJsonList(m_server, url, dicomweb::kListTimeout);
    if (!list.ok) {
        Fail(activity, QStringLiteral("Failed to list the instances of a series: ") + list.error);
        return;
    }
    if (list.objects.empty()) {
        Fail(activity, QStringLiteral("The node lists no instances of series %1").arg(series));
        return;
    }

    if (m_server.activeDownloads < 2) {
        for (const DicomJsonObject& object : list.objects) {
            if (cancel.load())
                break;
            FetchInstance(object, study, series, activity);
        }
        return;
    }

    // Waits for ever when it goes: every task has a time-out of its own.
    thread_pool pool(m_server.activeDownloads, false, -1);
    std::vector<std::future<void>> tasks;
    for (const DicomJsonObject& object : list.objects) {
        if (cancel.load())
            break;
        // The cancel is read again as each instance starts: a thread that finishes its download takes no queued
        // instance after the cancel, however late the wait below gets to stop the pool.
        tasks.push_back(
            pool.Submit([this, item = &object, &study, &series, activity, &cancel](const std::atomic<bool>& stop) {
                if (!stop.load() && !cancel.load())
                    FetchInstance(*item, study, series, activity);
            }));
    }
    try {
        pool.Start();
    } catch (const std::system_error& e) {
        Fail(activity, QStringLiteral("Cannot start the download threads: ") + QString::fromLocal8Bit(e.what()));
        return;
    }
    // A cancel drops the queued instances: the stopped pool's destructor lets the downloads in hand finish
    // (they are written and counted) and discards the rest.
    for (std::future<void>& task : tasks) {
        while (task.wait_for(5ms) != std::future_status::ready) {
            if (cancel.load()) {
                pool.RequestStop();
                return;
            }
        }
    }
}

void CDicomRetrieveWeb::FetchInstance(const DicomJsonObject& object, const QString& study, const QString& series,
                                      CNetworkMonitor::Entry* activity)
{
    const QString sop = FirstValueText(object, DCM_SOPInstanceUID);
    if (!IsValidUid(ToUtf8(sop))) {
        Fail(activity,
             QStringLiteral("Skipped an instance whose SOP Instance UID \"%1\" is not valid").arg(sop.left(80)));
        return;
    }
    const QString path = DownloadInstance(study, series, sop, DicomJsonFirstValue(object, DCM_SOPClassUID), activity);
    if (path.isEmpty())
        return;
    const std::int64_t size = GetFileSize64(path);
    std::lock_guard lock(m_mutex);
    if (CNetworkMonitor* monitor = GetNetworkMonitor())
        monitor->AddDownloadedFile(activity, path, size > 0 ? std::uint64_t(size) : 0);
    else if (settings::GetSettingsManager().GetNetworkSettings()->deleteAfterClosingApplication)
        DeleteFileAtExit(path);
}

QString CDicomRetrieveWeb::DownloadInstance(const QString& study, const QString& series, const QString& sop,
                                            const std::string& sopClassHint, CNetworkMonitor::Entry* activity)
{
    const QString url = CombineUrl(dicomweb::WadoUrl(m_server),
                                   QStringLiteral("studies/%1/series/%2/instances/%3").arg(study, series, sop));
    // The archive's own bytes first: without "transfer-syntax=*" a server may convert the instance (to
    // explicit VR little endian, decompressed, or fail when it cannot). A server that refuses that form is
    // asked the plain way, for this instance and the rest of the retrieve.
    HttpResponse response;
    for (;;) {
        const bool plain = m_plainAccept.load();
        HttpRequest request = dicomweb::MakeRequest(m_server, url, dicomweb::kInstanceTimeout);
        request.headers.push_back(plain ? kAcceptPlain : kAcceptStoredSyntax);
        response = PerformHttpRequest(request);
        if (plain || !response.Completed() || !RefusesStoredSyntax(response.status))
            break;
        m_plainAccept.store(true);
    }
    if (!response.Completed()) {
        Fail(activity, QStringLiteral("Failed to download instance %1: %2").arg(sop, response.transportText));
        return QString();
    }
    if (response.status != 200) {
        Fail(activity, QStringLiteral("Failed to download instance %1: HTTP status code %2, %3")
                           .arg(sop, QString::number(response.status), dicomweb::ShortReplyReason(m_server, response)));
        return QString();
    }
    std::string_view instance;
    QString why;
    if (!ExtractInstance(response, instance, why)) {
        Fail(activity, QStringLiteral("Failed to download instance %1: %2").arg(sop, why));
        return QString();
    }
    // Written under a temporary name and renamed once whole: a failed write leaves nothing under the final
    // name, and the same instance fetched twice replaces the earlier file in one step.
    // Named as the storage provider and C-GET name it, so one instance fetched several ways is one file.
    std::string sopClass = MetaHeaderSopClassUid(instance);
    if (sopClass.empty())
        sopClass = sopClassHint;
    CIncomingFile file(GetStorageFolder() + QLatin1Char('/') + ReceivedInstanceName(sopClass, ToUtf8(sop)));
    QFile out(file.TempPath());
    const auto size = static_cast<qint64>(instance.size());
    if (!file.IsOpen() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(instance.data(), size) != size || !out.flush()) {
        Fail(activity, QStringLiteral("Failed to save instance %1: %2")
                           .arg(file.FinalPath(), file.IsOpen() ? out.errorString() : file.Error()));
        return QString();
    }
    out.close();
    if (!file.Commit()) {
        Fail(activity, QStringLiteral("Failed to save instance %1: %2").arg(file.FinalPath(), file.Error()));
        return QString();
    }
    return file.FinalPath();
}

void CDicomRetrieveWeb::Fail(CNetworkMonitor::Entry* activity, const QString& error)
{
    std::lock_guard lock(m_mutex);
    m_lastError = error;
    CNetworkMonitor* monitor = GetNetworkMonitor();
    if (!activity || !monitor)
        return;
    {
        std::lock_guard monitorLock(monitor->GetMutex());
        activity->errorMessage = error;
    }
    monitor->NotifyViews();
}
