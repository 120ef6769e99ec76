/*
 * Fills a study's attributes from a DICOM dataset and decides when two studies count as the same
 * one. Finding, adding and stepping through series is left to the TTreeLevel base; the overrides
 * here supply the rule that matches two series, the key for a new series and the text search over
 * the study's own fields. When a series leaves, the study's modality is checked against the series
 * that stay.
 */
#include "model/DicomStudy.h"

#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeLevelImpl.h"
#include "model/TreeLevelText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

// Instantiates the base's members for series here, where CDicomSeries is a complete type.
template class TTreeLevel<CDicomSeries>;

// Reads every attribute; a null dataset gets an empty code page list, because code pages are only
// looked up in a real one.
CDicomStudy::CDicomStudy(DcmItem* dataset)
    : CDicomStudy(dataset, dataset ? treetext::CodePages(dataset) : std::vector<int>{})
{
}

CDicomStudy::CDicomStudy(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly)
    : TTreeLevel(CollectionTypeStudy, series)
{
    if (!dataset)
        return;
    rect = BaseRect{0.0f, 0.0f, 1000.0f, 1000.0f};
    studyInstanceUid = treetext::Plain(dataset, DCM_StudyInstanceUID);
    // A probe with a UID matches only studies with that UID: the other
    // compared attributes count only without one.
    if (identityOnly && !studyInstanceUid.isEmpty())
        return;
    studyDate = treetext::Decoded(dataset, DCM_StudyDate, codePages);
    studyId = treetext::Plain(dataset, DCM_StudyID);
    description = treetext::Decoded(dataset, DCM_StudyDescription, codePages);
    // All four attributes IsSameStudy compares are read by now; the rest is descriptive, so a
    // probe skips it.
    if (identityOnly)
        return;
    studyTime = treetext::Plain(dataset, DCM_StudyTime);
    modality = treetext::Decoded(dataset, DCM_Modality, codePages);
    manufacturer = treetext::Decoded(dataset, DCM_Manufacturer, codePages);
    institutionName = treetext::Decoded(dataset, DCM_InstitutionName, codePages);
    institutionAddress = treetext::Decoded(dataset, DCM_InstitutionAddress, codePages);
    stationName = treetext::Decoded(dataset, DCM_StationName, codePages);
    manufacturerModelName = treetext::Decoded(dataset, DCM_ManufacturerModelName, codePages);
    referringPhysicianName = treetext::Decoded(dataset, DCM_ReferringPhysicianName, codePages);
    performingPhysicianName = treetext::Decoded(dataset, DCM_PerformingPhysicianName, codePages);
    readingPhysicianName = treetext::Decoded(dataset, DCM_NameOfPhysiciansReadingStudy, codePages);
    accessionNumber = treetext::Plain(dataset, DCM_AccessionNumber);
}

CDicomStudy::~CDicomStudy() = default;

bool CDicomStudy::IsSameStudy(const CDicomStudy* a, const CDicomStudy* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // The UID identifies a study; files of one study may differ in the
    // descriptive attributes (a description added later, a corrected ID).
    if (!a->studyInstanceUid.isEmpty() && !b->studyInstanceUid.isEmpty())
        return a->studyInstanceUid == b->studyInstanceUid;
    // Reached when at least one UID is empty. The UIDs are still compared, so a study with UID
    // 1.2.3 never equals one without a UID, even if ID, date and description agree.
    return a->studyInstanceUid == b->studyInstanceUid && a->studyId == b->studyId && a->studyDate == b->studyDate &&
           a->description == b->description;
}

bool CDicomStudy::IsSameChild(const CDicomSeries& a, const CDicomSeries& probe) const
{
    return CDicomSeries::IsSameSeries(&a, &probe);
}

// Example: the study says CT and holds one CT and two MR series. When the CT series leaves, no
// staying series is CT, so the modality becomes MR. With a second CT series staying, nothing
// changes.
void CDicomStudy::OnChildErased(const CollectionKey&, const CCollectionObject& child)
{
    // Under the study's mutex, with the leaving series still listed; series marked for removal leave in the
    // same pass.
    const CDicomSeries* firstStaying = nullptr;
    for (const auto& [key, entry] : series) {
        const auto* staying = static_cast<const CDicomSeries*>(entry.get());
        if (staying == &child || staying->IsMarkedForRemoval())
            continue;
        if (staying->modality == modality)
            return;
        if (!firstStaying)
            firstStaying = staying;
    }
    // If no series stays, the study keeps the modality it had.
    if (firstStaying)
        modality = firstStaying->modality;
}

CollectionKey CDicomStudy::NewChildKey(const CDicomSeries& child)
{
    return CollectionKey(child.seriesNumber);
}

CDicomSeries* CDicomStudy::FindSeries(const CDicomSeries* probe) const
{
    return FindChild(probe);
}

CDicomSeries* CDicomStudy::FindOrAddSeries(std::shared_ptr<CDicomSeries> probe)
{
    // The caller gives up its pointer and must go on with the returned series, which is an older
    // one when a match exists.
    return FindOrAddChild(std::move(probe));
}

CDicomSeries* CDicomStudy::FindOrAddSeries(DcmItem* dataset, const std::vector<int>& codePages)
{
    return FindOrAddChild(dataset, codePages);
}

CDicomSeries* CDicomStudy::GetNextSeries(const CDicomSeries* current) const
{
    // The downcast holds because this level files only CDicomSeries objects; true steps forward,
    // false back.
    return static_cast<CDicomSeries*>(Neighbour(current, true));
}

CDicomSeries* CDicomStudy::GetPreviousSeries(const CDicomSeries* current) const
{
    return static_cast<CDicomSeries*>(Neighbour(current, false));
}

std::vector<std::shared_ptr<CDicomSeries>> CDicomStudy::GetSeriesList() const
{
    return ChildList();
}

// Only description, Study ID and date are searched; a UID or an accession number finds nothing
// here.
bool CDicomStudy::OwnFieldsContain(QStringView text) const
{
    return FieldContains(description, text) || FieldContains(studyId, text) || FieldContains(studyDate, text);
}
