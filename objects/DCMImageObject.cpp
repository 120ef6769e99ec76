#include "objects/DCMImageObject.h"

#include "model/DicomLists.h"
#include "model/DicomSeries.h"
#include "model/FrameGroups.h"
#include "objects/DCMImageObjectDetail.h"
#include "objects/ImageEnvironment.h"
#include "objects/NativePixelCut.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmimage/diregist.h> // colour images
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

using dcmimageobject::kFlagsWhole;
using dcmimageobject::truncateToInt;

namespace {
constexpr unsigned long kFlagsProgressiveFirst =
    CIF_AcrNemaCompatibility | CIF_MayDetachPixelData | CIF_UsePartialAccessToPixelData;
// Compressed frames may decode to far more than they store (a blank frame
// compresses to almost nothing), but not without limit: above this size the
// decoded frames may be at most this many times the stored bytes, so a few
// bytes that announce gigapixel frames do not make DCMTK allocate for them.
constexpr std::uint64_t kAlwaysDecodableBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxCompressionRatio = 1024;

// The first value of a decimal text element, when it reads as a finite number.
bool readNumberText(DcmElement* element, double& value)
{
    OFString text;
    if (element == nullptr || element->getOFString(text, 0).bad() || text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value);
}

// The top-level elements the display scale and the sort keys come from,
// found in one walk over the dataset instead of one search per tag.
struct KeyElements {
    DcmElement* rescaleSlope = nullptr;
    DcmElement* rescaleIntercept = nullptr;
    DcmElement* windowCenter = nullptr;
    DcmElement* windowWidth = nullptr;
    DcmElement* repetitionTime = nullptr;
    DcmElement* echoTime = nullptr;
    DcmElement* numberOfFrames = nullptr;
    DcmElement* rows = nullptr;
    DcmElement* columns = nullptr;
    bool modalityLut = false;
    bool functionalGroups = false;
    bool anySequence = false; // nested searches can only find something below one

    explicit KeyElements(DcmItem& item)
    {
        for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
             object = item.nextInContainer(object)) {
            auto* element = static_cast<DcmElement*>(object);
            const DcmTagKey key = object->getTag();
            if (object->ident() == EVR_SQ)
                anySequence = true;
            if (key == DCM_RescaleSlope)
                rescaleSlope = element;
            else if (key == DCM_RescaleIntercept)
                rescaleIntercept = element;
            else if (key == DCM_WindowCenter)
                windowCenter = element;
            else if (key == DCM_WindowWidth)
                windowWidth = element;
            else if (key == DCM_RepetitionTime)
                repetitionTime = element;
            else if (key == DCM_EchoTime)
                echoTime = element;
            else if (key == DCM_NumberOfFrames)
                numberOfFrames = element;
            else if (key == DCM_Rows)
                rows = element;
            else if (key == DCM_Columns)
                columns = element;
            else if (key == DCM_ModalityLUTSequence)
                modalityLut = true;
            else if (key == DCM_SharedFunctionalGroupsSequence || key == DCM_PerFrameFunctionalGroupsSequence)
                functionalGroups = true;
        }
    }
};

struct DisplayScale {
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    bool rawDisplay = false;
};

DisplayScale readDisplayScale(const KeyElements& keys)
{
    DisplayScale result;
    double s = 0.0, i = 0.0;
    if (!readNumberText(keys.rescaleSlope, s) || !readNumberText(keys.rescaleIntercept, i))
        return result;
    result.rescaleSlope = s;
    result.rescaleIntercept = i;
    // A modality LUT takes precedence over rescaling; leave such images to DCMTK.
    if (keys.modalityLut)
        return result;
    if (s > 0.0 && s < 0.1)
        result.rawDisplay = true;
    return result;
}
} // namespace

CDCMImageObject::CDCMImageObject(const QString& path) : CDicomObject(CollectionTypeDicomImage)
{
    SetPath(path);
}

CDCMImageObject::~CDCMImageObject()
{
    ReleaseAnnotations();
    StopLoader();
    std::lock_guard lock(m_imageMutex);
    DestroyImages();
}

// --- loading ------------------------------------------------------------------

void CDCMImageObject::DestroyImages()
{
    {
        std::lock_guard chunks(chunkMutex);
        frameChunks.clear();
    }
    // After the chunks, which point into its file.
    m_frameLoad.reset();
    image.reset();
    m_filteredFile.reset();
}

bool CDCMImageObject::Open(bool progressive, bool showJob)
{
    std::lock_guard lock(openMutex);
    {
        std::lock_guard images(m_imageMutex);
        if (image)
            return IsLoaded();
    }
    return Load(path, progressive, showJob);
}

bool CDCMImageObject::IsLoaded() const
{
    std::lock_guard lock(m_imageMutex);
    return image && image->getStatus() == EIS_Normal;
}

bool CDCMImageObject::Load(QStringView filePath, bool progressive, bool showJob)
{
    LoadGate().Pass();
    const ImageEnvironment& env = GetImageEnvironment();
    QString jobId;
    if (showJob && env.startJob)
        jobId = env.startJob(QObject::tr("Loading image..."), 0);

    StopLoader();
    SetPath(filePath);
    bool loaded = false;
    try {
        loaded = LoadImages(progressive, jobId);
    } catch (const std::exception&) {
        // Allocation failure (bad_alloc, length_error) inside DCMTK or ours:
        // the file is refused like any unreadable one.
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
        loaded = false;
    }
    // A running loader finishes the job itself.
    if (!jobId.isEmpty() && env.finishJob && !(loaded && loader))
        env.finishJob(jobId);
    return loaded;
}

bool CDCMImageObject::LoadImages(bool progressive, const QString& jobId)
{
    {
        std::lock_guard lock(m_imageMutex);
        m_loadProblem.clear();
    }
    if (!LoadFileFormat())
        return false;
    DcmFileFormat* working = GetFileFormatForDecoding();
    if (working == nullptr)
        return false;
    DcmDataset* dataset = working->getDataset();

    // Sizes the attributes declare are believed only as far as the pixel data
    // backs them: an absurd Number of Frames would otherwise make DCMTK
    // allocate for frames that are not there.
    const PixelDataExtent extent = GetPixelDataExtent();
    if (!extent.present || extent.frames == 0 || extent.frameBytes == 0) {
        SetLoadProblem(QObject::tr("%1 holds no complete image.").arg(path));
        return false;
    }
    const std::uint64_t decodedBytes = extent.frames * extent.frameBytes;
    if (extent.encapsulated &&
        decodedBytes > std::max(kAlwaysDecodableBytes, kMaxCompressionRatio * extent.storedBytes)) {
        SetLoadProblem(QObject::tr("%1 announces far larger images than it holds.").arg(path));
        return false;
    }
    if ((extent.partialSample || extent.cutShort) &&
        !RebuildNativePixelData(*dataset, extent.storedBytes, extent.frames * extent.frameBytes)) {
        SetLoadProblem(QObject::tr("%1 holds no complete image.").arg(path));
        return false;
    }
    if (std::uint64_t(extent.declaredFrames) > extent.frames)
        dataset->putAndInsertString(DCM_NumberOfFrames, std::to_string(extent.frames).c_str());
    const std::uint64_t frames = extent.frames;

    // DCMTK's frame-wise RLE decoder reads what the fragment headers say:
    // such frames are checked first, and a layout it cannot read takes the
    // whole-image decoder instead.
    const bool rle = dataset->getOriginalXfer() == EXS_RLELossless;
    bool checkRle = false;
    if (progressive && frames > 1 && rle) {
        if (!RleFramesArePerFragment(*dataset))
            progressive = false;
        else if (ReadableRleFrames(*dataset, 0, 1) == 0) {
            SetLoadProblem(QObject::tr("The first frame of %1 cannot be read.").arg(path));
            return false;
        } else
            checkRle = true;
    }
    const bool partial = progressive && frames > 1;
    // The loader decodes from a copy of its own (values above 4 KiB stay in
    // the file and are not copied).
    std::unique_ptr<DcmFileFormat> loaderCopy = partial ? std::make_unique<DcmFileFormat>(*working) : nullptr;

    std::unique_lock lock(m_imageMutex);
    DestroyImages();
    const unsigned long extra = m_rawDisplay ? CIF_IgnoreModalityTransformation : 0;
    if (partial)
        image.reset(new DicomImage(working, EXS_Unknown, kFlagsProgressiveFirst | extra, 0, 1));
    else
        image.reset(new DicomImage(working, EXS_Unknown, kFlagsWhole | extra, 0, 0));
    if (image->getStatus() != EIS_Normal)
        return false;
    UpdateImageRect();
    ApplyWindowing();
    if (image->getNumberOfFrames() > 1 && partial)
        StartLoader(std::move(loaderCopy), checkRle, extent.frameBytes, jobId);
    return true;
}

void CDCMImageObject::SetLoadProblem(const QString& text)
{
    {
        std::lock_guard lock(m_imageMutex);
        m_loadProblem = text;
    }
    if (const ImageEnvironment& env = GetImageEnvironment(); env.reportLoadProblem)
        env.reportLoadProblem(text);
}

QString CDCMImageObject::GetLoadProblem() const
{
    std::lock_guard lock(m_imageMutex);
    return m_loadProblem;
}

bool CDCMImageObject::Unload()
{
    StopLoader();
    {
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
    }
    ReleaseFileFormats();
    // The next load reads the file's grid again.
    ResetGridScale();
    return true;
}

void CDCMImageObject::DropImageLoad()
{
    StopLoader();
    {
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
    }
    DropWorkingCopy();
}

std::pair<std::uint32_t, DicomImage*> CDCMImageObject::GetFrameImage(std::uint32_t frame) const
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return {0, nullptr};
    std::lock_guard chunks(chunkMutex);
    if (frameChunks.empty()) {
        // Frames of a progressive load that are not decoded yet answer nothing.
        if (frame < image->getFrameCount())
            return {frame, image.get()};
        return {0, nullptr};
    }
    if (frame == 0)
        return {0, image.get()};
    const std::uint32_t k = (frame - 1) / m_loadedChunkSize;
    const std::uint32_t r = (frame - 1) % m_loadedChunkSize;
    if (k < frameChunks.size() && frameChunks[k] && r < frameChunks[k]->getFrameCount())
        return {r, frameChunks[k].get()};
    return {0, nullptr};
}

std::uint32_t CDCMImageObject::GetFrameCount() const
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return static_cast<std::uint32_t>(fileFrameCount.load());
    unsigned long count = image->getFrameCount();
    std::lock_guard chunks(chunkMutex);
    for (const auto& chunk : frameChunks)
        count += chunk->getFrameCount();
    return static_cast<std::uint32_t>(count);
}

bool CDCMImageObject::IsMultiFrame() const
{
    return GetFrameCount() > 1 || fileFrameCount > 1;
}

double CDCMImageObject::GetFrameInterval() const
{
    // The dataset's lock first, as everywhere (a load holds it while it
    // takes the image lock).
    const auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return 0.0;
    double t = image->getFrameTime();
    DcmDataset* dataset = GetLoadedDataset();
    constexpr double tiny = std::numeric_limits<double>::epsilon();
    for (const DcmTagKey& rate : {DCM_RecommendedDisplayFrameRate, DCM_CineRate}) {
        Sint32 value = 0;
        if (std::fabs(t) <= tiny && dataset && dataset->findAndGetSint32(rate, value).good() && value != 0)
            t = 1000.0 / value;
    }
    if (std::fabs(t) <= tiny)
        t = CImageObject::GetFrameInterval();
    return t;
}

void CDCMImageObject::RunImageOperation(const std::function<void(DicomImage*)>& operation)
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return;
    operation(image.get());
    std::lock_guard chunks(chunkMutex);
    for (const auto& chunk : frameChunks)
        if (chunk)
            operation(chunk.get());
}

CDicomSeries* CDCMImageObject::ParentSeries() const
{
    CCollectionObject* p = parent;
    return p != nullptr && p->GetType() == CollectionTypeSeries ? static_cast<CDicomSeries*>(p) : nullptr;
}

void CDCMImageObject::UpdateImageRect()
{
    rect = BaseRect{0.0f, 0.0f, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
}

std::uint32_t CDCMImageObject::GetWidth() const
{
    std::lock_guard lock(m_imageMutex);
    return image ? static_cast<std::uint32_t>(image->getWidth()) : fileColumns;
}

std::uint32_t CDCMImageObject::GetHeight() const
{
    std::lock_guard lock(m_imageMutex);
    return image ? static_cast<std::uint32_t>(image->getHeight()) : fileRows;
}

bool CDCMImageObject::IsMonochrome() const
{
    std::lock_guard lock(m_imageMutex);
    return image && image->isMonochrome();
}

// --- attributes -------------------------------------------------------------------

void CDCMImageObject::ReadSortKeys()
{
    // Held for the whole walk, and before the image lock taken below.
    const auto datasetLock = LockLoadedDataset();
    CDicomObject::ReadSortKeys();
    DcmDataset* dataset = GetLoadedDataset();
    if (dataset == nullptr)
        return;
    const KeyElements keys(*dataset);
    const DisplayScale scale = readDisplayScale(keys);
    // Drawing reads the scale and the windows under the image lock.
    std::lock_guard lock(m_imageMutex);
    m_rescaleSlope = scale.rescaleSlope;
    m_rescaleIntercept = scale.rescaleIntercept;
    m_rawDisplay = scale.rawDisplay;
    Float64 value = 0.0;
    Float64 fileCenter = 0.0, fileWidth = 0.0;
    m_fileWindowExact.reset();
    const bool fileCenterRead = keys.windowCenter != nullptr && keys.windowCenter->getFloat64(fileCenter, 0).good();
    if (fileCenterRead)
        window.center = defaultWindow.center = truncateToInt(fileCenter);
    const bool fileWidthRead = keys.windowWidth != nullptr && keys.windowWidth->getFloat64(fileWidth, 0).good();
    if (fileWidthRead)
        window.width = defaultWindow.width = truncateToInt(fileWidth);
    // Only what the file says: a window computed for an earlier load of a
    // file without one is no file window.
    if (fileCenterRead && fileWidthRead)
        m_fileWindowExact.emplace(fileCenter, fileWidth);
    if (keys.repetitionTime != nullptr && keys.repetitionTime->getFloat64(value, 0).good())
        repetitionTime = value;
    if (keys.echoTime != nullptr && keys.echoTime->getFloat64(value, 0).good())
        echoTime = value;

    calibrationSource = 0;
    ultrasoundRegions.clear();
    DcmSequenceOfItems* regions = nullptr;
    if (keys.anySequence && dataset->findAndGetSequence(DCM_SequenceOfUltrasoundRegions, regions, OFTrue).good() &&
        regions != nullptr) {
        for (DcmItem* item : ItemsOf(*regions)) {
            UltrasoundRegion r;
            Uint16 u16 = 0;
            Uint32 u32 = 0;
            Float64 d = 0.0;
            if (item->findAndGetUint16(DCM_RegionSpatialFormat, u16).good())
                r.spatialFormat = u16;
            if (item->findAndGetUint16(DCM_RegionDataType, u16).good())
                r.dataType = u16;
            if (item->findAndGetUint32(DCM_RegionLocationMinX0, u32).good())
                r.minX0 = u32;
            if (item->findAndGetUint32(DCM_RegionLocationMinY0, u32).good())
                r.minY0 = u32;
            if (item->findAndGetUint32(DCM_RegionLocationMaxX1, u32).good())
                r.maxX1 = u32;
            if (item->findAndGetUint32(DCM_RegionLocationMaxY1, u32).good())
                r.maxY1 = u32;
            if (item->findAndGetUint16(DCM_PhysicalUnitsXDirection, u16).good())
                r.unitsX = u16;
            if (item->findAndGetUint16(DCM_PhysicalUnitsYDirection, u16).good())
                r.unitsY = u16;
            if (item->findAndGetFloat64(DCM_PhysicalDeltaX, d).good())
                r.deltaX = d;
            if (item->findAndGetFloat64(DCM_PhysicalDeltaY, d).good())
                r.deltaY = d;
            ultrasoundRegions.push_back(r);
        }
    }
    if (!ultrasoundRegions.empty())
        calibrationSource = 5;
    else if (const FrameGeometry* plane = GetImagePlane(0))
        calibrationSource = plane->pixelSpacingSource;

    OFString modality;
    m_petModality = dataset->findAndGetOFString(DCM_Modality, modality).good() && modality == "PT";

    // Never more frames than the pixel data holds.
    Sint32 frames = 1;
    fileFrameCount =
        keys.numberOfFrames != nullptr && keys.numberOfFrames->getSint32(frames, 0).good() && frames >= 1 ? frames : 1;
    if (m_pixelExtent.present && m_pixelExtent.frames > 0)
        fileFrameCount = static_cast<std::int32_t>(std::min<std::int64_t>(fileFrameCount.load(), m_pixelExtent.frames));
    Uint16 u = 0;
    fileRows = keys.rows != nullptr && keys.rows->getUint16(u, 0).good() ? u : 0;
    fileColumns = keys.columns != nullptr && keys.columns->getUint16(u, 0).good() ? u : 0;

    frameWindows.clear();
    m_frameWindowsExact.clear();
    if (keys.functionalGroups) {
        std::vector<FrameGroupValues> groups;
        const auto ownWindow = [](const FrameGroupValues& values) { return values.hasVoiLut; };
        if (ReadFrameGroups(*dataset, groups) && std::any_of(groups.begin(), groups.end(), ownWindow)) {
            // One window a frame, found by the frame's index. A frame's own
            // window needs a width (a centre alone says nothing of the
            // contrast); a frame without one takes the image's window, and
            // where the image has none either, its record stays empty until
            // the pixels are decoded and the window every image without one
            // gets is computed (FillComputedFrameWindows).
            const bool imageWindow = m_fileWindowExact && m_fileWindowExact->second > 0.0;
            for (const FrameGroupValues& values : groups) {
                WindowLevel record;
                std::pair<double, double> exact{0.0, 0.0};
                if (values.hasWindowWidth && values.windowWidth > 0.0) {
                    exact.first = imageWindow ? m_fileWindowExact->first : 0.0;
                    if (values.hasWindowCenter)
                        exact.first = values.windowCenter;
                    exact.second = values.windowWidth;
                    record = WindowLevel{truncateToInt(exact.first), truncateToInt(exact.second)};
                } else if (imageWindow) {
                    exact = *m_fileWindowExact;
                    record = defaultWindow;
                }
                frameWindows.push_back(record);
                m_frameWindowsExact.push_back(exact);
            }
        }
    }
}
