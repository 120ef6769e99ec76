#pragma once
// "Anonymize": de-identified copies of the DICOM files behind the current
// image, series, study, patient or all patients, through the export walk
// (folders, pool, progress, report). One task per DICOM object anonymizes a
// copy of the file as it was read from disk; unsaved edits of the viewer are
// not in it. With sub folders every patient's folder is "Patient-anonymized"
// (numbered from the second one on), so no folder bears a patient's name or ID.
#include "anonymize/AnonymizeQuickSettings.h"
#include "export/BaseExportManager.h"
#include "settings/Anonymize.h"

#include <QStringList>

class CDicomContainer;
class CDicomObject;

class CAnonymizeManager : public CBaseExportManager
{
public:
    CAnonymizeManager(const QString& destinationFolder, const settings::Anonymize& settings,
                      const AnonymizeQuickSettings& quick);

    // Queues one task for a DICOM object and answers 1; 0 for anything else.
    // The numbers are not used: copies are named after their sources.
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    unsigned GetTitleId() const override;
    bool CreateSubFolders() const override { return m_settings.createSubFolder; }
    QString GetFileKind() const override { return {}; }
    QString GetPatientFolderName(const CDicomPatient* patient) const override;

    // One object's copy into `folder` (a pool thread).
    void AnonymizeObject(CDicomObject& object, const QString& folder);

private:
    const settings::Anonymize m_settings;
    const AnonymizeQuickSettings m_quick;
};

// Anonymizes the scope named by the section's `target` into `folder` and
// reports the outcome as every export does (see FinishExportRun).
ExportResult RunAnonymizeExport(const ContainerAndObject& nodes, const QString& folder,
                                const settings::Anonymize& settings, const AnonymizeQuickSettings& quick,
                                bool interactive);

// The DICOM files among `inputs` (files, and folders with every sub-folder)
// that the import of a folder run left out of `container`, so that a run
// does not anonymize them: "<path>: <reason>" each (a DICOMDIR, an object
// that is no image, report, video or PDF document, an image without pixels).
// The DICOM files of the container the reading read only in part (cut
// short, a damaged tail cut off), each with what the reading said of it.
QStringList ListDicomFilesReadInPart(const CDicomContainer& container);

QStringList ListDicomFilesNotImported(const QStringList& inputs, const CDicomContainer& container);
