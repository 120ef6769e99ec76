#include "anonymize/AnonymizeManager.h"

#include "anonymize/AnonymizeTexts.h"
#include "anonymize/Anonymizer.h"

#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/DicomClassification.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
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

// What the reading says of a file it read only in part, in its own words
// (a value the file ends inside, a damaged tail cut off); empty for a file
// read whole.
QString WhyCut(const DicomFileReadResult& read)
{
    if (read.extent.cut)
        return QStringLiteral(": the data set ends at byte %1 of %2 (%3 follows)")
            .arg(read.extent.endInFile)
            .arg(read.extent.fileBytes)
            .arg(QString::fromStdString(read.extent.reason));
    if (read.shortenedValueDeclaredBytes != 0)
        return QStringLiteral(": the file ends inside a value of %1 bytes and holds %2 of them")
            .arg(read.shortenedValueDeclaredBytes)
            .arg(std::max(read.shortenedValueFileBytes, read.shortenedValueBytes));
    if (!read.note.empty())
        return QStringLiteral(": ") + QString::fromStdString(read.note);
    return {};
}

// Why a DICOM file the import read no object from is not anonymized.
QString WhyNotImported(const QString& path)
{
    if (GetFileNamePart(path).compare(u"dicomdir", Qt::CaseInsensitive) == 0)
        return QStringLiteral("skipped: a DICOMDIR is not anonymized");
    DcmFileFormat file;
    const QByteArray native = QFile::encodeName(path);
    // Values longer than this stay on the disk: only the class and the
    // presence of pixels are looked at.
    DicomFileReadResult read;
    const OFCondition loaded = ReadDicomFile(file, native.constData(), DicomFileReadOptions(1024), &read);
    if (read.extent.damaged)
        return QStringLiteral("could not be read: no data set, the file is damaged (%1 at byte %2)")
            .arg(QString::fromStdString(read.extent.reason))
            .arg(read.extent.endInFile);
    if (read.extent.tooComplex)
        return QStringLiteral("could not be read: %1").arg(QString::fromStdString(read.extent.reason));
    if (loaded.bad())
        return QStringLiteral("could not be read: %1").arg(QString::fromLocal8Bit(loaded.text()));
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPClassUID, uid);
    const char* name = uid.empty() ? nullptr : dcmFindNameOfUID(uid.c_str(), nullptr);
    const QString kind = name ? QString::fromLatin1(name) : QStringLiteral("SOP class \"%1\"").arg(uid.c_str());
    if (!file.getDataset()->tagExists(DCM_PixelData))
        return QStringLiteral("skipped: %1 is not an image, report, video or PDF document, which a folder run "
                              "anonymizes")
            .arg(kind);
    return QStringLiteral("skipped: the image data of this %1 cannot be read%2").arg(kind, WhyCut(read));
}

} // namespace

QStringList ListDicomFilesReadInPart(const CDicomContainer& container)
{
    QStringList lines;
    for (const auto& patient : container.GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    if (!object->GetReadingNote().isEmpty())
                        lines << object->GetPath() + QStringLiteral(": ") + object->GetReadingNote();
    return lines;
}

QStringList ListDicomFilesNotImported(const QStringList& inputs, const CDicomContainer& container)
{
    // Compared without regard to case, as the import finds the files a
    // DICOMDIR names.
    QSet<QString> imported;
    for (const auto& patient : container.GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    imported.insert(QDir::cleanPath(object->GetPath()).toLower());
    QStringList skipped;
    for (const QString& input : inputs) {
        const QStringList files = FolderExists(input) ? ListFilesRecursive(input) : QStringList{input};
        for (const QString& file : files)
            if (!imported.contains(QDir::cleanPath(file).toLower()) && IsDicomFile(file))
                skipped << file + QStringLiteral(": ") + WhyNotImported(file);
    }
    return skipped;
}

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
        RecordObjectResult(false, IsFile(path) ? LoadResString(kNoDatasetId) : GetErrorMessage(ENOENT), path);
        return;
    }
    QString written, error;
    if (!AnonymizeDataset(*copy, m_settings, m_quick, GetFileNamePart(path), folder, written, &error)) {
        RecordObjectResult(false, error, path);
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
