/*
 * Builds the window title of an object from the title and overlay settings. ComposeObjectTitle
 * first rules out hidden patient data and tree nodes, then returns either a shortened file name or
 * the enabled parts, which Append joins in a fixed order.
 */
#include "document/DocumentTitle.h"

#include "model/CollectionObject.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/FileObject.h"
#include "model/TreeNavigation.h"
#include "settings/Application.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"

#include <dcmtk/dcmdata/dcdeftag.h>

namespace {

constexpr int kMaxPartLength = 50;
constexpr int kMaxFileNameLength = 100;

QString FileNameTitle(const CCollectionObject* object)
{
    if (const auto* file = dynamic_cast<const IFileObject*>(object))
        return file->GetFileName().left(kMaxFileNameLength);
    return QString();
}

void Append(QString& title, const QString& part)
{
    const QString cut = part.left(kMaxPartLength);
    // An empty part is dropped before the separator is added, so a missing age leaves no doubled
    // dash.
    if (cut.isEmpty())
        return;
    if (!title.isEmpty())
        title += QStringLiteral(" - ");
    title += cut;
}

} // namespace

QString ComposeObjectTitle(const CCollectionObject* object)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    const settings::Overlay* overlay = manager.GetOverlay();
    // Tested before the type, so hiding patient data blanks file names as well, even those of
    // ordinary pictures. A missing overlay section counts as showing.
    if (!object || (overlay && !overlay->showPatientData))
        return QString();
    const CollectionObjectType type = object->GetType();
    if (type == CollectionTypeCommonImage)
        return FileNameTitle(object);
    if (!IsDicomObjectType(type))
        return QString();
    const settings::Application* application = manager.GetApplication();
    if (application && application->titleType == settings::Application::TitleFileName)
        return FileNameTitle(object);

    const auto* dicom = dynamic_cast<const CDicomObject*>(object);
    if (!dicom)
        return QString();
    // Without an application section each part is shown; testing this flag first also keeps the
    // null pointer from being read below.
    const bool all = application == nullptr;
    QString title;
    const CDicomPatient* patient = GetParentPatient(object);
    if (patient && (all || application->titlePatientName))
        Append(title, patient->name);
    if (patient && (all || application->titlePatientAge))
        Append(title, patient->age);
    if (all || application->titleAcquisitionDateTime) {
        // Date and time are separate parts, and an absent tag is skipped. Five full parts make at
        // most 5 * 50 + 4 * 3 = 262 characters.
        for (const DcmTagKey& tag : {DCM_AcquisitionDate, DCM_AcquisitionTime}) {
            QString value;
            if (dicom->GetTagValueText(tag, value))
                Append(title, value);
        }
    }
    if (const CDicomSeries* series = GetParentSeries(object); series && (all || application->titleSeriesName))
        Append(title, series->description);
    return title;
}
