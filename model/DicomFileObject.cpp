#include "model/DicomFileObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>

CDicomFileObject::CDicomFileObject(CollectionObjectType kind, QStringView filePath) : CDicomObject(kind)
{
    SetPath(filePath);
}

CDicomFileObject::~CDicomFileObject() = default;

bool CDicomFileObject::Open(bool progressive, bool showJob)
{
    return LoadFromFile(progressive, showJob);
}

bool CDicomFileObject::Load(QStringView filePath, bool, bool)
{
    SetPath(filePath);
    return LoadFileFormat();
}

bool CDicomFileObject::IsLoaded() const
{
    return GetLoadedFile() != nullptr;
}

void CDicomFileObject::ReadSortKeys()
{
    CDicomObject::ReadSortKeys();
    const auto datasetLock = LockLoadedDataset();
    DcmDataset* dataset = GetLoadedDataset();
    if (!dataset)
        return;
    // Never more frames than the pixel data holds, as an image load counts them.
    Sint32 frames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    const PixelDataExtent& extent = GetPixelDataExtent();
    if (extent.present && extent.frames > 0)
        frames = static_cast<Sint32>(std::min<std::int64_t>(frames, extent.frames));
    m_frames = frames;
}

std::uint32_t CDicomFileObject::GetFrameCount() const
{
    return type == CollectionTypeDicomImage ? static_cast<std::uint32_t>(m_frames.load()) : 1;
}
