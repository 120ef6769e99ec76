#pragma once
// Patient level of the object tree (type code 8): the attributes shown for a
// patient, the rule that tells whether two files belong to one patient, and the
// patient's studies in arrival order.
#include "model/CollectionObject.h"

#include <QString>

#include <memory>
#include <vector>

class CDicomStudy;
class DcmItem;

class CDicomPatient : public CCollectionObject
{
public:
    // Reads the attributes from a dataset; null gives empty attributes.
    explicit CDicomPatient(DcmItem* dataset = nullptr);
    // The same with the dataset's code pages worked out by the caller. With
    // identityOnly, only what IsSamePatient compares is read: a probe that is
    // never inserted.
    CDicomPatient(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly = false);
    ~CDicomPatient() override;

    // Same Patient ID (exact), same name ignoring A-Z case and surrounding
    // blanks, equal sexes when both are given, equal ages ignoring case and
    // equal birth dates.
    static bool IsSamePatient(const CDicomPatient* a, const CDicomPatient* b);

    // First study in key order that is the same study as the probe; null for null.
    CDicomStudy* FindStudy(const CDicomStudy* probe) const;
    // Under this patient's mutex: the matching study, or the probe inserted.
    CDicomStudy* FindOrAddStudy(std::shared_ptr<CDicomStudy> probe);
    // The study of a file: matched by the attributes that tell studies apart,
    // the full study built from the dataset only when none matches.
    CDicomStudy* FindOrAddStudy(DcmItem* dataset, const std::vector<int>& codePages);

    bool IsMale() const;
    bool IsFemale() const;

    // The studies in key order, copied under the patient's mutex.
    std::vector<std::shared_ptr<CDicomStudy>> GetStudies() const;

    CCollectionObject* GetFirstChild() const override;
    CCollectionObject* GetLastChild() const override;
    CDicomObject* GetFirstObject() const override;
    CDicomObject* GetLastObject() const override;
    CDicomObject* GetFirstImage() const override;
    bool RemoveChild(const CCollectionObject* child) override;
    void RemoveAllChildren() override;
    void RemoveMarked() override;
    std::uint64_t GetChildCount() const override;
    std::unique_ptr<CollectionIterator> CreateIterator() override;
    CDicomObject* FindBySopInstanceUid(QStringView uid) const override;
    bool ContainsText(QStringView text) const override;

    // Erases every marked study (after its own marked content) and collects the
    // file objects that left the tree, so that the caller can announce them
    // once no lock is held.
    void RemoveMarkedInto(std::vector<std::shared_ptr<CCollectionObject>>& removedObjects);

    QString name;
    QString sex;
    QString birthDate;
    QString patientId;
    QString age;
    QString weight;
    QString address;
    CollectionChildren studies;

private:
    CDicomStudy* FindStudyUnlocked(const CDicomStudy* probe) const;
};
