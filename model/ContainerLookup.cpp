/*
 * Finds the root for a scoped command by climbing from a DICOM leaf through series, study and
 * patient to the container. A broken link on the way gives a null root, while an ordinary picture
 * is its own root.
 */
#include "model/ContainerLookup.h"

#include "model/CollectionObject.h"

namespace {

// The parent when its type code is the expected one, else null.
CCollectionObject* ParentOfType(const CCollectionObject* node, CollectionObjectType type)
{
    // Accepting null lets the climb be chained without a test after each step.
    CCollectionObject* parent = node ? node->GetParent() : nullptr;
    return parent && parent->type == type ? parent : nullptr;
}

} // namespace

ContainerAndObject GetContainerAndObject(CCollectionObject* node)
{
    ContainerAndObject answer;
    answer.object = node;
    if (!node)
        return answer;
    if (IsDicomObjectType(node->type)) {
        CCollectionObject* series = ParentOfType(node, CollectionTypeSeries);
        CCollectionObject* study = ParentOfType(series, CollectionTypeStudy);
        CCollectionObject* patient = ParentOfType(study, CollectionTypePatient);
        answer.root = ParentOfType(patient, CollectionTypeContainer);
    } else if (node->type == CollectionTypeCommonImage) {
        answer.root = node;
    }
    return answer;
}
