/*
 * Turns the search dialog's choices into DCMTK identifier datasets for study and series queries.
 * Study keys start as empty elements, which ask the node to return an attribute without
 * restricting it; the date, modality and active-page filters then overwrite some of them. Hour
 * filters take two steps: the query carries an open date range, and DateFilterStart with
 * DropRowsBefore trims the returned rows to the second. The two steps agree only when given the
 * same now.
 */
#include "dicom/network/QueryKeys.h"

#include "dicom/network/DicomQueryStandard.h"
#include "foundation/DicomDateTime.h"
#include "foundation/StringUtils.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcvrae.h>

namespace {

struct FilterOffset {
    std::int32_t filter;
    std::int64_t seconds;
};
// Ranges ending today, by their start.
constexpr FilterOffset kDayRanges[] = {{6, 172740}, {7, 604800}, {8, 2678400}, {9, 8035200}};
// Open ranges from a moment ago.
constexpr FilterOffset kHourRanges[] = {{10, 1800},  {11, 3600},  {12, 7200},  {13, 10800},
                                        {14, 21600}, {15, 28800}, {16, 43200}, {17, 86400}};

QString Dicom(const QDate& date)
{
    return QString::asprintf("%d%02d%02d", date.year(), date.month(), date.day());
}

QString LocalDate(std::int64_t seconds)
{
    return QString::fromStdString(TimeToDicomDateA(seconds));
}

QString LocalTime(std::int64_t seconds)
{
    return QString::fromStdString(TimeToDicomTimeA(seconds));
}

// An existing element of the same tag is replaced, which lets a filter overwrite the empty key
// placed earlier; calling PutEmpty after Put would wipe the filter again.
void Put(DcmDataset& keys, const DcmTagKey& tag, const QString& value)
{
    keys.putAndInsertString(DcmTag(tag), value.toUtf8().constData(), OFTrue);
}

void PutEmpty(DcmDataset& keys, const DcmTagKey& tag)
{
    keys.insertEmptyElement(DcmTag(tag), OFTrue);
}

// The default-constructed key marks pages without a plain text filter; BuildStudyQuery tests for
// it and handles the birth date and custom tag itself.
DcmTagKey PageKey(int page)
{
    switch (page) {
    case FilterPatientName:
        return DCM_PatientName;
    case FilterPatientId:
        return DCM_PatientID;
    case FilterAccessionNumber:
        return DCM_AccessionNumber;
    case FilterDescription:
        return DCM_StudyDescription;
    case FilterReferringPhysician:
        return DCM_ReferringPhysicianName;
    case FilterInstitution:
        return DCM_InstitutionName;
    case FilterPerformingPhysician:
        return DCM_PerformingPhysicianName;
    case FilterReadingPhysician:
        return DCM_NameOfPhysiciansReadingStudy;
    default:
        return DcmTagKey();
    }
}

// Rejects groups 1, 3, 5 and 7 and FFFF; other odd groups pass, so a private tag in group 0009 can
// be searched.
bool IsValidGroup(quint16 group)
{
    return !((group % 2 == 1 && group <= 7) || group == 0xFFFF);
}

} // namespace

QString ApplyWildCards(const QString& text, std::int32_t mode)
{
    switch (mode) {
    case DicomServer::WildCardsNone:
        return text;
    case DicomServer::WildCardsLeading:
        return QLatin1Char('*') + text;
    case DicomServer::WildCardsTrailing:
        return text + QLatin1Char('*');
    case DicomServer::WildCardsBoth:
        return QLatin1Char('*') + text + QLatin1Char('*');
    default:
        return {};
    }
}

const std::vector<QString>& ModalityCodes()
{
    // Built once, on the first call. The position in the list is the bit number, so CR is bit 0
    // and PX bit 19; reordering would change what a mask selects.
    static const std::vector<QString> codes = [] {
        std::vector<QString> list;
        for (const char* code : {"CR", "CT", "MG", "XA", "RF", "NM", "DX", "ES", "PT", "SR",
                                 "SC", "MR", "AU", "OT", "RG", "DR", "XC", "VL", "US", "PX"})
            list.push_back(QString::fromLatin1(code));
        return list;
    }();
    return codes;
}

QString ModalitiesText(std::uint32_t mask)
{
    const std::vector<QString>& codes = ModalityCodes();
    // Twenty codes give 0xFFFFF; higher bits are ignored. A mask of 3 yields CR\CT, and a mask of
    // 0 yields an empty text just like the full mask, so both search without a modality limit.
    const std::uint32_t all = (1u << codes.size()) - 1;
    if ((mask & all) == all)
        return {};
    QStringList chosen;
    for (std::size_t bit = 0; bit < codes.size(); ++bit)
        if (mask & (1u << bit))
            chosen << codes[bit];
    return chosen.join(QLatin1Char('\\'));
}

DateKeys DateFilterKeys(std::int32_t dateFilter, std::int64_t now, const std::optional<QDate>& from,
                        const std::optional<QDate>& to)
{
    switch (dateFilter) {
    case 1:
        return {LocalDate(now), QStringLiteral("000000-115959")};
    case 2:
        return {LocalDate(now), QStringLiteral("120000-235959")};
    case 3:
        return {LocalDate(now), {}};
    case 4:
        return {LocalDate(now - 86400), {}};
    case 5:
        return {LocalDate(now - 172800), {}};
    case 18:
        // A missing or invalid picker date gives empty keys, so the search runs without a date
        // limit rather than failing.
        if (from && from->isValid())
            return {Dicom(*from), {}};
        return {};
    case 19:
        if (from && from->isValid() && to && to->isValid())
            return {Dicom(*from) + QLatin1Char('-') + Dicom(*to), {}};
        return {};
    default:
        break;
    }
    // Both end days are local dates and are included: filter 7 on the 15th searches from the 8th
    // through the 15th.
    for (const FilterOffset& range : kDayRanges)
        if (range.filter == dateFilter)
            return {LocalDate(now - range.seconds) + QLatin1Char('-') + LocalDate(now), {}};
    // With filter 11 at 00:30 the start falls on the previous day, so the range opens with
    // yesterday's date and covers both days.
    for (const FilterOffset& range : kHourRanges)
        if (range.filter == dateFilter)
            return {LocalDate(now - range.seconds) + QLatin1Char('-'), {}};
    return {};
}

std::optional<std::pair<QString, QString>> DateFilterStart(std::int32_t dateFilter, std::int64_t now)
{
    // Uses the same offsets as the open date ranges, so the cut falls on the first day the query
    // asked for.
    for (const FilterOffset& range : kHourRanges)
        if (range.filter == dateFilter)
            return std::make_pair(LocalDate(now - range.seconds), LocalTime(now - range.seconds));
    return std::nullopt;
}

void DropRowsBefore(std::vector<QueryEntry>& rows, const std::pair<QString, QString>& start)
{
    std::erase_if(rows, [&start](const QueryEntry& row) {
        const QString date = row.date.trimmed().left(8);
        // Keeps HHMMSS and drops a fraction of a second. At these fixed widths plain text
        // comparison follows time order; a row exactly at the start stays, as does 001000 on the
        // day after a start at 233000.
        const QString time = row.time.trimmed().left(6);
        if (date.size() < 8 || time.size() < 6)
            return false;
        return date < start.first || (date == start.first && time < start.second);
    });
}

std::unique_ptr<DcmDataset> BuildStudyQuery(const StudyQueryFilters& filters, const DicomServer& node, std::int64_t now)
{
    auto keys = std::make_unique<DcmDataset>();
    Put(*keys, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
    for (const DcmTagKey& tag : {DCM_StudyInstanceUID, DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate,
                                 DCM_StudyDescription, DCM_StudyDate, DCM_StudyTime, DCM_StudyID, DCM_AccessionNumber,
                                 DCM_NumberOfStudyRelatedInstances, DCM_NumberOfStudyRelatedSeries})
        PutEmpty(*keys, tag);
    if (filters.modalities.isEmpty())
        PutEmpty(*keys, DCM_ModalitiesInStudy);
    else
        Put(*keys, DCM_ModalitiesInStudy, filters.modalities);
    for (const DcmTagKey& tag : {DCM_ReferringPhysicianName, DCM_PerformingPhysicianName,
                                 DCM_NameOfPhysiciansReadingStudy, DCM_InstitutionName})
        PutEmpty(*keys, tag);

    // Empty parts leave the empty StudyDate and StudyTime keys in place, so both are still
    // requested.
    const DateKeys date = DateFilterKeys(filters.dateFilter, now, filters.fromDate, filters.toDate);
    if (!date.date.isEmpty())
        Put(*keys, DCM_StudyDate, date.date);
    if (!date.time.isEmpty())
        Put(*keys, DCM_StudyTime, date.time);

    const DcmTagKey pageKey = PageKey(filters.activePage);
    if (pageKey != DcmTagKey()) {
        if (!filters.pageText.isEmpty())
            Put(*keys, pageKey, ApplyWildCards(filters.pageText, node.searchWildCards));
    } else if (filters.activePage == FilterBirthDate) {
        if (filters.birthDate && filters.birthDate->isValid())
            Put(*keys, DCM_PatientBirthDate, Dicom(*filters.birthDate));
    } else if (filters.activePage == FilterCustomTag) {
        if (!filters.customGroup.isEmpty() && !filters.customElement.isEmpty()) {
            const quint16 group = ParseHexWord(filters.customGroup);
            const quint16 element = ParseHexWord(filters.customElement);
            // This replaces a key already set under the same tag, including the date or modality
            // filter.
            if (IsValidGroup(group))
                Put(*keys, DcmTagKey(group, element), ApplyWildCards(filters.pageText, node.searchWildCards));
        }
    }
    DeclareUtf8Keys(*keys);
    return keys;
}

std::unique_ptr<DcmDataset> BuildSeriesQueryKeys(const QueryEntry& study, bool ambiguous)
{
    auto keys = std::make_unique<DcmDataset>();
    Put(*keys, DCM_QueryRetrieveLevel, QStringLiteral("SERIES"));
    for (const DcmTagKey& tag :
         {DCM_SeriesDate, DCM_SeriesTime, DCM_Modality, DCM_SeriesDescription, DCM_PatientName, DCM_PatientID,
          DCM_SeriesInstanceUID, DCM_SeriesNumber, DCM_NumberOfSeriesRelatedInstances})
        PutEmpty(*keys, tag);
    Put(*keys, DCM_StudyInstanceUID, study.studyInstanceUid);
    // Replaces the empty Patient ID key from the list above, turning a requested attribute into a
    // matching one; the study UID narrows the search in either case.
    if (ambiguous)
        Put(*keys, DCM_PatientID, study.patientId);
    DeclareUtf8Keys(*keys);
    return keys;
}
