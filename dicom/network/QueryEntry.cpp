/*
 * Holds the rows of a query result: builds them, orders them, merges duplicates, filters them by
 * text and reduces a row to what a retrieve needs. operator< is the centre of it, because
 * MergeQueryEntries puts the rows through a std::set, where two rows are duplicates when neither
 * sorts before the other. A change to the compared fields therefore changes which rows are merged
 * as well as their order.
 */
#include "dicom/network/QueryEntry.h"

#include "foundation/StringUtils.h"

#include <algorithm>
#include <set>
#include <utility>

// Takes a series UID but no birth date, accession number, physicians or institution; those keep
// their defaults. The first eleven parameters have the same types as in the other constructor, so
// swapped texts still compile, and the twelfth argument, a level here and an accession number
// there, tells the two apart.
QueryEntry::QueryEntry(QString studyInstanceUid, QString seriesInstanceUid, QString patientName, QString patientId,
                       QString description, QString date, QString time, QString modality, QString numberOfInstances,
                       QString seriesNumberOrCount, const QUuid& serverId, std::int32_t level)
    : studyInstanceUid(std::move(studyInstanceUid)), seriesInstanceUid(std::move(seriesInstanceUid)),
      patientName(std::move(patientName)), patientId(std::move(patientId)), description(std::move(description)),
      modality(std::move(modality)), numberOfInstances(std::move(numberOfInstances)), date(std::move(date)),
      time(std::move(time)), seriesNumberOrCount(std::move(seriesNumberOrCount)), level(level), serverId(serverId)
{
}

// Has no series UID parameter, so that field keeps its default. The second to fourth texts mean
// something else than in the constructor above: name, id and birth date instead of series UID,
// name and id.
QueryEntry::QueryEntry(QString studyInstanceUid, QString patientName, QString patientId, QString patientBirthDate,
                       QString description, QString date, QString time, QString modality, QString numberOfInstances,
                       QString seriesNumberOrCount, const QUuid& serverId, QString accessionNumber,
                       QString referringPhysicianName, QString performingPhysicianName, QString readingPhysicianName,
                       QString institutionName, std::int32_t level)
    : studyInstanceUid(std::move(studyInstanceUid)), patientName(std::move(patientName)),
      patientId(std::move(patientId)), patientBirthDate(std::move(patientBirthDate)),
      description(std::move(description)), modality(std::move(modality)),
      numberOfInstances(std::move(numberOfInstances)), date(std::move(date)), time(std::move(time)),
      accessionNumber(std::move(accessionNumber)), referringPhysicianName(std::move(referringPhysicianName)),
      performingPhysicianName(std::move(performingPhysicianName)),
      readingPhysicianName(std::move(readingPhysicianName)), institutionName(std::move(institutionName)),
      seriesNumberOrCount(std::move(seriesNumberOrCount)), level(level), serverId(serverId)
{
}

// patientName and level take no part, so rows that differ only in these count as the same row.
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
    // Must list the same fields in the same order as the array above, since the loop pairs them by
    // index and takes its length from the first.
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
    // The first differing field decides. The comparison is by text, not by number, so an instance
    // count of "10" sorts before "9".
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

// Leaves the rows sorted by operator< and without duplicates. Of equal rows the first one in the
// input stays, since insert does not replace: rows B, A, B become A, B with the earlier B kept.
void MergeQueryEntries(std::vector<QueryEntry>& rows)
{
    std::set<QueryEntry> merged;
    for (QueryEntry& row : rows)
        merged.insert(std::move(row));
    // The old rows have been moved from and hold nothing of use, so they are dropped before the
    // merged ones come back.
    rows.clear();
    rows.reserve(merged.size());
    // Elements of a set are const and could only be copied out. extract hands over the node, whose
    // value can be moved; it++ steps on first, because extracting invalidates the iterator to that
    // element.
    for (auto it = merged.begin(); it != merged.end();)
        rows.push_back(std::move(merged.extract(it++).value()));
}

// One matching field is enough. The series UID and seriesNumberOrCount are not searched, and empty
// fields are skipped, so a row with nothing in the listed fields does not match whatever the
// filter is.
bool QueryEntry::Matches(const QString& filter) const
{
    for (const QString* field : {&studyInstanceUid, &patientName, &patientId, &patientBirthDate, &description,
                                 &modality, &numberOfInstances, &date, &time, &accessionNumber, &referringPhysicianName,
                                 &performingPhysicianName, &readingPhysicianName, &institutionName})
        if (!field->isEmpty() && FindNoCase(*field, filter) >= 0)
            return true;
    return false;
}

// Copies, so the row stays usable. The node's id and the level are not carried over; a caller that
// needs them takes them from the row.
RetriveEntry QueryEntry::ToRetriveEntry() const
{
    RetriveEntry entry;
    entry.studyInstanceUid = studyInstanceUid;
    entry.seriesInstanceUid = seriesInstanceUid;
    entry.numberOfInstances = numberOfInstances;
    entry.patientName = patientName;
    entry.date = date;
    entry.time = time;
    return entry;
}
