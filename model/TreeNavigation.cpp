/*
 * Walks the tree of containers, patients, studies, series and objects in both directions. Upward,
 * each parent getter builds on the one below it, and ParentOfType checks a step before the cast.
 * Downward, ChildrenOf turns the typed child lists into one common vector, which the collectors
 * recurse over and Sibling searches. The results are raw pointers, so the tree must keep its nodes
 * alive while a caller uses them.
 */
#include "model/TreeNavigation.h"

#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"

namespace {

// Accepts null, which lets the parent getters nest without checks of their own: a null from one
// step passes through all the later ones.
CCollectionObject* ParentOfType(const CCollectionObject* node, CollectionObjectType type)
{
    CCollectionObject* parent = node ? node->GetParent() : nullptr;
    // The callers cast the result statically, so this type test is what makes their casts valid.
    return parent && parent->GetType() == type ? parent : nullptr;
}

// Children of an inner level in key order (copied under its mutex).
std::vector<std::shared_ptr<CCollectionObject>> ChildrenOf(CCollectionObject* node)
{
    // The shared pointers keep the children alive while a caller walks the list, even if the tree
    // drops one meanwhile.
    std::vector<std::shared_ptr<CCollectionObject>> list;
    switch (node->GetType()) {
    case CollectionTypeContainer:
        for (auto& p : static_cast<CDicomContainer*>(node)->GetPatients())
            list.push_back(p);
        break;
    case CollectionTypePatient:
        for (auto& s : static_cast<CDicomPatient*>(node)->GetStudies())
            list.push_back(s);
        break;
    case CollectionTypeStudy:
        for (auto& s : static_cast<CDicomStudy*>(node)->GetSeriesList())
            list.push_back(s);
        break;
    case CollectionTypeSeries:
        for (auto& o : static_cast<CDicomSeries*>(node)->GetObjects())
            list.push_back(o);
        break;
    // Other types have no children here, so a recursion ends at them.
    default:
        break;
    }
    return list;
}

} // namespace

CDicomSeries* GetParentSeries(const CCollectionObject* node)
{
    return static_cast<CDicomSeries*>(ParentOfType(node, CollectionTypeSeries));
}

CDicomStudy* GetParentStudy(const CCollectionObject* node)
{
    return static_cast<CDicomStudy*>(ParentOfType(GetParentSeries(node), CollectionTypeStudy));
}

CDicomPatient* GetParentPatient(const CCollectionObject* node)
{
    return static_cast<CDicomPatient*>(ParentOfType(GetParentStudy(node), CollectionTypePatient));
}

CDicomContainer* GetParentContainer(const CCollectionObject* node)
{
    // From an image this takes four checked steps: series, study, patient, container.
    return static_cast<CDicomContainer*>(ParentOfType(GetParentPatient(node), CollectionTypeContainer));
}

void CollectFilePaths(CCollectionObject* node, std::vector<QString>& paths)
{
    if (!node)
        return;
    if (IsDicomObjectType(node->GetType())) {
        paths.push_back(static_cast<CDicomObject*>(node)->GetPath());
        return;
    }
    // Paths are appended and the vector is not cleared, so one vector can gather several subtrees.
    for (const auto& child : ChildrenOf(node))
        CollectFilePaths(child.get(), paths);
}

std::vector<CDicomSeries*> CollectSeries(CCollectionObject* node)
{
    std::vector<CDicomSeries*> result;
    if (!node)
        return result;
    switch (node->GetType()) {
    case CollectionTypeSeries:
        result.push_back(static_cast<CDicomSeries*>(node));
        break;
    case CollectionTypeStudy:
    case CollectionTypePatient:
    case CollectionTypeContainer:
        for (const auto& child : ChildrenOf(node)) {
            std::vector<CDicomSeries*> below = CollectSeries(child.get());
            result.insert(result.end(), below.begin(), below.end());
        }
        break;
    default:
        break;
    }
    return result;
}

std::vector<CDicomSeries*> GetPatientSeries(CCollectionObject* node)
{
    if (!node)
        return {};
    switch (node->GetType()) {
    case CollectionTypeDicomImage:
    case CollectionTypeStructuredReport:
    case CollectionTypeVideo:
    case CollectionTypePdf:
        return CollectSeries(GetParentPatient(node));
    // GetParentPatient expects a leaf and would answer null for a series, so the climb starts at
    // the study instead.
    case CollectionTypeSeries: {
        CCollectionObject* study = ParentOfType(node, CollectionTypeStudy);
        return CollectSeries(study ? study->GetParent() : nullptr);
    }
    case CollectionTypeStudy:
        return CollectSeries(node->GetParent());
    case CollectionTypePatient:
    // A container has no single patient, so it answers with the series of all its patients.
    case CollectionTypeContainer:
        return CollectSeries(node);
    default:
        return {};
    }
}

namespace {

CCollectionObject* Sibling(const CCollectionObject* node, bool next)
{
    CCollectionObject* parent = node ? node->GetParent() : nullptr;
    if (!parent)
        return nullptr;
    const auto children = ChildrenOf(parent);
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The node is found by its address, not by its key.
        if (children[i].get() != node)
            continue;
        if (next)
            return i + 1 < children.size() ? children[i + 1].get() : nullptr;
        // The index is unsigned, so it is tested before the subtraction; at 0 it would wrap round.
        return i > 0 ? children[i - 1].get() : nullptr;
    }
    return nullptr;
}

} // namespace

CCollectionObject* GetNextSibling(const CCollectionObject* node)
{
    return Sibling(node, true);
}

CCollectionObject* GetPreviousSibling(const CCollectionObject* node)
{
    return Sibling(node, false);
}
