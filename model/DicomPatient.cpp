/*
 * Fills a patient's fields from a DICOM dataset, decides whether two patients are the same person
 * and files studies below the patient. The constructor stores the age in normalised form, and
 * IsSamePatient relies on that when it compares. Finding and adding studies is left to the
 * TTreeLevel base, which gets the rule for equal studies through IsSameChild.
 */
#include "model/DicomPatient.h"

#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeLevelImpl.h"
#include "model/TreeLevelText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace {

// Leading zeros of an age go ("045Y" is "45Y"); a value of zeros only keeps one.
std::string NormaliseAge(const std::string& age)
{
    // "045Y" gives first = 1 and so "45Y"; "000" has no other character and becomes "0". An empty
    // age stays empty, so a missing age never equals an age of zero.
    const std::size_t first = age.find_first_not_of('0');
    if (first == std::string::npos)
        return age.empty() ? age : std::string("0");
    return age.substr(first);
}

QString TrimBlanks(const QString& text)
{
    // Only the space character goes, not tabs. For a text of blanks alone begin reaches end, and
    // the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

template class TTreeLevel<CDicomStudy>;

CDicomPatient::CDicomPatient(DcmItem* dataset)
    : CDicomPatient(dataset, dataset ? treetext::CodePages(dataset) : std::vector<int>{})
{
}

// The base is constructed before the member `studies`, so it may keep the reference but not use
// the container yet.
CDicomPatient::CDicomPatient(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly)
    : TTreeLevel(CollectionTypePatient, studies)
{
    if (!dataset)
        return;
    name = treetext::Decoded(dataset, DCM_PatientName, codePages);
    sex = treetext::Decoded(dataset, DCM_PatientSex, codePages);
    birthDate = treetext::Plain(dataset, DCM_PatientBirthDate);
    patientId = treetext::Plain(dataset, DCM_PatientID);
    age = QString::fromStdString(NormaliseAge(treetext::PlainBytes(dataset, DCM_PatientAge)));
    // Every field that IsSamePatient compares must be read above this return, or probes would stop
    // matching full patients.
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
    // A missing sex matches either one, but a missing age or birth date matches only another
    // missing one.
    if (!a->sex.isEmpty() && !b->sex.isEmpty() && a->sex != b->sex)
        return false;
    const bool sameAge = a->age == b->age ||
                         (!a->age.isEmpty() && !b->age.isEmpty() && a->age.compare(b->age, Qt::CaseInsensitive) == 0);
    if (!sameAge)
        return false;
    return a->birthDate == b->birthDate;
}

bool CDicomPatient::IsSameChild(const CDicomStudy& a, const CDicomStudy& probe) const
{
    return CDicomStudy::IsSameStudy(&a, &probe);
}

CDicomStudy* CDicomPatient::FindStudy(const CDicomStudy* probe) const
{
    return FindChild(probe);
}

CDicomStudy* CDicomPatient::FindOrAddStudy(std::shared_ptr<CDicomStudy> probe)
{
    return FindOrAddChild(std::move(probe));
}

CDicomStudy* CDicomPatient::FindOrAddStudy(DcmItem* dataset, const std::vector<int>& codePages)
{
    return FindOrAddChild(dataset, codePages);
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
    return ChildList();
}

bool CDicomPatient::OwnFieldsContain(QStringView text) const
{
    return FieldContains(name, text) || FieldContains(patientId, text) || FieldContains(age, text) ||
           FieldContains(birthDate, text);
}
