#pragma once
// What a retrieve fetches from one node, and everything to fetch from one
// node. Plain values, copied between the UI and worker threads.

#include "settings/DicomServer.h"

#include <QString>

#include <cstdint>
#include <vector>

struct RetriveEntry {
    QString studyInstanceUid;
    QString seriesInstanceUid; // empty: the whole study
    QString numberOfInstances; // expected count, as text
    QString patientName;
    QString date;
    QString time;
    std::int32_t seriesNumber = -1; // shown as "(series n)"; -1: none
    QString extra;                  // SOP Instance UID of the one file of an unsolicited receive
    QString patientId;              // added to the retrieve keys when not empty
};

struct ServerRetrieveJob {
    DicomServer server;
    std::vector<RetriveEntry> entries;
};
