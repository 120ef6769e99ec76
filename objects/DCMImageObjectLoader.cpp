// The background loader of a progressive load: decodes the frames after the
// first in chunks on its own thread and hands each chunk to the object.
#include "objects/DCMImageObject.h"

#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QObject>

#include <algorithm>

namespace {
constexpr unsigned long kFlagsChunk = CIF_AcrNemaCompatibility | CIF_UsePartialAccessToPixelData;
} // namespace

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
    // What the object holds from now on, also for those that show its count
    // without asking for the frames (the thumbnail's badge).
    if (!complete)
        fileFrameCount = static_cast<std::int32_t>(next);
    announce();
    {
        std::lock_guard lock(m_imageMutex);
        ApplyWindowing();
    }
    if (!complete)
        SetLoadProblem(QObject::tr("Only %1 of %2 frames of %3 could be read.").arg(next).arg(total).arg(path));
}
