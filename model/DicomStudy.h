#pragma once
// Study level of the object tree (type code 7): the study's attributes, the rule
// that tells whether two files belong to one study, and its series ordered by
// Series Number.
#include "model/TreeLevel.h"

#include <QString>

#include <memory>
#include <vector>

class CDicomSeries;
class DcmItem;

class CDicomStudy : public TTreeLevel<CDicomSeries>
{
public:
    explicit CDicomStudy(DcmItem* dataset = nullptr);
    // The same with the dataset's code pages worked out by the caller. With
    // identityOnly, only what IsSameStudy compares is read: a probe that is
    // never inserted.
    CDicomStudy(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly = false);
    ~CDicomStudy() override;

    // Two studies that both carry a Study Instance UID are the same exactly when
    // the UIDs are equal. Otherwise UID, Study ID, date and description must all
    // be equal (empty equals empty).
    static bool IsSameStudy(const CDicomStudy* a, const CDicomStudy* b);

    CDicomSeries* FindSeries(const CDicomSeries* probe) const;
    // Under this study's mutex: the matching series, or the probe inserted under
    // its Series Number.
    CDicomSeries* FindOrAddSeries(std::shared_ptr<CDicomSeries> probe);
    // The series of a file: matched by the attributes that tell series apart,
    // the full series built from the dataset only when none matches.
    CDicomSeries* FindOrAddSeries(DcmItem* dataset, const std::vector<int>& codePages);

    CDicomSeries* GetNextSeries(const CDicomSeries* series) const;
    CDicomSeries* GetPreviousSeries(const CDicomSeries* series) const;

    // The series in key order, copied under the study's mutex.
    std::vector<std::shared_ptr<CDicomSeries>> GetSeriesList() const;

    QString studyDate;
    QString studyTime;
    QString studyId;
    QString modality;
    QString description;
    QString studyInstanceUid;
    QString manufacturer;
    QString institutionName;
    QString institutionAddress;
    QString stationName;
    QString manufacturerModelName;
    QString referringPhysicianName;
    QString performingPhysicianName;
    QString readingPhysicianName;
    QString accessionNumber;
    // Keyed by Series Number.
    CollectionChildren series;

protected:
    bool OwnFieldsContain(QStringView text) const override;
    bool IsSameChild(const CDicomSeries& a, const CDicomSeries& probe) const override;
    CollectionKey NewChildKey(const CDicomSeries& child) override;
    // A study's Modality is read from the file that made it: when the last series of that modality leaves
    // (moved to another patient by an edit, removed), the study takes the modality of a series it still holds.
    void OnChildErased(const CollectionKey& key, const CCollectionObject& child) override;
};
