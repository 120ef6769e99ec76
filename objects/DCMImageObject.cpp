#include "objects/DCMImageObject.h"

#include "foundation/Processors.h"
#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "objects/NativePixelCut.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmfg/fgframevoilut.h>
#include <dcmtk/dcmfg/fginterface.h>
#include <dcmtk/dcmimage/diregist.h> // colour images
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QObject>

#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr unsigned long kFlagsProgressiveFirst =
    CIF_AcrNemaCompatibility | CIF_MayDetachPixelData | CIF_UsePartialAccessToPixelData;
constexpr unsigned long kFlagsWhole = CIF_AcrNemaCompatibility | CIF_MayDetachPixelData;
constexpr unsigned long kFlagsChunk = CIF_AcrNemaCompatibility | CIF_UsePartialAccessToPixelData;
// Compressed frames may decode to far more than they store (a blank frame
// compresses to almost nothing), but not without limit: above this size the
// decoded frames may be at most this many times the stored bytes, so a few
// bytes that announce gigapixel frames do not make DCMTK allocate for them.
constexpr std::uint64_t kAlwaysDecodableBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxCompressionRatio = 1024;

std::int32_t truncateToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::trunc(value);
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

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
    double displayScale = 1.0;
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
    if (s > 0.0 && s < 0.1) {
        result.displayScale = 1.0 / s;
        result.rawDisplay = true;
    }
    return result;
}

// Value i of an intermediate (modality-transformed) pixel array.
// Calls `visit` with the intermediate data of one plane as a typed pointer;
// false (nothing called) without data or for another representation.
template <typename Visit> bool WithInterData(const DiPixel* pixel, int plane, Visit&& visit)
{
    const void* data = nullptr;
    if (pixel->getPlanes() == 3) {
        const auto* planes = static_cast<const void* const*>(const_cast<DiPixel*>(pixel)->getDataArrayPtr());
        data = planes ? planes[plane] : nullptr;
    } else
        data = pixel->getData();
    if (data == nullptr)
        return false;
    switch (pixel->getRepresentation()) {
    case EPR_Uint8:
        visit(static_cast<const Uint8*>(data));
        return true;
    case EPR_Sint8:
        visit(static_cast<const Sint8*>(data));
        return true;
    case EPR_Uint16:
        visit(static_cast<const Uint16*>(data));
        return true;
    case EPR_Sint16:
        visit(static_cast<const Sint16*>(data));
        return true;
    case EPR_Uint32:
        visit(static_cast<const Uint32*>(data));
        return true;
    case EPR_Sint32:
        visit(static_cast<const Sint32*>(data));
        return true;
    }
    return false;
}

bool interValue(const DiPixel* pixel, int plane, std::uint64_t index, std::int32_t& value)
{
    if (index >= pixel->getCount())
        return false;
    return WithInterData(pixel, plane, [&](const auto* data) { value = static_cast<std::int32_t>(data[index]); });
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

void CDCMImageObject::StopLoader()
{
    std::unique_ptr<std::jthread> running;
    {
        std::lock_guard lock(m_imageMutex);
        running = std::move(loader);
    }
    if (running) {
        running->request_stop();
        if (running->joinable())
            running->join();
    }
}

void CDCMImageObject::WaitForLoader()
{
    std::unique_ptr<std::jthread> running;
    {
        std::lock_guard lock(m_imageMutex);
        running = std::move(loader);
    }
    if (running && running->joinable())
        running->join();
}

void CDCMImageObject::DestroyImages()
{
    {
        std::lock_guard chunks(chunkMutex);
        frameChunks.clear();
    }
    m_loaderFile.reset();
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
    DcmFileFormat* working = GetFileFormat();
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
    if (image->getNumberOfFrames() > 1 && partial) {
        m_loaderFile = std::move(loaderCopy);
        m_loaderChecksRle = checkRle;
        loader = std::make_unique<std::jthread>([this, jobId](std::stop_token stop) {
            LowerThisThreadPriority(PriorityStepWorker);
            LoaderThread(stop, jobId);
        });
    }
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

void CDCMImageObject::LoaderThread(std::stop_token stop, QString jobId)
{
    try {
        LoadChunks(stop, jobId);
    } catch (const std::exception&) {
        // Out of memory for a chunk: the frames loaded so far stay usable.
        SetLoadProblem(QObject::tr("Not all frames of %1 could be loaded.").arg(path));
    }
    const ImageEnvironment& env = GetImageEnvironment();
    if (!jobId.isEmpty() && env.finishJob)
        env.finishJob(jobId);
}

void CDCMImageObject::LoadChunks(const std::stop_token& stop, const QString& jobId)
{
    const ImageEnvironment& env = GetImageEnvironment();
    DcmFileFormat* file = nullptr;
    unsigned long total = 0;
    {
        std::lock_guard lock(m_imageMutex);
        file = m_loaderFile.get();
        total = image ? image->getNumberOfFrames() : 0;
    }
    if (file == nullptr)
        return;
    const unsigned long extra = m_rawDisplay ? CIF_IgnoreModalityTransformation : 0;
    unsigned long remaining = total > 0 ? total - 1 : 0;
    unsigned long next = 1;
    const std::int32_t framesPerChunk = chunkSize;
    {
        std::lock_guard chunks(chunkMutex);
        m_loadedChunkSize = static_cast<std::uint32_t>(framesPerChunk);
    }
    auto announce = [&] {
        if (env.announceFrames)
            if (CDicomSeries* series = ParentSeries())
                env.announceFrames(series);
    };
    auto decode = [&](unsigned long first, unsigned long count) {
        auto chunk = std::make_unique<DicomImage>(file, EXS_Unknown, kFlagsChunk | extra, first, count);
        if (chunk->getStatus() != EIS_Normal || chunk->getFrameCount() != count)
            chunk.reset();
        return chunk;
    };
    bool complete = true;
    while (remaining > 0 && !stop.stop_requested()) {
        const unsigned long count = std::min<unsigned long>(static_cast<unsigned long>(framesPerChunk), remaining);
        unsigned long usable = m_loaderChecksRle ? ReadableRleFrames(*file->getDataset(), next, count) : count;
        // Decoding is the slow part and runs without any lock.
        std::unique_ptr<DicomImage> chunk = usable > 0 ? decode(next, usable) : nullptr;
        if (!chunk && usable > 0) {
            // Some frame of the chunk cannot be decoded: keep those before it.
            unsigned long good = 0;
            while (good < usable && !stop.stop_requested() && decode(next + good, 1))
                ++good;
            usable = good;
            chunk = usable > 0 ? decode(next, usable) : nullptr;
            if (!chunk)
                usable = 0;
        }
        if (chunk) {
            std::lock_guard lock(m_imageMutex);
            // New frames look like the ones already shown: same window and polarity.
            ApplyWindowToImage(chunk.get());
            if (image)
                chunk->setPolarity(image->getPolarity());
            std::lock_guard chunks(chunkMutex);
            frameChunks.push_back(std::move(chunk));
        }
        next += usable;
        remaining -= usable;
        announce();
        if (!jobId.isEmpty() && env.updateJob)
            env.updateJob(jobId, static_cast<std::int64_t>(next + remaining), static_cast<std::int64_t>(next));
        if (usable < count && !stop.stop_requested()) {
            complete = false;
            break;
        }
    }
    if (stop.stop_requested())
        return;
    announce();
    {
        std::lock_guard lock(m_imageMutex);
        ApplyWindowing();
    }
    if (!complete)
        SetLoadProblem(QObject::tr("Only %1 of %2 frames of %3 could be read.").arg(next).arg(total).arg(path));
}

bool CDCMImageObject::Unload()
{
    StopLoader();
    {
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
    }
    ReleaseFileFormats();
    return true;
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
        return static_cast<std::uint32_t>(fileFrameCount);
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
    m_displayScale = scale.displayScale;
    m_rescaleSlope = scale.rescaleSlope;
    m_rescaleIntercept = scale.rescaleIntercept;
    m_rawDisplay = scale.rawDisplay;
    Float64 value = 0.0;
    if (keys.windowCenter != nullptr && keys.windowCenter->getFloat64(value, 0).good())
        window.center = defaultWindow.center = truncateToInt(value * m_displayScale);
    if (keys.windowWidth != nullptr && keys.windowWidth->getFloat64(value, 0).good())
        window.width = defaultWindow.width = truncateToInt(value * m_displayScale);
    if (keys.repetitionTime != nullptr && keys.repetitionTime->getFloat64(value, 0).good())
        repetitionTime = value;
    if (keys.echoTime != nullptr && keys.echoTime->getFloat64(value, 0).good())
        echoTime = value;

    calibrationSource = 0;
    ultrasoundRegions.clear();
    DcmSequenceOfItems* regions = nullptr;
    if (keys.anySequence && dataset->findAndGetSequence(DCM_SequenceOfUltrasoundRegions, regions, OFTrue).good() &&
        regions != nullptr) {
        for (unsigned long n = 0; n < regions->card(); ++n) {
            DcmItem* item = regions->getItem(n);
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
        fileFrameCount = static_cast<std::int32_t>(std::min<std::int64_t>(fileFrameCount, m_pixelExtent.frames));
    Uint16 u = 0;
    fileRows = keys.rows != nullptr && keys.rows->getUint16(u, 0).good() ? u : 0;
    fileColumns = keys.columns != nullptr && keys.columns->getUint16(u, 0).good() ? u : 0;

    frameWindows.clear();
    if (keys.functionalGroups) {
        FGInterface groups;
        if (groups.read(*dataset).good()) {
            const std::size_t count = groups.getNumberOfFrames();
            for (std::size_t f = 0; f < count; ++f) {
                auto* voi =
                    dynamic_cast<FGFrameVOILUT*>(groups.get(static_cast<Uint32>(f), DcmFGTypes::EFG_FRAMEVOILUTMETA));
                if (voi == nullptr)
                    continue;
                WindowLevel record = defaultWindow;
                Float64 c = record.center.value_or(0) / m_displayScale, w = record.width.value_or(0) / m_displayScale;
                voi->getWindowCenter(c, 0);
                voi->getWindowWidth(w, 0);
                record.center = truncateToInt(c * m_displayScale);
                record.width = truncateToInt(w * m_displayScale);
                frameWindows.push_back(record);
            }
        }
    }
}

// --- windowing --------------------------------------------------------------------

void CDCMImageObject::ApplyWindowToImage(DicomImage* img) const
{
    if (img == nullptr || !img->isMonochrome())
        return;
    if (windowMode == WindowModeFullDynamic) {
        img->setMinMaxWindow(0);
        return;
    }
    if (!window.center && !window.width)
        return;
    // Display units → DCMTK's units (stored values when the modality transform is skipped).
    const double c = window.center.value_or(0);
    const double w = window.width.value_or(0);
    if (m_rawDisplay)
        img->setWindow(c - m_rescaleIntercept / m_rescaleSlope, w);
    else
        img->setWindow(c, w);
}

void CDCMImageObject::ApplyCurrentWindowToAll()
{
    const WindowLevel current = window;
    RunImageOperation([&](DicomImage* img) {
        if (!img->isMonochrome())
            return;
        const double c = current.center.value_or(0);
        const double w = current.width.value_or(0);
        img->setWindow(m_rawDisplay ? c - m_rescaleIntercept / m_rescaleSlope : c, w);
    });
}

std::int32_t CDCMImageObject::ToTrueUnits(double stored) const
{
    return truncateToInt(m_rawDisplay ? stored * m_rescaleSlope + m_rescaleIntercept : stored);
}

void CDCMImageObject::ApplyWindowing()
{
    std::lock_guard lock(m_imageMutex);
    bool chosen = false;
    switch (EnvironmentDefaultWindowMode()) {
    case 0:
        if (defaultWindow.center && defaultWindow.width) {
            SetWindow(*defaultWindow.center, *defaultWindow.width, false);
            windowMode = WindowModeFile;
            chosen = true;
        }
        if (!frameWindows.empty()) {
            SetWindow(frameWindows.front().center.value_or(0), frameWindows.front().width.value_or(0), false);
            windowMode = WindowModeFile;
            chosen = true;
        }
        break;
    case 1:
        SetFullDynamicWindowLevel(false);
        chosen = true;
        break;
    case 2: {
        const auto [c, w] = EnvironmentCustomWindow();
        SetWindow(c, w, false);
        windowMode = WindowModeExplicit;
        chosen = true;
        break;
    }
    default:
        break;
    }

    // The loader thread comes here too: it reads no dataset.
    if (image && image->isMonochrome() && m_petModality)
        Invert(true, false);

    if (!chosen) {
        CDicomSeries* series = ParentSeries();
        const std::int32_t seriesMode = series ? series->windowMode : 3;
        if (seriesMode == 2) {
            window.center = series->windowCenter;
            window.width = series->windowWidth;
            ApplyCurrentWindowToAll();
        } else if (seriesMode == 0)
            ResetWindow(false);
        else
            SetFullDynamicWindowLevel(false);
    }
    ApplySeriesWindowing();
}

void CDCMImageObject::ApplySeriesWindowing()
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return;
    std::lock_guard lock(m_imageMutex);
    switch (series->windowMode) {
    case 2:
        SetWindow(series->windowCenter, series->windowWidth, false);
        break;
    case 1:
        SetFullDynamicWindowLevel(false);
        break;
    case 0:
        ResetWindow(false);
        break;
    default:
        break;
    }
    if (series->inversion != 2)
        Invert(series->inversion == 1, false);
}

void CDCMImageObject::SetWindow(std::int32_t center, std::int32_t width, bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    CImageObject::SetWindow(center, width, toSeries);
    if (image && image->getStatus() == EIS_Normal)
        ApplyCurrentWindowToAll();
    if (toSeries)
        if (CDicomSeries* series = ParentSeries()) {
            series->windowMode = 2;
            series->windowCenter = center;
            series->windowWidth = width;
        }
}

void CDCMImageObject::GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width)
{
    std::lock_guard lock(m_imageMutex);
    center = 0;
    width = 0;
    if (!image || image->getStatus() != EIS_Normal)
        return;
    if (frame >= frameWindows.size() || windowMode != WindowModeFile) {
        double c = 0.0, w = 0.0;
        if (image->isMonochrome() && image->getWindow(c, w)) {
            if (m_rawDisplay)
                c += m_rescaleIntercept / m_rescaleSlope;
            window.center = truncateToInt(c);
            window.width = truncateToInt(w);
        }
    } else
        window = frameWindows[frame];
    center = window.center.value_or(0);
    width = window.width.value_or(0);
}

void CDCMImageObject::ResetWindow(bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    CImageObject::ResetWindow(toSeries);
    if (image && toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->windowMode = 0;
}

void CDCMImageObject::SetFullDynamicWindowLevel(bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return;
    if (image->isMonochrome()) {
        RunImageOperation([](DicomImage* img) { img->setMinMaxWindow(0); });
        double c = 0.0, w = 0.0;
        if (image->getWindow(c, w)) {
            if (m_rawDisplay)
                c += m_rescaleIntercept / m_rescaleSlope;
            window.center = truncateToInt(c);
            window.width = truncateToInt(w);
        }
    } else {
        window.center = 128;
        window.width = 256;
    }
    if (toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->windowMode = 1;
    windowMode = WindowModeFullDynamic;
}

bool CDCMImageObject::Invert(bool invert, bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return false;
    RunImageOperation([invert](DicomImage* img) { img->setPolarity(invert ? EPP_Reverse : EPP_Normal); });
    if (toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->inversion = invert ? 1 : 0;
    return true;
}

bool CDCMImageObject::IsInverted() const
{
    std::lock_guard lock(m_imageMutex);
    return image && image->getPolarity() == EPP_Reverse;
}

// --- calibration ------------------------------------------------------------------

void CDCMImageObject::SetCalibration(float spacingX, float spacingY)
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return;
    series->calibrationX = spacingX;
    series->calibrationY = spacingY;
    series->calibrated = true;
    series->RecalculateAnnotations();
    if (GetImageEnvironment().storeCalibration)
        GetImageEnvironment().storeCalibration(spacingX, spacingY);
}

void CDCMImageObject::ClearCalibration()
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr || !series->calibrated)
        return;
    series->calibrated = false;
    series->calibrationX = 1.0f;
    series->calibrationY = 1.0f;
    series->RecalculateAnnotations();
}

std::pair<float, float> CDCMImageObject::GetPixelSpacing(const IImageAnnotation* annotation) const
{
    if (CDicomSeries* series = ParentSeries(); series && series->calibrated)
        return {series->calibrationX, series->calibrationY};
    if (GetCalibrationSource() == 5 && annotation != nullptr) {
        const UltrasoundRegion r = GetUltrasoundRegion(annotation);
        if (r.spatialFormat != 0 && r.dataType != 0 && r.unitsX != 0 && r.unitsY != 0) {
            float x = static_cast<float>(r.deltaX), y = static_cast<float>(r.deltaY);
            if (r.unitsX == 3 && r.unitsY == 3) {
                x *= 10.0f;
                y *= 10.0f;
            }
            return {x, y};
        }
    }
    if (const FrameGeometry* plane = GetImagePlane(0))
        return {static_cast<float>(plane->columnSpacing), static_cast<float>(plane->rowSpacing)};
    return {1.0f, 1.0f};
}

std::int32_t CDCMImageObject::GetCalibrationSource() const
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return 0;
    if (series->calibrated)
        return 1;
    return calibrationSource;
}

// --- pixel values -------------------------------------------------------------------

bool CDCMImageObject::GetPixelValue(std::uint32_t frame, std::int32_t x, std::int32_t y, std::int32_t& samples,
                                    std::int32_t& value1, std::int32_t& value2, std::int32_t& value3)
{
    std::lock_guard lock(m_imageMutex);
    const auto [f, img] = GetFrameImage(frame);
    if (img == nullptr)
        return false;
    const std::int64_t w = img->getWidth(), h = img->getHeight();
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const DiPixel* pixel = img->getInterData();
    if (pixel == nullptr || (pixel->getPlanes() != 1 && pixel->getPlanes() != 3))
        return false;
    const std::uint64_t index = std::uint64_t(y) * w + x + std::uint64_t(f) * w * h;
    samples = pixel->getPlanes();
    std::int32_t v[3] = {0, 0, 0};
    for (int p = 0; p < samples; ++p)
        if (!interValue(pixel, p, index, v[p]))
            return false;
    if (samples == 1)
        v[0] = v[1] = v[2] = ToTrueUnits(v[0]);
    value1 = v[0];
    value2 = v[1];
    value3 = v[2];
    return true;
}

bool CDCMImageObject::GetPixelValues(std::uint32_t frame, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                                     std::int32_t& height, std::vector<std::int32_t>& values)
{
    std::lock_guard lock(m_imageMutex);
    const auto [f, img] = GetFrameImage(frame);
    if (img == nullptr || width <= 0 || height <= 0)
        return false;
    const std::int64_t w = img->getWidth(), h = img->getHeight();
    const std::int64_t left = std::max<std::int64_t>(0, std::min<std::int64_t>(x, std::int64_t(x) + width));
    const std::int64_t top = std::max<std::int64_t>(0, std::min<std::int64_t>(y, std::int64_t(y) + height));
    const std::int64_t right = std::min<std::int64_t>(w, std::max<std::int64_t>(x, std::int64_t(x) + width));
    const std::int64_t bottom = std::min<std::int64_t>(h, std::max<std::int64_t>(y, std::int64_t(y) + height));
    if (right <= left || bottom <= top)
        return false;
    x = static_cast<std::int32_t>(left);
    y = static_cast<std::int32_t>(top);
    width = static_cast<std::int32_t>(right - left);
    height = static_cast<std::int32_t>(bottom - top);
    const DiPixel* pixel = img->getInterData();
    if (pixel == nullptr || pixel->getPlanes() != 1 || pixel->getData() == nullptr)
        return false;
    const std::uint64_t base = std::uint64_t(f) * w * h;
    if (base + std::uint64_t(bottom - 1) * w + right > pixel->getCount()) {
        values.clear();
        return false;
    }
    values.resize(std::size_t(width) * height);
    // One typed loop per representation: reformatting reads millions of
    // values through here.
    const auto copy = [&](const auto* data) {
        if (width == 1 && !m_rawDisplay) { // a column: one strided walk
            const auto* in = data + base + std::uint64_t(y) * w + x;
            for (std::int32_t row = 0; row < height; ++row)
                values[std::size_t(row)] = static_cast<std::int32_t>(in[std::uint64_t(row) * w]);
            return;
        }
        for (std::int32_t row = 0; row < height; ++row) {
            const auto* in = data + base + std::uint64_t(y + row) * w + x;
            std::int32_t* out = values.data() + std::size_t(row) * width;
            if (m_rawDisplay)
                for (std::int32_t col = 0; col < width; ++col)
                    out[col] = ToTrueUnits(static_cast<double>(in[col]));
            else
                for (std::int32_t col = 0; col < width; ++col)
                    out[col] = static_cast<std::int32_t>(in[col]);
        }
    };
    if (WithInterData(pixel, 0, copy))
        return true;
    values.clear();
    return false;
}

bool CDCMImageObject::GetRowValues(std::uint32_t frame, std::int32_t row, std::vector<std::int32_t>& values)
{
    std::int32_t x = 0, y = row, w = static_cast<std::int32_t>(GetWidth()), h = 1;
    if (row < 0 || row >= static_cast<std::int32_t>(GetHeight()))
        return false;
    return GetPixelValues(frame, x, y, w, h, values);
}

bool CDCMImageObject::GetColumnValues(std::uint32_t frame, std::int32_t column, std::vector<std::int32_t>& values)
{
    std::int32_t x = column, y = 0, w = 1, h = static_cast<std::int32_t>(GetHeight());
    if (column < 0 || column >= static_cast<std::int32_t>(GetWidth()))
        return false;
    return GetPixelValues(frame, x, y, w, h, values);
}

void CDCMImageObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    if (!IsLoaded())
        return;
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
    DrawAnnotationLayer(graphics, options);
}

void CDCMImageObject::DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawMainLayer, graphics, options, *this);
}

void CDCMImageObject::DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawOverlayLayer, graphics, options, *this);
}

void CDCMImageObject::DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawAnnotationLayer, graphics, options, *this);
}

// --- rendering ----------------------------------------------------------------------

namespace {
// Spreads n grey bytes into n BGR triples. The SSSE3 version turns 16 grey
// bytes into 48 output bytes with three shuffles.
__attribute__((target("ssse3"))) void SpreadGreySsse3(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n)
{
    const __m128i s0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i s1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i s2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    std::uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(g, s0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16), _mm_shuffle_epi8(g, s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 32), _mm_shuffle_epi8(g, s2));
    }
    for (; x < n; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
}

void SpreadGreyPlain(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n)
{
    for (std::uint32_t x = 0; x < n; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
}

// Expands 8-bit grey rows into 24-bit BGR rows, bottom row first, padded to 4 bytes.
void ExpandGreyToBitmap(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height, std::uint8_t* bitmap,
                        std::uint64_t rowBytes)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = grey + std::uint64_t(height - 1 - y) * width;
        std::uint8_t* out = bitmap + std::uint64_t(y) * rowBytes;
        if (ssse3)
            SpreadGreySsse3(in, out, width);
        else
            SpreadGreyPlain(in, out, width);
        for (std::uint64_t pad = std::uint64_t(width) * 3; pad < rowBytes; ++pad)
            out[pad] = 0;
    }
}

// Window and polarity of a decoded image, put back after a drawing pass
// borrowed the image with its own values.
struct SavedDisplayState {
    DicomImage* image;
    bool hadWindow;
    double center = 0.0, width = 0.0;
    EP_Polarity polarity;
    explicit SavedDisplayState(DicomImage* img) : image(img), polarity(img->getPolarity())
    {
        hadWindow = img->getWindow(center, width) != 0;
    }
    ~SavedDisplayState()
    {
        if (hadWindow)
            image->setWindow(center, width);
        else
            image->setNoVoiTransformation();
        image->setPolarity(polarity);
    }
};
} // namespace

FrameBitmap CDCMImageObject::RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render) const
{
    FrameBitmap result;
    RenderFrameBitmap(frame, render, result);
    return result;
}

bool CDCMImageObject::RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render,
                                        FrameBitmap& result) const
{
    result.size = 0;
    result.width = result.height = 0;
    result.grey = false;
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return false;
    // Plain names rather than a structured binding: the lambda below uses
    // them, which clang 14 (the fuzzing build) does not allow of a binding.
    const std::pair<std::uint32_t, DicomImage*> located = GetFrameImage(frame);
    const std::uint32_t f = located.first;
    DicomImage* const img = located.second;
    if (img == nullptr || img->getStatus() != EIS_Normal)
        return false;
    const bool monochrome = img->isMonochrome();
    const std::uint32_t width = static_cast<std::uint32_t>(img->getWidth());
    const std::uint32_t height = static_cast<std::uint32_t>(img->getHeight());
    const std::uint64_t rowBytes = ((std::uint64_t(width) * 3 + 3) / 4) * 4;
    const std::uint64_t size = rowBytes * height;
    if (size == 0 || size > 0xFFFFFFFFull)
        return false;

    if (monochrome) {
        // The full-dynamic window belongs to this frame alone: only a copy of the
        // frame computes it. Other overrides borrow the decoded image under the
        // image lock and give it its window and polarity back afterwards.
        std::unique_ptr<DicomImage> copy;
        DicomImage* source = img;
        unsigned long sourceFrame = f;
        if (render.fullDynamic.value_or(false)) {
            copy.reset(img->createDicomImage(f, 1));
            if (!copy)
                return false;
            source = copy.get();
            sourceFrame = 0;
        }
        std::optional<SavedDisplayState> saved;
        const double offset = m_rawDisplay ? m_rescaleIntercept / m_rescaleSlope : 0.0;
        auto borrow = [&] {
            if (!copy && !saved)
                saved.emplace(img);
        };
        if (render.invert.has_value()) {
            borrow();
            source->setPolarity(*render.invert ? EPP_Reverse : EPP_Normal);
        }
        if (render.fullDynamic.value_or(false))
            source->setMinMaxWindow(0);
        else if (render.imageWindow.value_or(false) && defaultWindow.center && defaultWindow.width) {
            borrow();
            source->setWindow(*defaultWindow.center - offset, *defaultWindow.width);
        } else if (render.windowCenter && render.windowWidth) {
            borrow();
            source->setWindow(*render.windowCenter - offset, std::max(*render.windowWidth, 1));
        } else if (windowMode == WindowModeFile && frame < frameWindows.size()) {
            borrow();
            source->setWindow(frameWindows[frame].center.value_or(0) - offset, frameWindows[frame].width.value_or(0));
        }
        // DCMTK renders the 8-bit frame straight into the result as grey rows,
        // or into a reused buffer whose bytes are then spread into the
        // bitmap's rows.
        const std::uint64_t greyBytes = std::uint64_t(width) * height;
        thread_local std::vector<std::uint8_t> grey;
        std::uint8_t* rendered = nullptr;
        if (render.greyRows) {
            if (!result.Reserve(greyBytes))
                return false;
            rendered = result.bits.get();
        } else {
            grey.resize(greyBytes);
            rendered = grey.data();
        }
        if (!source->getOutputData(rendered, static_cast<unsigned long>(greyBytes), 8, sourceFrame, 0))
            return false;
        if (!render.greyRows) {
            if (!result.Reserve(size))
                return false;
            ExpandGreyToBitmap(grey.data(), width, height, result.bits.get(), rowBytes);
        }
        result.size = static_cast<std::uint32_t>(render.greyRows ? greyBytes : size);
        result.width = width;
        result.height = height;
        result.grey = render.greyRows;
        return true;
    }

    std::unique_ptr<DicomImage> copy;
    if (render.invert.has_value()) {
        copy.reset(img->createDicomImage(f, 1));
        if (copy)
            copy->setPolarity(*render.invert ? EPP_Reverse : EPP_Normal);
    }
    DicomImage* source = copy ? copy.get() : img;
    if (!result.Reserve(size))
        return false;
    std::memset(result.bits.get(), 0, size); // row padding stays zero
    void* data = result.bits.get();
    const unsigned long written =
        source->createWindowsDIB(data, static_cast<unsigned long>(size), copy ? 0 : f, 24, 1, 1);
    if (written == 0)
        return false;
    result.size = static_cast<std::uint32_t>(written);
    result.width = width;
    result.height = height;

    // Colour: inversion and the 8-bit window are applied to the bitmap bytes.
    std::uint8_t* bytes = result.bits.get();
    if (img->getPolarity() == EPP_Reverse)
        for (std::uint32_t i = 0; i < result.size; ++i)
            bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    std::int32_t c = 0, w = 0;
    if (render.fullDynamic.value_or(false) || render.imageWindow.value_or(false)) {
        c = 128;
        w = 256;
    } else if (render.windowCenter && render.windowWidth) {
        c = *render.windowCenter;
        w = *render.windowWidth;
    } else {
        c = window.center.value_or(0);
        w = window.width.value_or(0);
    }
    if (!(c == 128 && w == 256)) {
        std::uint8_t table[256];
        MakeWindowLevelTable8(c, w, table);
        for (std::uint32_t i = 0; i < result.size; ++i)
            bytes[i] = table[bytes[i]];
    }
    return true;
}

std::unique_ptr<OutputImage8> CDCMImageObject::GetOutputImage()
{
    std::lock_guard lock(m_imageMutex);
    if (!image || image->getStatus() != EIS_Normal)
        return nullptr;
    const void* data = image->getOutputData(8, 0, 0);
    const unsigned long size = image->getOutputDataSize(8);
    if (data == nullptr || size == 0)
        return nullptr;
    auto out = std::make_unique<OutputImage8>();
    out->width = static_cast<std::int32_t>(image->getWidth());
    out->height = static_cast<std::int32_t>(image->getHeight());
    out->channels = image->isMonochrome() ? 1 : 3;
    out->stride = size / static_cast<unsigned long>(out->height);
    out->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return out;
}

// --- transforms -------------------------------------------------------------------

bool CDCMImageObject::Flip(bool horizontal)
{
    std::lock_guard lock(m_imageMutex);
    if (!IsLoaded())
        return false;
    transformed = true;
    CImageObject::Flip(horizontal);
    if (FrameGeometry* shared = GetSharedGeometry())
        shared->Flip(horizontal);
    for (const auto& plane : GetFrameGeometries())
        if (plane)
            plane->Flip(horizontal);
    bool changed = false;
    RunImageOperation([&](DicomImage* img) {
        if (img->flipImage(horizontal ? 1 : 0, horizontal ? 0 : 1) == 1)
            changed = true;
    });
    return changed;
}

bool CDCMImageObject::Rotate(bool left)
{
    std::lock_guard lock(m_imageMutex);
    if (!IsLoaded())
        return false;
    transformed = true;
    CImageObject::Rotate(left);
    if (FrameGeometry* shared = GetSharedGeometry())
        shared->Rotate(left);
    for (const auto& plane : GetFrameGeometries())
        if (plane)
            plane->Rotate(left);
    bool changed = false;
    RunImageOperation([&](DicomImage* img) {
        if (img->rotateImage(left ? -90 : 90) == 1)
            changed = true;
    });
    if (changed)
        UpdateImageRect();
    return changed;
}

bool CDCMImageObject::ResetTransform()
{
    if (!IsLoaded())
        return false;
    StopLoader();
    {
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
    }
    ReleaseFileFormats();
    Open(true, false);
    WaitForLoader();
    std::lock_guard lock(m_imageMutex);
    UpdateImageRect();
    CImageObject::ResetTransform();
    filtered = false;
    transformed = false;
    return true;
}

// --- filters ------------------------------------------------------------------------

bool CDCMImageObject::ApplyFrameFilter(const std::function<bool(const Frame8&, const Frame8&)>& filter)
{
    {
        std::lock_guard lock(m_imageMutex);
        if (!image)
            return false;
    }
    WaitForLoader();
    std::unique_ptr<DcmFileFormat> file = NewPixelFile();
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return false;
    const std::int32_t samples = image->isMonochrome() ? 1 : 3;
    const std::uint32_t W = GetWidth(), H = GetHeight(), N = GetFrameCount();
    const std::uint64_t frameBytes = std::uint64_t(W) * samples * H;
    if (frameBytes == 0 || N == 0)
        return false;
    std::vector<std::uint8_t> buffer(frameBytes * N, 0);
    std::vector<std::uint8_t> sourceCopy;
    for (std::uint32_t i = 0; i < N; ++i) {
        const auto [f, img] = GetFrameImage(i);
        if (img == nullptr)
            return false;
        const void* output = img->getOutputData(8, f, 0);
        if (output == nullptr || img->getOutputDataSize(8) < frameBytes)
            return false;
        sourceCopy.assign(static_cast<const std::uint8_t*>(output),
                          static_cast<const std::uint8_t*>(output) + frameBytes);
        const Frame8 source{sourceCopy.data(), static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), samples,
                            std::size_t(W) * samples};
        Frame8 target = source;
        target.data = buffer.data() + i * frameBytes;
        std::memcpy(target.data, sourceCopy.data(), frameBytes);
        if (!filter(source, target))
            return false;
    }
    ReplacePixelData(std::move(file), std::move(buffer), N, 0, 0);
    return true;
}

std::unique_ptr<DcmFileFormat> CDCMImageObject::NewPixelFile() const
{
    // A private dataset: the loaded and working files keep the file's pixels,
    // so nothing can ever save the burned display pixels back into the file.
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    const auto datasetLock = LockLoadedDataset();
    if (DcmDataset* source = GetLoadedDataset())
        for (const DcmTagKey& key :
             {DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_Modality, DCM_PixelSpacing, DCM_ImagerPixelSpacing,
              DCM_FrameTime, DCM_RecommendedDisplayFrameRate, DCM_CineRate}) {
            DcmElement* element = nullptr;
            if (source->findAndGetElement(key, element).good() && element != nullptr)
                ds->insert(OFstatic_cast(DcmElement*, element->clone()), OFTrue);
        }
    return file;
}

void CDCMImageObject::ReplacePixelData(std::unique_ptr<DcmFileFormat> file, std::vector<std::uint8_t> bytes,
                                       std::uint32_t frames, std::uint32_t columns, std::uint32_t rows)
{
    std::lock_guard lock(m_imageMutex);
    const bool monochrome = image && image->isMonochrome();
    const std::uint32_t outColumns = columns != 0 && rows != 0 ? columns : GetWidth();
    const std::uint32_t outRows = columns != 0 && rows != 0 ? rows : GetHeight();
    DcmDataset* ds = file->getDataset();
    // The new pixels are what the display showed: window, polarity and colour
    // conversion are burned in, so nothing of the old pixel description applies.
    ds->putAndInsertUint16(DCM_SamplesPerPixel, monochrome ? 1 : 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, monochrome ? "MONOCHROME2" : "RGB");
    if (!monochrome)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (frames >= 2)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(outRows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(outColumns));
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
    ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);

    DestroyImages();
    m_filteredFile = std::move(file);
    image.reset(new DicomImage(m_filteredFile.get(), EXS_LittleEndianExplicit, CIF_AcrNemaCompatibility, 0, 0));
    // The burned pixels are shown as they are: identity window, normal polarity.
    m_rawDisplay = false;
    m_displayScale = 1.0;
    m_rescaleSlope = 1.0;
    m_rescaleIntercept = 0.0;
    frameWindows.clear();
    if (image->isMonochrome())
        image->setWindow(127.5, 256.0);
    window.center = 128;
    window.width = 256;
    windowMode = WindowModeExplicit;
    fileFrameCount = static_cast<std::int32_t>(frames);
    filtered = true;
    UpdateImageRect();
}

bool CDCMImageObject::FilterBlur(float radius)
{
    return ApplyFrameFilter([radius](const Frame8& s, const Frame8& t) { return imagefilters::Blur(s, t, radius); });
}

bool CDCMImageObject::Filter(const float* kernel, std::int32_t rows, std::int32_t columns)
{
    if (kernel == nullptr || rows < 1 || columns < 1)
        return false;
    std::vector<float> k(kernel, kernel + std::size_t(rows) * columns);
    return ApplyFrameFilter([k, rows, columns](const Frame8& s, const Frame8& t) {
        return imagefilters::Kernel(s, t, k.data(), rows, columns);
    });
}

bool CDCMImageObject::FilterEdge(eEdge kind, std::int32_t parameter)
{
    if (kind == EdgeMorphologicalGradient)
        return FilterMorhological(MorphGradient, parameter);
    if (kind != EdgeCanny && kind != EdgeSobel && kind != EdgeLaplacianOfGaussian)
        return false;
    {
        // Edge detectors work on one channel; colour images are refused unchanged.
        std::lock_guard lock(m_imageMutex);
        if (kind != EdgeLaplacianOfGaussian && image && !image->isMonochrome())
            return false;
    }
    return ApplyFrameFilter(
        [kind, parameter](const Frame8& s, const Frame8& t) { return imagefilters::Edge(s, t, kind, parameter); });
}

bool CDCMImageObject::FilterMorhological(eMorhlogical kind, std::int32_t iterations)
{
    if (kind < MorphOpening || kind > MorphGradient || iterations < 0)
        return false;
    return ApplyFrameFilter([kind, iterations](const Frame8& s, const Frame8& t) {
        return imagefilters::Morphology(s, t, kind, iterations);
    });
}

void CDCMImageObject::Resize(std::uint32_t width, std::uint32_t height)
{
    {
        std::lock_guard lock(m_imageMutex);
        if (!image || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
            return;
    }
    WaitForLoader();
    std::unique_ptr<DcmFileFormat> file = NewPixelFile();
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return;
    const std::int32_t samples = image->isMonochrome() ? 1 : 3;
    const std::uint64_t frameBytes = std::uint64_t(width) * samples * height;
    const std::uint32_t N = GetFrameCount();
    std::vector<std::uint8_t> buffer(frameBytes * N, 0);
    for (std::uint32_t i = 0; i < N; ++i) {
        const auto [f, img] = GetFrameImage(i);
        if (img == nullptr)
            return;
        std::unique_ptr<DicomImage> one(img->createDicomImage(f, 1));
        if (!one)
            return;
        std::unique_ptr<DicomImage> scaled(
            one->createScaledImage(static_cast<unsigned long>(width), static_cast<unsigned long>(height), 1, 1));
        if (!scaled)
            return;
        const void* output = scaled->getOutputData(8, 0, 0);
        if (output == nullptr || scaled->getOutputDataSize(8) < frameBytes)
            return;
        std::memcpy(buffer.data() + i * frameBytes, output, frameBytes);
    }
    ReplacePixelData(std::move(file), std::move(buffer), N, width, height);
}

// --- computed images ------------------------------------------------------------------

bool CDCMImageObject::CreateFromPixels(
    const std::vector<std::pair<QString, std::pair<std::uint16_t, std::uint16_t>>>& attributes,
    const CDicomObject* source, std::int32_t instanceNumber, const std::int32_t* pixels, std::uint16_t rows,
    std::uint16_t columns, const double rowDirection[3], const double columnDirection[3], const double position[3],
    double sliceThickness, double rowSpacing, double columnSpacing)
{
    if (pixels == nullptr || rows == 0 || columns == 0)
        return false;
    StopLoader();
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    bool unicode = false;
    for (const auto& [value, tag] : attributes) {
        const QByteArray bytes = value.toUtf8();
        unicode = unicode || bytes.size() != value.size();
        ds->putAndInsertString(DcmTag(tag.first, tag.second), bytes.constData(), OFTrue);
    }
    if (unicode)
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Shortest decimal text that reads back to the same number.
    auto number = [](double v) {
        char text[64];
        const auto [end, error] = std::to_chars(text, text + sizeof text, v);
        return error == std::errc() ? std::string(text, end) : std::string("0");
    };
    ds->putAndInsertUint16(DCM_Rows, rows);
    ds->putAndInsertUint16(DCM_Columns, columns);
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(instanceNumber).c_str());
    ds->putAndInsertString(DCM_SliceThickness, number(sliceThickness).c_str());
    // Values that all fit 16 bits are stored in 16: DCMTK keeps them in 16
    // bits once decoded anyway, and decodes 16-bit data many times faster
    // than 32-bit data. The values themselves are the same.
    const std::size_t count = std::size_t(rows) * columns;
    const auto [low, high] = std::minmax_element(pixels, pixels + count);
    const bool narrow = *low >= std::numeric_limits<Sint16>::min() && *high <= std::numeric_limits<Sint16>::max();
    const Uint16 bits = narrow ? 16 : 32;
    auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
    Uint16* words = nullptr;
    if (pixelData->createUint16Array(static_cast<Uint32>(count * (narrow ? 1 : 2)), words).bad() || words == nullptr ||
        ds->insert(pixelData.get(), OFTrue).bad())
        return false;
    pixelData.release();
    if (narrow)
        std::transform(pixels, pixels + count, words, [](std::int32_t v) { return static_cast<Uint16>(v); });
    else
        std::memcpy(words, pixels, count * sizeof(std::int32_t));
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertString(DCM_NumberOfFrames, "1");
    ds->putAndInsertUint16(DCM_BitsAllocated, bits);
    ds->putAndInsertUint16(DCM_BitsStored, bits);
    ds->putAndInsertUint16(DCM_HighBit, bits - 1);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    // Pixel Spacing is row spacing (vertical) first, then column spacing.
    auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!usable(rowSpacing) || !usable(columnSpacing)) {
        rowSpacing = columnSpacing = 1.0;
        if (source != nullptr)
            if (const FrameGeometry* plane = source->GetImagePlane(0)) {
                rowSpacing = plane->rowSpacing;
                columnSpacing = plane->columnSpacing;
            }
    }
    ds->putAndInsertString(DCM_PixelSpacing, (number(rowSpacing) + "\\" + number(columnSpacing)).c_str());
    std::string orientation;
    for (int i = 0; i < 6; ++i)
        orientation += (i ? "\\" : "") + number(i < 3 ? rowDirection[i] : columnDirection[i - 3]);
    ds->putAndInsertString(DCM_ImageOrientationPatient, orientation.c_str());
    ds->putAndInsertString(DCM_ImagePositionPatient,
                           (number(position[0]) + "\\" + number(position[1]) + "\\" + number(position[2])).c_str());
    ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);

    // The dataset's lock before the image lock, as in a load: the new loaded
    // file replaces one other threads may be reading.
    const auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_imageMutex);
    DestroyImages();
    // Read whole: partial access would first copy the pixels once more.
    image.reset(new DicomImage(file.get(), EXS_LittleEndianExplicit, kFlagsWhole, 0, 0));
    // DCMTK has taken the pixels out of the working dataset by now, so the
    // loaded copy made after it carries none either.
    auto loaded = std::make_unique<DcmFileFormat>(*file);
    SetLoadedFiles(std::move(file), std::move(loaded));
    if (image->getStatus() != EIS_Normal)
        return false;
    UpdateImageRect();
    SetGeometries(std::make_unique<FrameGeometry>(ds), {});
    ReadSortKeys();
    ApplyWindowing();
    return true;
}
