#pragma once
// Root of a tree of opened objects (type code 9). Files every DICOM object under
// the right patient, study and series, creating levels on first sight; tells
// its owner through callbacks what was added; supports replace-mode imports
// (mark everything, re-add, remove what is still marked); sorts patients by name
// or ID and studies by date; steps through its objects.
#include "model/ContainerOwner.h"
#include "model/TreeLevel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDicomPatient;
class CDicomStudy;
class CDicomSeries;
class DcmItem;

class CDicomContainer : public TTreeLevel<CDicomPatient>
{
public:
    using LevelCallback = std::function<void(const CCollectionObject*)>;
    using ObjectCallback = std::function<void(CDicomObject*)>;

    explicit CDicomContainer(IContainerOwner* owner = nullptr, const LevelCallback& onPatientAdded = {},
                             const LevelCallback& onStudyAdded = {}, const LevelCallback& onSeriesAdded = {},
                             const ObjectCallback& onObjectAdded = {});
    ~CDicomContainer() override;

    // Files one loaded object; callable from several import threads at once.
    // Objects without a loaded dataset are ignored.
    // Answers the leaf the tree keeps for the file: the object itself, or the
    // one filed earlier for the same file; null when nothing was filed.
    CDicomObject* AddObject(std::shared_ptr<CDicomObject> object);
    CDicomPatient* FindPatient(const CDicomPatient* probe) const;
    CDicomPatient* FindOrAddPatient(std::shared_ptr<CDicomPatient> probe);
    // The patient of a file: matched by the attributes that tell patients
    // apart, the full patient built from the dataset only when none matches.
    CDicomPatient* FindOrAddPatient(DcmItem* dataset, const std::vector<int>& codePages);
    void MarkAllForRemoval();
    std::uint64_t GetObjectCount() const;
    // First object whose path equals the given one ignoring case; null for an empty path.
    CDicomObject* FindObjectByPath(const QString& path) const;

    bool SortPatientsByName(bool ascending);
    bool SortPatientsById(bool ascending);
    // Rebuilds the flat study list in date order; the tree is not changed.
    bool SortStudiesByDate(bool ascending);
    void SortAllSeries();
    bool IsOrderedByStudyDate() const;
    // The date-ordered studies that are still in this container.
    std::vector<CDicomStudy*> GetStudiesByDate() const;

    // Navigation. Scope: 1 or less series, 2 study, 3 patient, 4 or more all.
    CDicomObject* GetNextObject(const CDicomObject* object, bool wrap, std::int32_t scope) const;
    CDicomObject* GetPreviousObject(const CDicomObject* object, bool wrap, std::int32_t scope) const;
    CDicomObject* GetNextObjectByStudyOrder(const CDicomObject* object, bool wrap, std::int32_t scope) const;
    CDicomObject* GetPreviousObjectByStudyOrder(const CDicomObject* object, bool wrap, std::int32_t scope) const;
    CDicomStudy* GetNextStudy(const CDicomStudy* study) const;
    CDicomStudy* GetPreviousStudy(const CDicomStudy* study) const;
    CDicomPatient* GetNextPatient(const CDicomPatient* patient) const;
    CDicomPatient* GetPreviousPatient(const CDicomPatient* patient) const;
    CDicomPatient* GetFirstPatient() const;
    CDicomPatient* GetLastPatient() const;
    // The patients in key order, copied under the container's mutex.
    std::vector<std::shared_ptr<CDicomPatient>> GetPatients() const;

    // Under the container's mutex removes every marked node; the owner hears of
    // each removed file object after the mutex is released.
    void RemoveMarked() override;
    // The container has no text of its own and is never searched.
    bool ContainsText(QStringView text) const override;

    IContainerOwner* GetOwner() const { return owner; }

    CollectionChildren patients;

protected:
    bool IsSameChild(const CDicomPatient& a, const CDicomPatient& probe) const override;
    // The patient's insertion number.
    CollectionKey NewChildKey(const CDicomPatient& child) override;
    void OnChildrenCleared() override;

private:
    // One step of the tree-order and study-order navigation, either way.
    CDicomObject* StepObject(const CDicomObject* object, bool wrap, std::int32_t scope, bool forward) const;
    CDicomObject* StepObjectByStudyOrder(const CDicomObject* object, bool wrap, std::int32_t scope, bool forward) const;
    bool SortPatients(bool ascending, bool byName);
    CDicomStudy* StudyByDateNeighbour(const CDicomStudy* study, bool next) const;

    // Studies in date order, as of the last date sort. Weak references: a study
    // removed since is skipped by every reader. Guarded by mutex.
    std::vector<std::weak_ptr<CDicomStudy>> studiesByDate;
    bool orderedByStudyDate = false;    // guarded by mutex
    std::int32_t nextPatientNumber = 0; // guarded by mutex
    IContainerOwner* owner = nullptr;
    LevelCallback onPatientAdded;
    LevelCallback onStudyAdded;
    LevelCallback onSeriesAdded;
    ObjectCallback onObjectAdded;
};
