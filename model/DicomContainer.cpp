/*
 * Runs the top level of the object tree: it files loaded DICOM objects under patient, study and
 * series, and counts, sorts, searches, steps through and prunes them. AddObject walks down the
 * levels, finding or creating a node on each and clearing its removal mark. A replacing import
 * therefore calls MarkAllForRemoval first, AddObject for each file, and RemoveMarked last.
 * Patients are held in key order, while the order by study date is a separate list of weak
 * references that SortStudiesByDate builds and the study-order steps read.
 */
#include "model/DicomContainer.h"

#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeLevelImpl.h"
#include "model/TreeLevelText.h"
#include "model/TreeNavigation.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>

namespace {

// The cast is unchecked and relies on this level holding nothing but patients.
CDicomPatient* AsPatient(const std::shared_ptr<CCollectionObject>& node)
{
    return static_cast<CDicomPatient*>(node.get());
}

} // namespace

template class TTreeLevel<CDicomPatient>;

// The owner may be null and the callbacks may be empty: RemoveMarked and AddObject test them
// before use.
CDicomContainer::CDicomContainer(IContainerOwner* owner, const LevelCallback& onPatientAdded,
                                 const LevelCallback& onStudyAdded, const LevelCallback& onSeriesAdded,
                                 const ObjectCallback& onObjectAdded)
    : TTreeLevel(CollectionTypeContainer, patients), owner(owner), onPatientAdded(onPatientAdded),
      onStudyAdded(onStudyAdded), onSeriesAdded(onSeriesAdded), onObjectAdded(onObjectAdded)
{
}

CDicomContainer::~CDicomContainer() = default;

CDicomObject* CDicomContainer::AddObject(std::shared_ptr<CDicomObject> object)
{
    if (!object)
        return nullptr;
    DcmDataset* dataset = object->GetLoadedDataset();
    // Refused before a level is touched, so an object without a dataset leaves no empty patient,
    // study or series behind.
    if (!dataset)
        return nullptr;
    // The character set is worked out once for all three levels. Each level is
    // matched by a probe holding only what tells its nodes apart; a full node
    // is read from the dataset only for a level not seen before.
    const std::vector<int> codePages = treetext::CodePages(dataset);
    CDicomPatient* patient = FindOrAddPatient(dataset, codePages);
    // Clearing the mark at each level on the way down keeps the whole path through the next
    // RemoveMarked, also when the node was found rather than created.
    patient->SetMarkedForRemoval(false);
    CDicomStudy* study = patient->FindOrAddStudy(dataset, codePages);
    study->SetMarkedForRemoval(false);
    CDicomSeries* series = study->FindOrAddSeries(dataset, codePages);
    series->SetMarkedForRemoval(false);
    // Ownership passes to the series here, so the code below may use only the returned leaf, which
    // can be null.
    CDicomObject* leaf = series->AddObject(std::move(object));
    if (leaf) {
        if (onObjectAdded)
            onObjectAdded(leaf);
        leaf->SetMarkedForRemoval(false);
    }
    // The callbacks run from the leaf upwards. Those of the three levels run on each call that
    // gets this far, also for nodes that existed before, so a listener must not take them as proof
    // of a new node.
    if (onSeriesAdded)
        onSeriesAdded(series);
    if (onStudyAdded)
        onStudyAdded(study);
    if (onPatientAdded)
        onPatientAdded(patient);
    return leaf;
}

bool CDicomContainer::IsSameChild(const CDicomPatient& a, const CDicomPatient& probe) const
{
    return CDicomPatient::IsSamePatient(&a, &probe);
}

// Each new patient takes the next number and so sorts behind those already filed; the other key
// fields keep their defaults and play no part in the order.
CollectionKey CDicomContainer::NewChildKey(const CDicomPatient&)
{
    return CollectionKey(nextPatientNumber++);
}

void CDicomContainer::OnChildrenCleared()
{
    studiesByDate.clear();
}

CDicomPatient* CDicomContainer::FindPatient(const CDicomPatient* probe) const
{
    return FindChild(probe);
}

CDicomPatient* CDicomContainer::FindOrAddPatient(std::shared_ptr<CDicomPatient> probe)
{
    return FindOrAddChild(std::move(probe));
}

CDicomPatient* CDicomContainer::FindOrAddPatient(DcmItem* dataset, const std::vector<int>& codePages)
{
    return FindOrAddChild(dataset, codePages);
}

std::vector<std::shared_ptr<CDicomPatient>> CDicomContainer::GetPatients() const
{
    return ChildList();
}

// Has to finish before the import starts: an object filed during the walk could have its cleared
// mark set again and then be pruned by RemoveMarked.
void CDicomContainer::MarkAllForRemoval()
{
    for (const auto& patient : GetPatients()) {
        patient->SetMarkedForRemoval(true);
        for (const auto& study : patient->GetStudies()) {
            study->SetMarkedForRemoval(true);
            for (const auto& series : study->GetSeriesList()) {
                series->SetMarkedForRemoval(true);
                for (const auto& object : series->GetObjects())
                    object->SetMarkedForRemoval(true);
            }
        }
    }
}

std::uint64_t CDicomContainer::GetObjectCount() const
{
    std::uint64_t count = 0;
    for (const auto& patient : GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                count += series->GetChildCount();
    return count;
}

// Answers the first match in tree order. The pointer carries no ownership, so it is good only
// while the tree or another holder keeps the object.
CDicomObject* CDicomContainer::FindObjectByPath(const QString& path) const
{
    // Without this test an empty path would match the first object that has no path.
    if (path.isEmpty())
        return nullptr;
    for (const auto& patient : GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    if (object->GetPath().compare(path, Qt::CaseInsensitive) == 0)
                        return object.get();
    return nullptr;
}

// The order lives in the keys, so sorting means refiling all patients under fresh numbers. Three
// patients get 0, 1 and 2; the next to arrive gets 3 and goes last, whatever its name or ID.
bool CDicomContainer::SortPatients(bool ascending, bool byName)
{
    std::lock_guard lock(Mutex());
    orderedByStudyDate = false;
    // These references keep the patients alive while the collection is cleared. Parent pointers
    // stay untouched because the patients return to the same container.
    std::vector<std::shared_ptr<CCollectionObject>> sorted;
    for (const auto& entry : patients)
        sorted.push_back(entry.second);
    auto text = [byName](const std::shared_ptr<CCollectionObject>& node) {
        const auto* patient = static_cast<const CDicomPatient*>(node.get());
        return treetext::FoldAsciiCase(byName ? patient->name : patient->patientId);
    };
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        const int c = treetext::CompareOrdinal(text(a), text(b));
        // Equal texts give c = 0 and thus false in both directions, as std::sort requires; the
        // order among such patients is not fixed.
        return ascending ? c < 0 : c > 0;
    });
    patients.clear();
    nextPatientNumber = 0;
    for (auto& node : sorted)
        patients.emplace(CollectionKey(nextPatientNumber++), std::move(node));
    return true;
}

bool CDicomContainer::SortPatientsByName(bool ascending)
{
    return SortPatients(ascending, true);
}

bool CDicomContainer::SortPatientsById(bool ascending)
{
    return SortPatients(ascending, false);
}

// Leaves the tree as it is and records one order across all patients. The list is a snapshot: a
// study filed later by AddObject is missing until the next call.
bool CDicomContainer::SortStudiesByDate(bool ascending)
{
    std::vector<std::shared_ptr<CDicomStudy>> list;
    for (const auto& patient : GetPatients())
        for (const auto& study : patient->GetStudies())
            list.push_back(study);
    std::sort(list.begin(), list.end(), [ascending](const auto& a, const auto& b) {
        // Dates are compared as text, which is chronological for year-first values: 20231105 comes
        // before 20240210.
        const int c = treetext::CompareOrdinal(a->studyDate, b->studyDate);
        return ascending ? c < 0 : c > 0;
    });
    // Taken only once the sorted list is ready, so that the flag and the list change together
    // under the mutex their readers use.
    std::lock_guard lock(Mutex());
    orderedByStudyDate = true;
    studiesByDate.assign(list.begin(), list.end());
    return true;
}

// Object keys carry their own sort mode and direction, so objects already filed follow a changed
// setting only after their series is re-sorted.
void CDicomContainer::SortAllSeries()
{
    for (const auto& patient : GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                series->Resort();
}

bool CDicomContainer::IsOrderedByStudyDate() const
{
    std::lock_guard lock(Mutex());
    return orderedByStudyDate;
}

// The answer holds plain pointers without ownership; a caller must not keep them beyond the
// study's life in the tree.
std::vector<CDicomStudy*> CDicomContainer::GetStudiesByDate() const
{
    std::vector<std::weak_ptr<CDicomStudy>> refs;
    {
        std::lock_guard lock(Mutex());
        refs = studiesByDate;
    }
    std::vector<CDicomStudy*> list;
    for (const auto& ref : refs) {
        // A study counts only while it is still filed under a patient of this container.
        auto study = ref.lock();
        if (study && study->GetParent() && study->GetParent()->GetParent() == this)
            list.push_back(study.get());
    }
    return list;
}

// Does not wrap. With the list A, B, C, the next after B is C and the next after C is null. A
// study not in the list, as before the first SortStudiesByDate, has no neighbour.
CDicomStudy* CDicomContainer::StudyByDateNeighbour(const CDicomStudy* study, bool next) const
{
    const std::vector<CDicomStudy*> list = GetStudiesByDate();
    auto it = std::find(list.begin(), list.end(), study);
    if (it == list.end())
        return nullptr;
    if (next)
        return it + 1 == list.end() ? nullptr : *(it + 1);
    return it == list.begin() ? nullptr : *(it - 1);
}

CDicomStudy* CDicomContainer::GetNextStudy(const CDicomStudy* study) const
{
    return StudyByDateNeighbour(study, true);
}

CDicomStudy* CDicomContainer::GetPreviousStudy(const CDicomStudy* study) const
{
    return StudyByDateNeighbour(study, false);
}

CDicomPatient* CDicomContainer::GetNextPatient(const CDicomPatient* patient) const
{
    return static_cast<CDicomPatient*>(Neighbour(patient, true));
}

CDicomPatient* CDicomContainer::GetPreviousPatient(const CDicomPatient* patient) const
{
    return static_cast<CDicomPatient*>(Neighbour(patient, false));
}

CDicomPatient* CDicomContainer::GetFirstPatient() const
{
    return static_cast<CDicomPatient*>(GetFirstChild());
}

CDicomPatient* CDicomContainer::GetLastPatient() const
{
    return static_cast<CDicomPatient*>(GetLastChild());
}

namespace {

// The object a step lands on when it enters a node: its first object going
// forward, its last going back.
template <typename Node> CDicomObject* EntryObject(const Node* node, bool forward)
{
    return node ? (forward ? node->GetFirstObject() : node->GetLastObject()) : nullptr;
}

// The steps both orders share: within the series (scope 1) and within the
// study (scope 2). Answers true when the step was decided there (`result`
// may then be null); otherwise `study` is the object's study and the caller
// goes on at the study level.
bool StepWithinStudy(const CDicomObject* object, bool wrap, std::int32_t scope, bool forward, CDicomObject*& result,
                     CDicomStudy*& study)
{
    result = nullptr;
    CDicomSeries* series = GetParentSeries(object);
    if (!series)
        return true;
    // A neighbour inside the series wins at every scope; wrap and scope matter only at the end of
    // the series.
    if ((result = forward ? series->GetNextObject(object) : series->GetPreviousObject(object)))
        return true;
    // With scope 1 on the last object, a forward step with wrap lands on the first object of the
    // same series, and without wrap on null.
    if (scope <= 1) {
        result = wrap ? EntryObject(series, forward) : nullptr;
        return true;
    }
    study = GetParentStudy(object);
    if (!study)
        return true;
    if (CDicomSeries* neighbour = forward ? study->GetNextSeries(series) : study->GetPreviousSeries(series)) {
        result = EntryObject(neighbour, forward);
        return true;
    }
    if (scope == 2) {
        result = wrap ? EntryObject(study, forward) : nullptr;
        return true;
    }
    // Here the result is null and the study is set; both callers count on a non-null study from
    // this point.
    return false;
}

} // namespace

// Widens the search level by level: series, study, patient, then all patients. Going forward from
// the last object of a patient, scope 3 with wrap returns to that patient's first object, while
// scope 4 enters the next patient.
CDicomObject* CDicomContainer::StepObject(const CDicomObject* object, bool wrap, std::int32_t scope, bool forward) const
{
    CDicomObject* result = nullptr;
    CDicomStudy* study = nullptr;
    if (StepWithinStudy(object, wrap, scope, forward, result, study))
        return result;
    CDicomPatient* patient = GetParentPatient(object);
    if (!patient)
        return nullptr;
    if (auto* neighbour = static_cast<CDicomStudy*>(patient->Neighbour(study, forward)))
        return EntryObject(neighbour, forward);
    if (scope == 3)
        return wrap ? EntryObject(patient, forward) : nullptr;
    if (CDicomPatient* neighbour = forward ? GetNextPatient(patient) : GetPreviousPatient(patient))
        return EntryObject(neighbour, forward);
    if (!wrap)
        return nullptr;
    // Reached only at the outer end of the first or last patient: forward goes to the first
    // patient's first object, backward to the last patient's last.
    return EntryObject(forward ? GetFirstPatient() : GetLastPatient(), forward);
}

CDicomObject* CDicomContainer::StepObjectByStudyOrder(const CDicomObject* object, bool wrap, std::int32_t scope,
                                                      bool forward) const
{
    CDicomObject* result = nullptr;
    CDicomStudy* study = nullptr;
    if (StepWithinStudy(object, wrap, scope, forward, result, study))
        return result;
    // Neighbours come from the date list, so the adjacent study may belong to another patient.
    CDicomStudy* neighbour = forward ? GetNextStudy(study) : GetPreviousStudy(study);
    if (scope == 3) {
        // Scope 3 must not leave the patient, so a neighbour counts only when both studies have
        // the same parent.
        if (neighbour && neighbour->GetParent() == study->GetParent())
            return EntryObject(neighbour, forward);
        return wrap ? EntryObject(study, forward) : nullptr;
    }
    if (neighbour)
        return EntryObject(neighbour, forward);
    if (!wrap)
        return nullptr;
    // Wrapping follows the date list as well, not the order of the patients.
    const std::vector<CDicomStudy*> list = GetStudiesByDate();
    if (list.empty())
        return nullptr;
    return EntryObject(forward ? list.front() : list.back(), forward);
}

// Scope 1 or less stays in the series, 2 in the study, 3 in the patient; higher values cover the
// container.
CDicomObject* CDicomContainer::GetNextObject(const CDicomObject* object, bool wrap, std::int32_t scope) const
{
    return StepObject(object, wrap, scope, true);
}

CDicomObject* CDicomContainer::GetPreviousObject(const CDicomObject* object, bool wrap, std::int32_t scope) const
{
    return StepObject(object, wrap, scope, false);
}

// Needs SortStudiesByDate to have run: with an empty date list, steps inside the study still work
// but none leads on to another study.
CDicomObject* CDicomContainer::GetNextObjectByStudyOrder(const CDicomObject* object, bool wrap,
                                                         std::int32_t scope) const
{
    return StepObjectByStudyOrder(object, wrap, scope, true);
}

CDicomObject* CDicomContainer::GetPreviousObjectByStudyOrder(const CDicomObject* object, bool wrap,
                                                             std::int32_t scope) const
{
    return StepObjectByStudyOrder(object, wrap, scope, false);
}

void CDicomContainer::RemoveMarked()
{
    // Removed objects stay alive in this list until their removal is announced,
    // after the container's mutex is released: the owner's observers may call
    // back into the tree.
    std::vector<std::shared_ptr<CCollectionObject>> removed;
    {
        // Lock order is always container before a lower level, never the reverse.
        std::lock_guard lock(Mutex());
        std::vector<std::shared_ptr<CCollectionObject>> snapshot;
        for (const auto& entry : patients)
            snapshot.push_back(entry.second);
        // Lower levels come first so that their marked objects are collected while the patient is
        // still filed; erasing the patient earlier would skip their announcement.
        for (const auto& patient : snapshot)
            AsPatient(patient)->RemoveMarkedInto(removed);
        for (auto it = patients.begin(); it != patients.end();) {
            // Only the patient's own mark counts: an unmarked patient stays even if it has lost
            // its studies.
            if (it->second->IsMarkedForRemoval()) {
                it->second->parent = nullptr;
                it = patients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The list holds nodes by their base type, so the type code must be tested before the cast to
    // a file object.
    if (owner)
        for (const auto& node : removed)
            if (IsDicomObjectType(node->GetType()))
                owner->OnObjectRemoved(static_cast<CDicomObject*>(node.get()));
}

// The container never matches and does not pass the text on, so a search has to start at the
// patients.
bool CDicomContainer::ContainsText(QStringView) const
{
    return false;
}
