#pragma once
// Free navigation over the object tree: upward from a leaf, gathering paths and
// series of a subtree, and stepping between siblings. All of them only read.
#include <QString>

#include <vector>

class CCollectionObject;
class CDicomContainer;
class CDicomPatient;
class CDicomSeries;
class CDicomStudy;

// Upward from a file object; null at the first missing or wrongly typed step
// (so a series given to GetParentStudy answers null).
CDicomSeries* GetParentSeries(const CCollectionObject* node);
CDicomStudy* GetParentStudy(const CCollectionObject* node);
CDicomPatient* GetParentPatient(const CCollectionObject* node);
CDicomContainer* GetParentContainer(const CCollectionObject* node);

// Appends the path of every DICOM file object of the subtree in key order.
void CollectFilePaths(CCollectionObject* node, std::vector<QString>& paths);
// A series answers itself; a study, patient or container the series below it in
// key order; a leaf or null nothing.
std::vector<CDicomSeries*> CollectSeries(CCollectionObject* node);
// Every series of the patient the node belongs to.
std::vector<CDicomSeries*> GetPatientSeries(CCollectionObject* node);

// The next or previous child of the node's parent in key order; null at the end,
// without a parent or when the node is not found.
CCollectionObject* GetNextSibling(const CCollectionObject* node);
CCollectionObject* GetPreviousSibling(const CCollectionObject* node);
