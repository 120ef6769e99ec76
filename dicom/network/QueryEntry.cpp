#include "dicom/network/QueryEntry.h"

#include <algorithm>
#include <set>
#include <utility>

QueryEntry::QueryEntry(QString studyInstanceUid_, QString seriesInstanceUid_, QString patientName_, QString patientId_,
                       QString description_, QString date_, QString time_, QString modality_,
                       QString numberOfInstances_, QString seriesNumberOrCount_, const QUuid& serverId_,
                       std::int32_t level_)
    : studyInstanceUid(std::move(studyInstanceUid_)), seriesInstanceUid(std::move(seriesInstanceUid_)),
      patientName(std::move(patientName_)), patientId(std::move(patientId_)), description(std::move(description_)),
      modality(std::move(modality_)), numberOfInstances(std::move(numberOfInstances_)), date(std::move(date_)),
      time(std::move(time_)), seriesNumberOrCount(std::move(seriesNumberOrCount_)), level(level_), serverId(serverId_)
{
}

QueryEntry::QueryEntry(QString studyInstanceUid_, QString patientName_, QString patientId_, QString patientBirthDate_,
                       QString description_, QString date_, QString time_, QString modality_,
                       QString numberOfInstances_, QString seriesNumberOrCount_, const QUuid& serverId_,
                       QString accessionNumber_, QString referringPhysicianName_, QString performingPhysicianName_,
                       QString readingPhysicianName_, QString institutionName_, std::int32_t level_)
    : studyInstanceUid(std::move(studyInstanceUid_)), patientName(std::move(patientName_)),
      patientId(std::move(patientId_)), patientBirthDate(std::move(patientBirthDate_)),
      description(std::move(description_)), modality(std::move(modality_)),
      numberOfInstances(std::move(numberOfInstances_)), date(std::move(date_)), time(std::move(time_)),
      accessionNumber(std::move(accessionNumber_)), referringPhysicianName(std::move(referringPhysicianName_)),
      performingPhysicianName(std::move(performingPhysicianName_)),
      readingPhysicianName(std::move(readingPhysicianName_)), institutionName(std::move(institutionName_)),
      seriesNumberOrCount(std::move(seriesNumberOrCount_)), level(level_), serverId(serverId_)
{
}

bool QueryEntry::operator<(const QueryEntry& other) const
{
    // Field by field rather than one joined text, so that two different rows whose texts happen to join
    // into the same string ("1.2" + "3" and "1.23" + "") stay two rows.
    const QString* const mine[] = {&studyInstanceUid,
                                   &seriesInstanceUid,
                                   &patientId,
                                   &patientBirthDate,
                                   &description,
                                   &modality,
                                   &numberOfInstances,
                                   &date,
                                   &time,
                                   &accessionNumber,
                                   &referringPhysicianName,
                                   &performingPhysicianName,
                                   &readingPhysicianName,
                                   &institutionName,
                                   &seriesNumberOrCount};
    const QString* const theirs[] = {&other.studyInstanceUid,
                                     &other.seriesInstanceUid,
                                     &other.patientId,
                                     &other.patientBirthDate,
                                     &other.description,
                                     &other.modality,
                                     &other.numberOfInstances,
                                     &other.date,
                                     &other.time,
                                     &other.accessionNumber,
                                     &other.referringPhysicianName,
                                     &other.performingPhysicianName,
                                     &other.readingPhysicianName,
                                     &other.institutionName,
                                     &other.seriesNumberOrCount};
    for (std::size_t i = 0; i < std::size(mine); ++i) {
        const int c = QString::compare(*mine[i], *theirs[i], Qt::CaseSensitive);
        if (c != 0)
            return c < 0;
    }
    // The node's id in its text form, so the order is the same on every run for the same ids.
    if (serverId == other.serverId)
        return false;
    return serverId.toString(QUuid::WithoutBraces) < other.serverId.toString(QUuid::WithoutBraces);
}

void MergeQueryEntries(std::vector<QueryEntry>& rows)
{
    std::set<QueryEntry> merged;
    for (QueryEntry& row : rows)
        merged.insert(std::move(row));
    rows.clear();
    rows.reserve(merged.size());
    for (auto it = merged.begin(); it != merged.end();)
        rows.push_back(std::move(merged.extract(it++).value()));
}
