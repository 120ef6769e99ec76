#include "model/DicomStudy.h"

#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeLevelAccess.h"
#include "model/TreeLevelText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace {

CDicomSeries* AsSeries(const std::shared_ptr<CCollectionObject>& node)
{
    return static_cast<CDicomSeries*>(node.get());
}

} // namespace

CDicomStudy::CDicomStudy(DcmItem* dataset)
    : CDicomStudy(dataset, dataset ? treetext::CodePages(dataset) : std::vector<int>{})
{
}

CDicomStudy::CDicomStudy(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly)
    : CCollectionObject(CollectionTypeStudy)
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
    return a->studyInstanceUid == b->studyInstanceUid && a->studyId == b->studyId && a->studyDate == b->studyDate &&
           a->description == b->description;
}

CDicomSeries* CDicomStudy::FindSeriesUnlocked(const CDicomSeries* probe) const
{
    if (!probe)
        return nullptr;
    for (const auto& entry : series)
        if (CDicomSeries::IsSameSeries(AsSeries(entry.second), probe))
            return AsSeries(entry.second);
    return nullptr;
}

CDicomSeries* CDicomStudy::FindSeries(const CDicomSeries* probe) const
{
    std::lock_guard lock(treeaccess::MutexOf(*this));
    return FindSeriesUnlocked(probe);
}

CDicomSeries* CDicomStudy::FindOrAddSeries(std::shared_ptr<CDicomSeries> probe)
{
    if (!probe)
        return nullptr;
    std::lock_guard lock(mutex);
    if (CDicomSeries* found = FindSeriesUnlocked(probe.get()))
        return found;
    probe->parent = this;
    CDicomSeries* inserted = probe.get();
    const std::int32_t number = probe->seriesNumber;
    series.emplace(CollectionKey(number), std::move(probe));
    return inserted;
}

CDicomSeries* CDicomStudy::FindOrAddSeries(DcmItem* dataset, const std::vector<int>& codePages)
{
    const CDicomSeries probe(dataset, codePages, true);
    if (CDicomSeries* found = FindSeries(&probe))
        return found;
    return FindOrAddSeries(std::make_shared<CDicomSeries>(dataset, codePages));
}

CDicomSeries* CDicomStudy::GetNextSeries(const CDicomSeries* current) const
{
    return static_cast<CDicomSeries*>(treeaccess::Neighbour(*this, series, current, true));
}

CDicomSeries* CDicomStudy::GetPreviousSeries(const CDicomSeries* current) const
{
    return static_cast<CDicomSeries*>(treeaccess::Neighbour(*this, series, current, false));
}

std::vector<std::shared_ptr<CDicomSeries>> CDicomStudy::GetSeriesList() const
{
    std::vector<std::shared_ptr<CDicomSeries>> list;
    for (const auto& node : treeaccess::Take(*this, series))
        list.push_back(std::static_pointer_cast<CDicomSeries>(node));
    return list;
}

CCollectionObject* CDicomStudy::GetFirstChild() const
{
    return treeaccess::First(*this, series).get();
}

CCollectionObject* CDicomStudy::GetLastChild() const
{
    return treeaccess::Last(*this, series).get();
}

CDicomObject* CDicomStudy::GetFirstObject() const
{
    auto first = treeaccess::First(*this, series);
    return first ? first->GetFirstObject() : nullptr;
}

CDicomObject* CDicomStudy::GetLastObject() const
{
    auto last = treeaccess::Last(*this, series);
    return last ? last->GetLastObject() : nullptr;
}

CDicomObject* CDicomStudy::GetFirstImage() const
{
    for (const auto& node : treeaccess::Take(*this, series))
        if (CDicomObject* image = node->GetFirstImage())
            return image;
    return nullptr;
}

bool CDicomStudy::RemoveChild(const CCollectionObject* child)
{
    std::lock_guard lock(mutex);
    return EraseChild(series, child);
}

void CDicomStudy::RemoveAllChildren()
{
    std::lock_guard lock(mutex);
    EraseAllChildren(series);
}

void CDicomStudy::RemoveMarkedInto(std::vector<std::shared_ptr<CCollectionObject>>& removedObjects)
{
    for (const auto& node : treeaccess::Take(*this, series))
        AsSeries(node)->RemoveMarkedInto(removedObjects);
    std::lock_guard lock(mutex);
    for (auto it = series.begin(); it != series.end();) {
        if (it->second->IsMarkedForRemoval()) {
            it->second->parent = nullptr;
            it = series.erase(it);
        } else {
            ++it;
        }
    }
}

void CDicomStudy::RemoveMarked()
{
    std::vector<std::shared_ptr<CCollectionObject>> removed;
    RemoveMarkedInto(removed);
    AnnounceRemovedObjects(this, removed);
}

std::uint64_t CDicomStudy::GetChildCount() const
{
    return treeaccess::Count(*this, series);
}

std::unique_ptr<CollectionIterator> CDicomStudy::CreateIterator()
{
    return IterateChildren(series);
}

CDicomObject* CDicomStudy::FindBySopInstanceUid(QStringView uid) const
{
    for (const auto& node : treeaccess::Take(*this, series))
        if (CDicomObject* found = node->FindBySopInstanceUid(uid))
            return found;
    return nullptr;
}

bool CDicomStudy::ContainsText(QStringView text) const
{
    if (FieldContains(description, text) || FieldContains(studyId, text) || FieldContains(studyDate, text))
        return true;
    for (const auto& node : treeaccess::Take(*this, series))
        if (node->ContainsText(text))
            return true;
    return false;
}
