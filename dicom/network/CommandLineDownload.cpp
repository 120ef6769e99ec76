/*
 * Turns a tag and a value into study queries, asks the nodes one after another and queues the
 * retrieves on the same progress worker that runs the query task. The query task and the retrieve
 * tasks share a DownloadState; the query task also fills a QueryReport with the study count and
 * the problems. RunCommandLineDownload submits the query task, runs and follows the worker, and
 * then builds the outcome from both objects. The node helpers at the top level prepare its input
 * and start nothing themselves.
 */
#include "dicom/network/CommandLineDownload.h"

#include "dicom/network/Chunks.h"
#include "dicom/network/DownloadTasks.h"
#include "dicom/network/PACS.h"
#include "foundation/ProgressWorker.h"
#include "foundation/StringUtils.h"
#include "foundation/UITasks.h"
#include "settings/DicomServers.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <limits>
#include <mutex>

namespace {

// The return keys of the study query, in the order they are asked for.
const DcmTagKey kReturnKeys[] = {
    DCM_StudyInstanceUID,
    DCM_PatientName,
    DCM_PatientID,
    DCM_PatientBirthDate,
    DCM_StudyDescription,
    DCM_StudyDate,
    DCM_StudyTime,
    DCM_StudyID,
    DCM_AccessionNumber,
    DCM_NumberOfStudyRelatedInstances,
    DCM_NumberOfStudyRelatedSeries,
    DCM_ModalitiesInStudy,
    DCM_ReferringPhysicianName,
    DCM_PerformingPhysicianName,
    DCM_NameOfPhysiciansReadingStudy,
    DCM_InstitutionName,
};

// The value later replaces %1, so "Smith" becomes "*Smith*" with the last pattern. That one also
// serves any setting not listed here.
QString WildCardPattern(std::int32_t wildCards)
{
    switch (wildCards) {
    case DicomServer::WildCardsNone:
        return QStringLiteral("%1");
    case DicomServer::WildCardsLeading:
        return QStringLiteral("*%1");
    case DicomServer::WildCardsTrailing:
        return QStringLiteral("%1*");
    default:
        return QStringLiteral("*%1*");
    }
}

// What the query task reports back beside the retrieves it queued.
struct QueryReport {
    // Guards both fields below: the query task writes them on a worker thread, and
    // RunCommandLineDownload reads them.
    std::mutex mutex;
    int studiesFound = 0;
    QStringList problems;

    // Takes the lock itself, so it must not be called with the mutex held; std::mutex is not
    // recursive.
    void Add(const QString& problem)
    {
        std::lock_guard lock(mutex);
        problems << problem;
    }
};

QString ResultText(const RequestResult& result)
{
    if (!result.message.isEmpty())
        return result.message;
    return ConditionText(result.condition);
}

// Runs as one task of the worker and submits further tasks to it, so the first node's studies can
// be queued before the last node has been asked.
void QueryNodesAndQueueRetrieves(const std::vector<DicomServer>& nodes, const QString& tag, const QString& value,
                                 const std::shared_ptr<DownloadState>& state,
                                 const std::shared_ptr<QueryReport>& report, CProgressWorker& worker,
                                 const std::atomic<bool>& stop)
{
    RunningDownloadTask running(state);
    std::int64_t total = 0;
    for (const DicomServer& node : nodes) {
        if (stop.load())
            return;
        const std::unique_ptr<DcmDataset> keys = BuildStudyQueryForTag(tag, value, node);
        if (!keys) {
            // The tag is the same for all nodes, so a bad one ends the task here instead of being
            // reported once per node.
            report->Add(QStringLiteral("Wrong attribute tag \"%1\": eight hexadecimal digits expected").arg(tag));
            return;
        }
        std::vector<QueryEntry> rows;
        // A failed node is reported below but does not end the loop: rows it did deliver are still
        // fetched, and the next node is asked.
        const RequestResult result = PACS::QueryServer(node, *keys, stop, rows);
        // A node that found nothing did not fail: "No study found" says that once.
        if (const QString why = PACS::DescribeQueryFailure(result); !why.isEmpty())
            report->Add(QStringLiteral("%1: query failed: %2").arg(node.GetDisplayName(), why));

        std::vector<RetriveEntry> entries;
        entries.reserve(rows.size());
        for (const QueryEntry& row : rows) {
            // Summed in 64 bits with negative counts taken as zero, then capped to int below, so
            // large announced counts cannot wrap the progress total.
            total += std::max(0, LeadingInt(row.numberOfInstances));
            RetriveEntry entry = row.ToRetriveEntry();
            entry.patientId = row.patientId;
            entries.push_back(std::move(entry));
        }
        {
            std::lock_guard lock(report->mutex);
            report->studiesFound += static_cast<int>(entries.size());
        }
        // Raised before this node's retrieves are queued. Two nodes announcing 120 and 80
        // instances give a total of 120, then 200.
        worker.manualTotal = static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
        worker.usePoolCounters = false;

        // Each chunk becomes one task, which bounds how many run at once for this node: 7 studies
        // with 3 active downloads give tasks of 2, 2 and 3 studies.
        for (std::vector<RetriveEntry>& chunk : SplitIntoChunks(entries, node.activeDownloads)) {
            ServerRetrieveJob job{node, std::move(chunk)};
            // The task owns its job and shares the state, because it may run after this function
            // and its local lists are gone.
            worker.Submit(
                [state, job = std::move(job)](const std::atomic<bool>& flag) { RetrieveEntryChunk(state, job, flag); });
        }
    }
}

} // namespace

std::optional<DicomServer> CommandLineNode(const QString& text)
{
    const QStringList pieces = SplitWString(text, QLatin1Char(':'));
    // Empty pieces are already dropped, so "AE::104:get" has three pieces and is refused, while
    // "AE:host:104:get" passes.
    if (pieces.size() != 4)
        return std::nullopt;
    const int port = LeadingInt(pieces[2]);
    // Checked as an int before the cast to 16 bits below; 65540 would otherwise wrap to port 4.
    if (port < 1 || port > 65535)
        return std::nullopt;
    const std::int32_t protocol = pieces[3].compare(QLatin1String("get"), Qt::CaseInsensitive) == 0
                                      ? DicomServer::ProtocolCGet
                                      : DicomServer::ProtocolCMove;
    DicomServer node(pieces[0], pieces[1], QString(), static_cast<std::uint16_t>(port), protocol, true, true, 1,
                     DicomServer::WildCardsBoth);
    node.kind = DicomServer::KindDimse;
    node.id = QUuid::createUuid();
    return node;
}

std::vector<DicomServer> CommandLineQueryNodes(const QString& pacsServer, const QString& aeTitle,
                                               const settings::DicomServers& configured)
{
    std::vector<DicomServer> nodes;
    // A given but unreadable server text yields an empty list and does not fall back to the
    // configured nodes; RunCommandLineDownload then reports that there is no node to query.
    if (!pacsServer.isEmpty()) {
        if (std::optional<DicomServer> node = CommandLineNode(pacsServer))
            nodes.push_back(std::move(*node));
        return nodes;
    }
    for (const auto& node : configured.servers) {
        if (!node)
            continue;
        const bool wanted =
            aeTitle.isEmpty() ? node->enabledForReceive : node->aeTitle.compare(aeTitle, Qt::CaseInsensitive) == 0;
        if (wanted)
            nodes.push_back(*node);
    }
    return nodes;
}

std::unique_ptr<DcmDataset> BuildStudyQueryForTag(const QString& tag, const QString& value, const DicomServer& node)
{
    if (tag.size() < 4)
        return nullptr;
    auto keys = std::make_unique<DcmDataset>();
    keys->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    for (const DcmTagKey& key : kReturnKeys)
        keys->insertEmptyElement(key);

    // "00100020" splits into group 0010 and element 0020, the patient ID. Characters after the
    // eighth are ignored.
    const DcmTagKey match(ParseHexWord(QStringView(tag).left(4)), ParseHexWord(QStringView(tag).mid(4, 4)));
    // Dates and times have no wildcard matching in DICOM; passing them unchanged also keeps a
    // range such as "20240101-20240131" intact.
    const bool exact = match == DCM_ModalitiesInStudy || match == DCM_StudyDate || match == DCM_StudyTime;
    const QString text = exact ? value : WildCardPattern(node.searchWildCards).arg(value);
    // Replaces the empty return key of the same tag if the loop above inserted one, so the
    // attribute is not in the query twice.
    keys->putAndInsertString(match, text.toUtf8().constData(), true);
    return keys;
}

CommandLineDownloadOutcome RunCommandLineDownload(std::stop_token stop, const std::vector<DicomServer>& nodes,
                                                  const QString& tag, const QString& value, CProgressWorker* worker)
{
    CommandLineDownloadOutcome outcome;
    if (!worker)
        worker = CreateProgressWorker(-1);
    worker->SetTitle(QStringLiteral("Downloading images"));

    auto state = std::make_shared<DownloadState>();
    auto report = std::make_shared<QueryReport>();
    // With a stop already requested no query is queued, but the worker still runs and the outcome
    // is built as usual. The task copies its inputs and shares both state objects, so it does not
    // depend on this function's references.
    if (!stop.stop_requested())
        worker->Submit([nodes, tag, value, state, report, worker](const std::atomic<bool>& flag) {
            QueryNodesAndQueueRetrieves(nodes, tag, value, state, report, *worker, flag);
        });
    worker->Run();
    FollowDownload(*worker, *state);

    std::lock_guard lock(report->mutex);
    outcome.studiesFound = report->studiesFound;
    outcome.failedRetrieves = state->failedRetrieves.load();
    if (nodes.empty())
        outcome.problems << QStringLiteral("No DICOM node to query");
    outcome.problems += report->problems;
    // Added only when no other problem was reported; a failed query is not also described as an
    // empty result.
    if (!nodes.empty() && report->problems.isEmpty() && outcome.studiesFound == 0)
        outcome.problems << QStringLiteral("No study found");
    if (outcome.failedRetrieves > 0) {
        outcome.problems << QStringLiteral("%1 of %2 studies could not be retrieved")
                                .arg(outcome.failedRetrieves)
                                .arg(outcome.studiesFound);
        // Which node and why, once per distinct reason.
        std::lock_guard lock(state->mutex);
        // Several retrieves can fail for the same reason, so repeats are removed from a copy,
        // keeping the first of each in order.
        QStringList reasons = state->retrieveFailures;
        reasons.removeDuplicates();
        outcome.problems += reasons;
    }
    return outcome;
}
