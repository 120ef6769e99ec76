#pragma once
// The background download the download dialog hands its selection to: the
// retrieves of every node run in parallel on a progress worker (a classic
// node over up to its number of active downloads, a DICOMweb node in one
// sequence), one activity entry per study or series; the status bar shows
// received files against the expected count. In import mode everything
// received goes to the local database at the end.

#include "dicom/network/RetriveEntry.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

class CProgressWorker;

// Node ids in the order of their 16 bytes.
struct NodeIdLess {
    bool operator()(const QUuid& a, const QUuid& b) const { return a.toRfc4122() < b.toRfc4122(); }
};
// What to fetch, by node id, each list in the order the rows were selected.
using DownloadGroups = std::map<QUuid, std::vector<RetriveEntry>, NodeIdLess>;

// The sum of the entries' expected instance counts; text that is no number counts 0.
std::int32_t ExpectedImageCount(const DownloadGroups& groups);

// Runs the job on the calling thread until every retrieve it started has ended. Nodes are looked up in the
// published network settings; a group whose node is gone is skipped. The stop token is looked at while the
// groups are handed out; stopping the worker cancels the running retrieves. Without a worker given, one is
// created for the application (3 s join time-out).
void DownloadStudiesJob(std::stop_token stop, const DownloadGroups& groups, std::int32_t expectedImages,
                        bool importAfterDownload, CProgressWorker* worker = nullptr);

// Starts the job on an application background task.
std::jthread* StartDownloadStudiesJob(DownloadGroups groups, bool importAfterDownload);
