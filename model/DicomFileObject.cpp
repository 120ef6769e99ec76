#include "model/DicomFileObject.h"

#include <algorithm>
#include <climits>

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
    // Number of Frames, never more than the pixel data holds, as an image
    // load counts them (the extent is measured before the keys are read).
    const PixelDataExtent& extent = GetPixelDataExtent();
    const std::int64_t held = extent.present && extent.frames > 0
                                  ? std::min<std::int64_t>(extent.declaredFrames, std::int64_t(extent.frames))
                                  : extent.declaredFrames;
    m_frames = std::int32_t(std::clamp<std::int64_t>(held, 1, INT32_MAX));
}

std::uint32_t CDicomFileObject::GetFrameCount() const
{
    return type == CollectionTypeDicomImage ? static_cast<std::uint32_t>(m_frames.load()) : 1;
}
