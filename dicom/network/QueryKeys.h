#pragma once
// The identifier datasets the download dialog searches with: one STUDY-level
// dataset per node from the dialog's filters, one SERIES-level dataset per
// chosen study. Values are UTF-8, declared as such when one is not ASCII.

#include "dicom/network/QueryEntry.h"
#include "settings/DicomServer.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DcmDataset;

// Filter page control ids (the dialog's tabs), in tab order.
enum QueryFilterPage : int {
    FilterPatientName = 1210,
    FilterPatientId = 1211,
    FilterAccessionNumber = 1212,
    FilterBirthDate = 1213,
    FilterDescription = 1214,
    FilterReferringPhysician = 1215,
    FilterInstitution = 1216,
    FilterPerformingPhysician = 1345,
    FilterReadingPhysician = 1346,
    FilterCustomTag = 1482,
};

// What the dialog's controls hold for one search.
struct StudyQueryFilters {
    std::int32_t dateFilter = 0;   // 0..19, see the settings' date filter
    std::optional<QDate> fromDate; // picker of "Custom Date" and first of "Date range"; nullopt: no valid date
    std::optional<QDate> toDate;
    QString modalities; // "CT\MR"; empty: any
    int activePage = FilterPatientName;
    QString pageText;               // text of an edit page, or the custom tag's value
    std::optional<QDate> birthDate; // the birth-date page's picker
    QString customGroup;            // the custom tag's hexadecimal texts, empty when nothing was typed
    QString customElement;
};

// "*%s*" and the like by the node's wildcard mode; any other mode gives an empty text.
QString ApplyWildCards(const QString& text, std::int32_t mode);

// The modality codes of the set bits of `mask` (bit n: the n-th code of the dialog's table) joined by "\";
// empty when every bit is set.
QString ModalitiesText(std::uint32_t mask);
// The twenty codes in bit order.
const std::vector<QString>& ModalityCodes();

// The StudyDate and StudyTime values of a date filter at `now` (seconds since 1970, UTC). Hour filters give
// an open date range only: an independent open time range would lose studies of the following days.
struct DateKeys {
    QString date;
    QString time;
};
DateKeys DateFilterKeys(std::int32_t dateFilter, std::int64_t now, const std::optional<QDate>& from,
                        const std::optional<QDate>& to);
// For the hour filters: the moment rows must not be older than, as local date and time; nullopt for the others.
std::optional<std::pair<QString, QString>> DateFilterStart(std::int32_t dateFilter, std::int64_t now);
// Drops the rows older than the start; rows without a date or time are kept.
void DropRowsBefore(std::vector<QueryEntry>& rows, const std::pair<QString, QString>& start);

std::unique_ptr<DcmDataset> BuildStudyQuery(const StudyQueryFilters& filters, const DicomServer& node,
                                            std::int64_t now);
// The series of one study row; `ambiguous` when another shown row of the same node has the same Study
// Instance UID, which then needs the Patient ID.
std::unique_ptr<DcmDataset> BuildSeriesQueryKeys(const QueryEntry& study, bool ambiguous);
