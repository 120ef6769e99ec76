#pragma once
// Patient level of the object tree (type code 8): the attributes shown for a
// patient, the rule that tells whether two files belong to one patient, and the
// patient's studies in arrival order.
#include "model/TreeLevel.h"

#include <QString>

#include <memory>
#include <vector>

class CDicomStudy;
class DcmItem;

class CDicomPatient : public TTreeLevel<CDicomStudy>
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

    QString name;
    QString sex;
    QString birthDate;
    QString patientId;
    QString age;
    QString weight;
    QString address;
    // Key 0 for every study: studies stay in arrival order.
    CollectionChildren studies;

protected:
    bool OwnFieldsContain(QStringView text) const override;
    bool IsSameChild(const CDicomStudy& a, const CDicomStudy& probe) const override;
};
