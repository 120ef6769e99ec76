/*
 * Builds the file names for exports that put a whole series, study, patient or container into one
 * file, and picks the images that go into it. ScopeNode turns the chosen scope into a start node,
 * and CollectImages walks down from there, accepting the null that ScopeNode can return. The name
 * functions only join text and never touch the disk.
 */
#include "export/ExportLevels.h"

#include "export/BaseExportManager.h"
#include "export/ExportTexts.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/ImageObject.h"

bool LevelOwnsFile(bool separateFiles, std::int32_t separateFilesTarget, std::int32_t level)
{
    return !separateFiles || separateFilesTarget == level;
}

QString SeriesFileName(const QString& base, const CDicomSeries& series, unsigned position)
{
    // Number 0 counts as a real number; only a negative one falls back to the position. The number
    // is padded, not cut: 7 gives "-series-007", 1234 gives "-series-1234".
    QString name = base + QStringLiteral("-series");
    if (series.seriesNumber >= 0)
        name += FormatString(u"-%03d", series.seriesNumber);
    else if (position != kNoSeriesPosition)
        name += FormatString(u"-%03u", position);
    if (!series.description.isEmpty())
        name += QLatin1Char('-') + series.description;
    return name;
}

QString StudyFileName(const QString& base, const CDicomStudy& study)
{
    QString name = base + QStringLiteral("-study");
    for (const QString& part : {study.studyId, study.modality, study.description})
        if (!part.isEmpty())
            name += QLatin1Char('-') + part;
    // The date follows without a hyphen, as in "x-study-12-CT[20240131]".
    if (!study.studyDate.isEmpty())
        name += QLatin1Char('[') + study.studyDate + QLatin1Char(']');
    return name;
}

QString PatientFileName(const QString& base, const CDicomPatient& patient)
{
    return base + QStringLiteral("-patient-") + (patient.name.isEmpty() ? LoadResString(kNoNameId) : patient.name);
}

QString AllPatientsFileName(const QString& base)
{
    return base + QStringLiteral("-allPatients");
}

// Appends without clearing, so several nodes can be gathered into one list. The pointers are
// borrowed from the tree and must not outlive it.
void CollectImages(CCollectionObject* node, std::vector<CImageObject*>& images)
{
    if (!node)
        return;
    // The static casts below rely on the type value matching the node's class.
    switch (node->GetType()) {
    case CollectionTypeContainer:
        for (const auto& patient : static_cast<CDicomContainer*>(node)->GetPatients())
            CollectImages(patient.get(), images);
        break;
    case CollectionTypePatient:
        for (const auto& study : static_cast<CDicomPatient*>(node)->GetStudies())
            CollectImages(study.get(), images);
        break;
    case CollectionTypeStudy:
        for (const auto& series : static_cast<CDicomStudy*>(node)->GetSeriesList())
            CollectImages(series.get(), images);
        break;
    case CollectionTypeSeries:
        for (const auto& object : static_cast<CDicomSeries*>(node)->GetObjects())
            CollectImages(object.get(), images);
        break;
    case CollectionTypeDicomImage:
    case CollectionTypeCommonImage:
        if (auto* image = dynamic_cast<CImageObject*>(node))
            images.push_back(image);
        break;
    // Other objects, such as reports, are skipped without an error.
    default:
        break;
    }
}

CCollectionObject* ScopeNode(std::int32_t scope, const ContainerAndObject& nodes)
{
    CCollectionObject* root = nodes.root;
    // Without a container at the root there are no levels to choose from, so the scope is ignored.
    if (!root || root->GetType() != CollectionTypeContainer)
        return root;
    CCollectionObject* object = nodes.object;
    switch (scope) {
    case ExportScope::TargetImage:
        return object;
    case ExportScope::TargetSeries:
        return object ? object->GetParent() : nullptr;
    case ExportScope::TargetStudy:
        return GetParentStudy(object);
    case ExportScope::TargetPatient:
        return GetParentPatient(object);
    // An unknown scope value also selects the whole container.
    default:
        return root;
    }
}
