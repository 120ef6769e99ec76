#pragma once
// The query and retrieve a start of the program asks for with "-pacsTagValue":
// the nodes to ask (one given in full, or configured ones), the study query
// for one attribute, and the background download that queries every node
// and fetches every study found, showing "Downloading images" in the status
// bar.

#include "settings/DicomServer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class CProgressWorker;
class DcmDataset;
namespace settings {
class DicomServers;
}

// "AE:host:port:method" (empty pieces dropped): a classic node with a new id, C-GET when the method is "get"
// in any case and C-MOVE otherwise, both directions enabled, wildcards at both ends, one download at a time.
// The port is read as a leading decimal number; anything but exactly four pieces, or a port outside
// 1-65535, gives no node.
std::optional<DicomServer> CommandLineNode(const QString& text);

// The nodes to query, in order: the node `pacsServer` describes (none when it describes none); without it,
// the configured nodes titled `aeTitle` in any case whatever their flags, or, without that either, every
// configured node enabled for receiving.
std::vector<DicomServer> CommandLineQueryNodes(const QString& pacsServer, const QString& aeTitle,
                                               const settings::DicomServers& configured);

// A study-level query with the usual return keys and the attribute `tag` (eight hexadecimal digits, group
// then element) matching `value`: wrapped in the node's wildcards, except for dates, times and modalities,
// which match as given. Null when the tag has fewer than four characters.
std::unique_ptr<DcmDataset> BuildStudyQueryForTag(const QString& tag, const QString& value, const DicomServer& node);

// How a command-line download went. `problems` holds one line per thing that went wrong; empty when every
// node answered, at least one study was found and every study found was fetched.
struct CommandLineDownloadOutcome {
    int studiesFound = 0;
    int failedRetrieves = 0;
    QStringList problems;
    bool Succeeded() const { return problems.isEmpty(); }
};

// Queries each node in turn and fetches every study it found, over up to the node's number of active
// downloads at a time, on a progress worker titled "Downloading images" whose total is the instance count the
// nodes announced and whose position counts the files received. Returns once every query and retrieve has
// ended (or the worker was stopped). Without a worker given, one is created for the application.
CommandLineDownloadOutcome RunCommandLineDownload(std::stop_token stop, const std::vector<DicomServer>& nodes,
                                                  const QString& tag, const QString& value,
                                                  CProgressWorker* worker = nullptr);
