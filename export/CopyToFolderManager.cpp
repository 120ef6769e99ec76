#include "export/CopyToFolderManager.h"

#include "export/ExportTexts.h"

#include "foundation/FileUtils.h"
#include "model/CollectionObject.h"
#include "model/FileObject.h"

CCopyToFolderManager::CCopyToFolderManager(const QString& destinationFolder, const settings::CopyToFolder& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

unsigned CCopyToFolderManager::GetTitleId() const
{
    return kCopyTitleId;
}

unsigned CCopyToFolderManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned, unsigned)
{
    const auto* file = dynamic_cast<const IFileObject*>(object);
    if (!file)
        return 0;
    QueueTask([this, source = file->GetPath(), name = file->GetFileName(), folder](const std::atomic<bool>&) {
        CopyFileTask(source, name, folder);
    });
    return 1;
}

void CCopyToFolderManager::CopyFileTask(const QString& source, const QString& fileName, const QString& folder)
{
    // The target is created exclusively, so two tasks copying files of the
    // same name (or another program writing there) never share a target and
    // nothing in the folder is replaced; the copies themselves run in parallel.
    const QString target =
        TryUniqueFileNames(folder + m_settings.fileNamePrefix + fileName,
                           [&source](const QString& candidate) { return CopyFileExclusive(source, candidate); });
    const int error = errno;
    if (target.isEmpty()) {
        RecordObjectResult(false, GetErrorMessage(error));
        return;
    }
    AddExportedFile(target);
    RecordObjectResult(true);
}

ExportResult RunCopyToFolder(const ContainerAndObject& nodes, const QString& folder,
                             const settings::CopyToFolder& settings, bool interactive)
{
    CCopyToFolderManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
