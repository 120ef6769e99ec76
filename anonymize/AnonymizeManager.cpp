#include "anonymize/AnonymizeManager.h"

#include "anonymize/AnonymizeTexts.h"
#include "anonymize/Anonymizer.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "model/DicomObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cerrno>
#include <memory>

namespace {

// A copy of the file as the object read it from disk. The dataset lock keeps
// other walks, tag edits and Unload away while it is made; an Unload between
// the load and the lock just means one more load.
std::unique_ptr<DcmFileFormat> CopyOfLoadedFile(CDicomObject& object)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!object.LoadFileFormat())
            return nullptr;
        const auto lock = object.LockLoadedDataset();
        if (const DcmFileFormat* loaded = object.GetLoadedFile())
            return std::make_unique<DcmFileFormat>(*loaded);
    }
    return nullptr;
}

} // namespace

CAnonymizeManager::CAnonymizeManager(const QString& destinationFolder, const settings::Anonymize& section,
                                     const AnonymizeQuickSettings& quickSettings)
    : CBaseExportManager(destinationFolder), m_settings(section), m_quick(quickSettings)
{
}

unsigned CAnonymizeManager::GetTitleId() const
{
    return kAnonymizingTitleId;
}

QString CAnonymizeManager::GetPatientFolderName(const CDicomPatient*) const
{
    return QStringLiteral("Patient-anonymized/");
}

unsigned CAnonymizeManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned, unsigned)
{
    auto* dicom = dynamic_cast<CDicomObject*>(object);
    if (!dicom)
        return 0;
    // The task holds the object, so a tree replaced meanwhile cannot free it.
    std::shared_ptr<CDicomObject> held = dicom->weak_from_this().lock();
    QueueTask([this, dicom, held, folder](const std::atomic<bool>&) { AnonymizeObject(*dicom, folder); });
    return 1;
}

void CAnonymizeManager::AnonymizeObject(CDicomObject& object, const QString& folder)
{
    const QString path = object.GetPath();
    std::unique_ptr<DcmFileFormat> copy = CopyOfLoadedFile(object);
    if (!copy) {
        RecordObjectResult(false, IsFile(path) ? LoadResString(kNoDatasetId) : GetErrorMessage(ENOENT));
        return;
    }
    QString written, error;
    if (!AnonymizeDataset(*copy, m_settings, m_quick, GetFileNamePart(path), folder, written, &error)) {
        RecordObjectResult(false, error);
        return;
    }
    AddExportedFile(written);
    RecordObjectResult(true);
}

ExportResult RunAnonymizeExport(const ContainerAndObject& nodes, const QString& folder,
                                const settings::Anonymize& settings, const AnonymizeQuickSettings& quick,
                                bool interactive)
{
    CAnonymizeManager manager(folder, settings, quick);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
