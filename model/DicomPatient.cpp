#include "model/DicomPatient.h"

#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeLevelAccess.h"
#include "model/TreeLevelText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace {

// Leading zeros of an age go ("045Y" is "45Y"); a value of zeros only keeps one.
std::string NormaliseAge(const std::string& age)
{
    const std::size_t first = age.find_first_not_of('0');
    if (first == std::string::npos)
        return age.empty() ? age : std::string("0");
    return age.substr(first);
}

QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

CDicomStudy* AsStudy(const std::shared_ptr<CCollectionObject>& node)
{
    return static_cast<CDicomStudy*>(node.get());
}

} // namespace

CDicomPatient::CDicomPatient(DcmItem* dataset)
    : CDicomPatient(dataset, dataset ? treetext::CodePages(dataset) : std::vector<int>{})
{
}

CDicomPatient::CDicomPatient(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly)
    : CCollectionObject(CollectionTypePatient)
{
    if (!dataset)
        return;
    name = treetext::Decoded(dataset, DCM_PatientName, codePages);
    sex = treetext::Decoded(dataset, DCM_PatientSex, codePages);
    birthDate = treetext::Plain(dataset, DCM_PatientBirthDate);
    patientId = treetext::Plain(dataset, DCM_PatientID);
    age = QString::fromStdString(NormaliseAge(treetext::PlainBytes(dataset, DCM_PatientAge)));
    if (identityOnly)
        return;
    weight = treetext::Plain(dataset, DCM_PatientWeight);
    address = treetext::Decoded(dataset, DCM_PatientAddress, codePages);
}

CDicomPatient::~CDicomPatient() = default;

bool CDicomPatient::IsSamePatient(const CDicomPatient* a, const CDicomPatient* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (a->patientId != b->patientId)
        return false;
    if (TrimBlanks(treetext::FoldAsciiCase(a->name)) != TrimBlanks(treetext::FoldAsciiCase(b->name)))
        return false;
    if (!a->sex.isEmpty() && !b->sex.isEmpty() && a->sex != b->sex)
        return false;
    const bool sameAge = a->age == b->age ||
                         (!a->age.isEmpty() && !b->age.isEmpty() && a->age.compare(b->age, Qt::CaseInsensitive) == 0);
    if (!sameAge)
        return false;
    return a->birthDate == b->birthDate;
}

CDicomStudy* CDicomPatient::FindStudyUnlocked(const CDicomStudy* probe) const
{
    if (!probe)
        return nullptr;
    for (const auto& entry : studies)
        if (CDicomStudy::IsSameStudy(AsStudy(entry.second), probe))
            return AsStudy(entry.second);
    return nullptr;
}

CDicomStudy* CDicomPatient::FindStudy(const CDicomStudy* probe) const
{
    std::lock_guard lock(treeaccess::MutexOf(*this));
    return FindStudyUnlocked(probe);
}

CDicomStudy* CDicomPatient::FindOrAddStudy(std::shared_ptr<CDicomStudy> probe)
{
    if (!probe)
        return nullptr;
    std::lock_guard lock(mutex);
    if (CDicomStudy* found = FindStudyUnlocked(probe.get()))
        return found;
    probe->parent = this;
    CDicomStudy* inserted = probe.get();
    // Every study has key 0: studies stay in arrival order.
    studies.emplace(CollectionKey(0), std::move(probe));
    return inserted;
}

CDicomStudy* CDicomPatient::FindOrAddStudy(DcmItem* dataset, const std::vector<int>& codePages)
{
    const CDicomStudy probe(dataset, codePages, true);
    if (CDicomStudy* found = FindStudy(&probe))
        return found;
    return FindOrAddStudy(std::make_shared<CDicomStudy>(dataset, codePages));
}

bool CDicomPatient::IsMale() const
{
    return sex == u"M" || sex == u"m";
}

bool CDicomPatient::IsFemale() const
{
    return sex == u"F" || sex == u"f";
}

std::vector<std::shared_ptr<CDicomStudy>> CDicomPatient::GetStudies() const
{
    std::vector<std::shared_ptr<CDicomStudy>> list;
    for (const auto& node : treeaccess::Take(*this, studies))
        list.push_back(std::static_pointer_cast<CDicomStudy>(node));
    return list;
}

CCollectionObject* CDicomPatient::GetFirstChild() const
{
    return treeaccess::First(*this, studies).get();
}

CCollectionObject* CDicomPatient::GetLastChild() const
{
    return treeaccess::Last(*this, studies).get();
}

CDicomObject* CDicomPatient::GetFirstObject() const
{
    auto first = treeaccess::First(*this, studies);
    return first ? first->GetFirstObject() : nullptr;
}

CDicomObject* CDicomPatient::GetLastObject() const
{
    auto last = treeaccess::Last(*this, studies);
    return last ? last->GetLastObject() : nullptr;
}

CDicomObject* CDicomPatient::GetFirstImage() const
{
    for (const auto& study : treeaccess::Take(*this, studies))
        if (CDicomObject* image = study->GetFirstImage())
            return image;
    return nullptr;
}

bool CDicomPatient::RemoveChild(const CCollectionObject* child)
{
    std::lock_guard lock(mutex);
    return EraseChild(studies, child);
}

void CDicomPatient::RemoveAllChildren()
{
    std::lock_guard lock(mutex);
    EraseAllChildren(studies);
}

void CDicomPatient::RemoveMarkedInto(std::vector<std::shared_ptr<CCollectionObject>>& removedObjects)
{
    for (const auto& study : treeaccess::Take(*this, studies))
        AsStudy(study)->RemoveMarkedInto(removedObjects);
    std::lock_guard lock(mutex);
    for (auto it = studies.begin(); it != studies.end();) {
        if (it->second->IsMarkedForRemoval()) {
            it->second->parent = nullptr;
            it = studies.erase(it);
        } else {
            ++it;
        }
    }
}

void CDicomPatient::RemoveMarked()
{
    std::vector<std::shared_ptr<CCollectionObject>> removed;
    RemoveMarkedInto(removed);
    AnnounceRemovedObjects(this, removed);
}

std::uint64_t CDicomPatient::GetChildCount() const
{
    return treeaccess::Count(*this, studies);
}

std::unique_ptr<CollectionIterator> CDicomPatient::CreateIterator()
{
    return IterateChildren(studies);
}

CDicomObject* CDicomPatient::FindBySopInstanceUid(QStringView uid) const
{
    for (const auto& study : treeaccess::Take(*this, studies))
        if (CDicomObject* found = study->FindBySopInstanceUid(uid))
            return found;
    return nullptr;
}

bool CDicomPatient::ContainsText(QStringView text) const
{
    if (FieldContains(name, text) || FieldContains(patientId, text) || FieldContains(age, text) ||
        FieldContains(birthDate, text))
        return true;
    for (const auto& study : treeaccess::Take(*this, studies))
        if (study->ContainsText(text))
            return true;
    return false;
}
