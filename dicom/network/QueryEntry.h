#pragma once
// One row of a query answer at study or series level, as the node sent it
// (texts decoded, numbers, dates and times kept as received).

#include "dicom/network/RetriveEntry.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

struct QueryEntry {
    enum Level : std::int32_t { LevelStudy = 0, LevelSeries = 1 };

    QueryEntry() = default;
    // Series row: the study-only texts stay empty.
    QueryEntry(QString studyInstanceUid, QString seriesInstanceUid, QString patientName, QString patientId,
               QString description, QString date, QString time, QString modality, QString numberOfInstances,
               QString seriesNumberOrCount, const QUuid& serverId, std::int32_t level);
    // Study row: the series UID stays empty.
    QueryEntry(QString studyInstanceUid, QString patientName, QString patientId, QString patientBirthDate,
               QString description, QString date, QString time, QString modality, QString numberOfInstances,
               QString seriesNumberOrCount, const QUuid& serverId, QString accessionNumber,
               QString referringPhysicianName, QString performingPhysicianName, QString readingPhysicianName,
               QString institutionName, std::int32_t level);

    // Rows compare by every text but the patient name, field by field in declaration order, then by the
    // node: rows differing only in the patient name are the same row, rows of two nodes never are.
    bool operator<(const QueryEntry& other) const;
    // Whether `filter` (not empty) occurs, ignoring case, in one of the row's raw texts: the UIDs but the
    // series', the patient and study texts, the dates and times as YYYYMMDD and HHMMSS. The series number is
    // not looked at.
    bool Matches(const QString& filter) const;
    // What retrieving this row fetches: its study (and series for a series row), with the texts the activity
    // list shows; no series number, no Patient ID.
    RetriveEntry ToRetriveEntry() const;

    QString studyInstanceUid;
    QString seriesInstanceUid;
    QString patientName;
    QString patientId;
    QString patientBirthDate;
    QString description;
    QString modality;
    QString numberOfInstances;
    QString date;
    QString time;
    QString accessionNumber;
    QString referringPhysicianName;
    QString performingPhysicianName;
    QString readingPhysicianName;
    QString institutionName;
    QString seriesNumberOrCount; // study: related series count; series: Series Number
    std::int32_t level = LevelStudy;
    QUuid serverId;
};

// Puts every row of the list into key order and drops repeats (the first of equal rows stays).
void MergeQueryEntries(std::vector<QueryEntry>& rows);
