/*
 * Turns a Q/R key dataset into one QIDO-RS GET and its JSON reply into table rows. Query checks
 * the node, then picks one of two URL forms by the query level: the series of one study, or a
 * study search built from the keys. Each reply object passes through SeriesRow or StudyRow into
 * the caller's list, which is merged once at the end. Every failing exit comes before the first
 * row is added, so a failed query leaves that list untouched.
 */
#include "dicom/network/DicomQueryWeb.h"

#include "dicom/network/DicomJson.h"
#include "dicom/network/DicomWebSupport.h"
#include "dicom/network/ReceivedFile.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/SpecificCharacterSet.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <cstring>

namespace {

// Both field lists end without '&' because they close the URL. They name the attributes the row
// builders read, so a column added to a row needs its tag here too, or a server may leave it out
// of the reply.
const QString kSeriesFields = QStringLiteral(
    "includefield=0020000E&includefield=0020000D&includefield=00080060&includefield=00200011&includefield=0008103E&"
    "includefield=00080021&includefield=00080031&includefield=00201209&includefield=00100020&includefield=00100010");
const QString kStudyFields = QStringLiteral(
    "includefield=0020000D&includefield=00100010&includefield=00100020&includefield=00100030&includefield=00081030&"
    "includefield=00080020&includefield=00080030&includefield=00080061&includefield=00201208&includefield=00201206&"
    "includefield=00080050&includefield=00080090&includefield=00081050&includefield=00081060&includefield=00080080");

// The attribute's keyword; a tag the dictionary does not know goes by its "GGGGEEEE" form, which searches
// accept as well (the dictionary's placeholder name would break the query).
std::string KeyName(DcmTag tag)
{
    const char* name = tag.getTagName();
    // An unknown tag still has a name in DCMTK, the fixed error text, so testing for null or empty
    // alone would let that text into the URL.
    if (!name || !*name || std::strcmp(name, DcmTag_ERROR_TagName) == 0)
        return DicomTagKeyText(tag);
    return name;
}

// A date or time attribute's values joined by '\\', as a classic response
// carries them: the rows show the first of several values either way.
QString DateTimeValues(const DicomJsonObject& o, const DcmTagKey& tag)
{
    const DicomJsonAttribute* attribute = o.Find(tag);
    if (!attribute || attribute->values.empty())
        return QString();
    // Two dates 20240105 and 20240106 give "20240105\20240106"; a single value passes through
    // without a separator.
    std::string joined = attribute->values.front();
    for (std::size_t i = 1; i < attribute->values.size(); ++i)
        joined += '\\' + attribute->values[i];
    return FromUtf8(joined);
}

QueryEntry SeriesRow(const DicomJsonObject& o, const QUuid& serverId)
{
    auto text = [&](const DcmTagKey& tag) { return DicomJsonValueToText(o, tag); };
    auto moment = [&](const DcmTagKey& tag) { return DateTimeValues(o, tag); };
    // Arguments go by position, and swapping two text values would still compile, so check the
    // order against QueryEntry's constructor when changing this call.
    return QueryEntry(text(DCM_StudyInstanceUID), text(DCM_SeriesInstanceUID), text(DCM_PatientName),
                      text(DCM_PatientID), text(DCM_SeriesDescription), moment(DCM_SeriesDate), moment(DCM_SeriesTime),
                      text(DCM_Modality), text(DCM_NumberOfSeriesRelatedInstances), text(DCM_SeriesNumber), serverId,
                      QueryEntry::LevelSeries);
}

QueryEntry StudyRow(const DicomJsonObject& o, const QUuid& serverId)
{
    auto text = [&](const DcmTagKey& tag) { return DicomJsonValueToText(o, tag); };
    auto moment = [&](const DcmTagKey& tag) { return DateTimeValues(o, tag); };
    // The study constructor takes another order than the series one: patient name follows the
    // study UID directly, and the server id sits between the series count and the accession
    // number.
    return QueryEntry(text(DCM_StudyInstanceUID), text(DCM_PatientName), text(DCM_PatientID),
                      moment(DCM_PatientBirthDate), text(DCM_StudyDescription), moment(DCM_StudyDate),
                      moment(DCM_StudyTime), text(DCM_ModalitiesInStudy), text(DCM_NumberOfStudyRelatedInstances),
                      text(DCM_NumberOfStudyRelatedSeries), serverId, text(DCM_AccessionNumber),
                      text(DCM_ReferringPhysicianName), text(DCM_PerformingPhysicianName),
                      text(DCM_NameOfPhysiciansReadingStudy), text(DCM_InstitutionName), QueryEntry::LevelStudy);
}

} // namespace

OFCondition CDicomQueryWeb::Connect()
{
    return dicomweb::CheckDicomWebNode(m_server);
}

QString CDicomQueryWeb::BuildQidoParameters(DcmDataset& keys)
{
    std::string parameters;
    DcmStack stack;
    // The stack starts empty, which makes nextObject begin at the first element; afterwards it
    // holds the path to the current one, with that element on top.
    while (keys.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        // QIDO-RS queries are UTF-8 by definition: a character-set key is no match key (some servers then
        // match nothing at all).
        if (object->getTag() == DCM_QueryRetrieveLevel || object->getTag() == DCM_SpecificCharacterSet ||
            object->isLeaf() == OFFalse)
            continue;
        auto* element = dynamic_cast<DcmElement*>(object);
        OFString value;
        // Empty keys only ask for a value to be returned, and the includefield list does that
        // here, so they are not sent as match keys. Normalising strips padding from the value
        // first.
        if (!element || element->getOFString(value, 0, OFTrue).bad() || value.empty())
            continue;
        // Patient ID "123" becomes "PatientID=123&". The trailing '&' lets the field list be
        // appended directly, also when no key was written.
        parameters += KeyName(element->getTag()) + '=' + dicomweb::EncodeQueryValue(value.c_str()) + '&';
    }
    // Keywords, hex tags and percent-encoded values are plain ASCII, so Latin-1 conversion loses
    // nothing.
    return QString::fromLatin1(parameters);
}

RequestResult CDicomQueryWeb::Query(DcmDataset& keys, std::vector<QueryEntry>& rows, const std::atomic<bool>&)
{
    RequestResult result;
    // The node is checked here, so a caller need not call Connect first.
    result.condition = Connect();
    if (result.condition.bad())
        return result;

    OFString level;
    keys.findAndGetOFString(DCM_QueryRetrieveLevel, level);
    // A missing level leaves the string empty and so means a study search.
    const bool series = level == "SERIES";
    QString path;
    if (series) {
        const QString study = GetDecodedString(&keys, DCM_StudyInstanceUID);
        // The UID goes into the URL path unescaped, so it must be checked before the path is
        // built.
        if (!IsValidUid(ToUtf8(study))) {
            result.condition = MakeIllegalParameter(
                QStringLiteral("not a valid Study Instance UID for a series search: \"%1\"").arg(study));
            return result;
        }
        path = QStringLiteral("studies/%1/series?%2").arg(study, kSeriesFields);
    } else {
        path = QStringLiteral("studies?") + BuildQidoParameters(keys) + kStudyFields;
    }

    const QString url = CombineUrl(m_server.GetQidoUrl(), path);
    dicomweb::ListReply reply = dicomweb::GetDicomJsonList(m_server, url, dicomweb::kQueryTimeout);
    if (!reply.ok) {
        result.condition = MakeIllegalParameter(reply.error);
        return result;
    }
    if (reply.objects.empty()) {
        result.condition = MakeIllegalParameter(QStringLiteral("no match at %1").arg(m_server.GetDisplayName()));
        // The condition is bad here as for a real failure; this flag is what lets a caller tell an
        // empty answer from an error.
        result.noMatch = true;
        return result;
    }
    for (const DicomJsonObject& object : reply.objects) {
        // A row without the UID of its own level could not be identified, so the object is
        // dropped. If that happens to all objects, the query still succeeds and adds nothing.
        if (DicomJsonFirstValue(object, series ? DCM_SeriesInstanceUID : DCM_StudyInstanceUID).empty())
            continue;
        rows.push_back(series ? SeriesRow(object, m_server.id) : StudyRow(object, m_server.id));
    }
    MergeQueryEntries(rows);
    return result;
}
