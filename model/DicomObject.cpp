#include "model/DicomObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <utility>

CDicomObject::CDicomObject(CollectionObjectType type) : CCollectionObject(type) {}

CDicomObject::CDicomObject(CDicomObject&& other) noexcept : CCollectionObject(CollectionTypeNone)
{
    std::lock_guard lock(other.fileMutex);
    framePlanes = std::move(other.framePlanes);
    imagePlane = std::move(other.imagePlane);
    workingFile = std::move(other.workingFile);
    loadedFile = std::move(other.loadedFile);
    instanceNumber = other.instanceNumber;
    sopInstanceUid = std::move(other.sopInstanceUid);
    acquisitionTime = std::move(other.acquisitionTime);
    geometryPath = std::move(other.geometryPath);
    other.framePlanes.clear();
    other.instanceNumber = 0;
    other.sopInstanceUid.clear();
    other.acquisitionTime.clear();
}

CDicomObject::~CDicomObject() = default;

void CDicomObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
    DrawAnnotationLayer(graphics, options);
}

bool CDicomObject::ContainsText(QStringView text) const
{
    return FieldContains(fileName, text);
}

void CDicomObject::ReadSortKeys()
{
    DcmDataset* dataset = GetLoadedDataset();
    if (!dataset)
        return;
    Sint32 number = 0;
    const std::int32_t readNumber = dataset->findAndGetSint32(DCM_InstanceNumber, number).good() ? number : 0;
    if (readNumber != instanceNumber)
        instanceNumber = readNumber;
    // Texts are assigned only when they change: a reload after Unload must not
    // write strings that other threads may be reading.
    auto assign = [dataset](const DcmTagKey& tag, QString& field) {
        OFString text;
        const QString value = dataset->findAndGetOFString(tag, text).good()
                                  ? QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.length()))
                                  : QString();
        if (value != field)
            field = value;
    };
    assign(DCM_SOPInstanceUID, sopInstanceUid);
    assign(DCM_AcquisitionTime, acquisitionTime);
}

bool CDicomObject::Unload()
{
    ReleaseFileFormats();
    return true;
}

bool CDicomObject::LoadFileFormat()
{
    // One load at a time: a second caller waits until the keys are read too.
    std::lock_guard loadLock(formatLoadMutex);
    if (GetLoadedFile())
        return true;
    auto file = std::make_unique<DcmFileFormat>();
    const QByteArray name = path.toUtf8();
    // Values above 4 KiB stay in the file until first used, so the file must
    // stay readable while the object is loaded.
    const OFCondition status =
        file->loadFile(OFFilename(name.constData()), EXS_Unknown, EGL_withoutGL, 4096, ERM_autoDetect);
    if (status.bad() || !file->getDataset())
        return false;
    {
        std::lock_guard lock(fileMutex);
        // Reading the same file again after Unload keeps the geometries: views
        // and workers may hold pointers to them, and they already follow the
        // image's turns and flips. A different file gets new ones.
        if (!imagePlane || geometryPath != path)
        {
            DcmDataset* dataset = file->getDataset();
            auto shared = std::make_unique<FrameGeometry>(dataset);
            FrameGeometryList frames = BuildFrameGeometries(dataset, *shared);
            imagePlane = std::move(shared);
            framePlanes = std::move(frames);
            geometryPath = path;
        }
        loadedFile = std::move(file);
    }
    ReadSortKeys();
    return true;
}

bool CDicomObject::LoadFromFile(bool progressive, bool showJob)
{
    std::lock_guard lock(loadMutex);
    if (IsLoaded())
        return true;
    return Load(path, progressive, showJob);
}

DcmFileFormat* CDicomObject::GetLoadedFile() const
{
    std::lock_guard lock(fileMutex);
    return loadedFile.get();
}

DcmDataset* CDicomObject::GetLoadedDataset() const
{
    DcmFileFormat* file = GetLoadedFile();
    return file ? file->getDataset() : nullptr;
}

DcmFileFormat* CDicomObject::GetFileFormat()
{
    std::lock_guard lock(fileMutex);
    if (!workingFile && loadedFile)
        workingFile = std::make_unique<DcmFileFormat>(*loadedFile);
    return workingFile.get();
}

void CDicomObject::ReleaseFileFormats()
{
    std::lock_guard lock(fileMutex);
    workingFile.reset();
    loadedFile.reset();
}

const FrameGeometry* CDicomObject::GetImagePlane(std::uint32_t frame) const
{
    if (frame < framePlanes.size() && framePlanes[frame])
        return framePlanes[frame].get();
    return imagePlane.get();
}

FrameGeometry* CDicomObject::GetImagePlane(std::uint32_t frame)
{
    return const_cast<FrameGeometry*>(std::as_const(*this).GetImagePlane(frame));
}

void CDicomObject::SetGeometries(std::unique_ptr<FrameGeometry> shared, FrameGeometryList frames)
{
    imagePlane = std::move(shared);
    framePlanes = std::move(frames);
}
