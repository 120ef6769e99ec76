// The background loader of a progressive load: decodes the frames after the
// first in chunks on its own thread and hands each chunk to the object.
//
// The loader owns what it decodes (its copy of the file) together with the
// object; it reaches the object only through its hand-overs, under the
// load's owner lock, and only while the object holds it. The object lets go
// without waiting for a decode under way: a close, an exit or the opening of
// another file never waits for a chunk, and the loader left behind ends after
// the chunk at hand, touching nothing the object freed.
#include "objects/DCMImageObject.h"

#include "foundation/Processors.h"
#include "model/DicomSeries.h"
#include "objects/ImageEnvironment.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <system_error>

namespace {
constexpr unsigned long kFlagsChunk = CIF_AcrNemaCompatibility | CIF_UsePartialAccessToPixelData;

std::atomic<int> g_runningFrameLoaders{0};
CTestGate g_chunkGate;
CTestGate g_frameWaitGate;
CTestGate g_loadGate;
} // namespace

struct CDCMImageObject::FrameLoad {
    // Written before the thread starts, read-only afterwards.
    std::unique_ptr<DcmFileFormat> file; // the loader's own copy; the owner's chunks point into it
    unsigned long total = 0;             // frames of the file, frame 0 included
    unsigned long flags = kFlagsChunk;
    unsigned long framesPerChunk = 1000;
    bool checksRle = false; // frames of RLE data are checked before decoding
    QString path;
    QString jobId;
    std::atomic<bool> jobFinished{false};

    // The object while it holds this load; null once it let go. Held for
    // each hand-over, so the object waits at most for one of those (never
    // for a decode) when it lets go.
    std::mutex ownerMutex;
    CDCMImageObject* owner = nullptr;

    // Runs `handOver` with the owner under the owner lock; false when the
    // object has let go.
    template <typename F> bool WithOwner(F&& handOver)
    {
        std::lock_guard lock(ownerMutex);
        if (owner == nullptr)
            return false;
        handOver(*owner);
        return true;
    }

    // Hand-overs so far and the loader's end, for threads waiting for a
    // frame (WaitForFrame); both under progressMutex.
    std::mutex progressMutex;
    std::condition_variable progress;
    std::uint64_t handOvers = 0;
    bool ended = false;

    void Notify(bool end)
    {
        {
            std::lock_guard lock(progressMutex);
            ++handOvers;
            ended = ended || end;
        }
        progress.notify_all();
    }

    void FinishJob()
    {
        const ImageEnvironment& env = GetImageEnvironment();
        if (!jobId.isEmpty() && !jobFinished.exchange(true) && env.finishJob)
            env.finishJob(jobId);
    }
};

int CDCMImageObject::RunningFrameLoaders()
{
    return g_runningFrameLoaders.load();
}

CTestGate& CDCMImageObject::ChunkGate()
{
    return g_chunkGate;
}

CTestGate& CDCMImageObject::FrameWaitGate()
{
    return g_frameWaitGate;
}

CTestGate& CDCMImageObject::LoadGate()
{
    return g_loadGate;
}

void CDCMImageObject::StartLoader(std::unique_ptr<DcmFileFormat> file, bool checkRle, std::uint64_t frameBytes,
                                  const QString& jobId)
{
    auto load = std::make_shared<FrameLoad>();
    load->file = std::move(file);
    load->total = image->getNumberOfFrames();
    if (m_rawDisplay)
        load->flags |= CIF_IgnoreModalityTransformation;
    const std::uint64_t bytesBound = frameBytes > 0 ? std::max<std::uint64_t>(1, kMaxChunkBytes / frameBytes) : 1;
    load->framesPerChunk =
        static_cast<unsigned long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(chunkSize.load()), bytesBound));
    load->checksRle = checkRle;
    load->path = path;
    load->jobId = jobId;
    load->owner = this;
    {
        std::lock_guard chunks(chunkMutex);
        m_loadedChunkSize = static_cast<std::uint32_t>(load->framesPerChunk);
    }
    m_frameLoad = load;
    m_loaderLoad = load;
    ++g_runningFrameLoaders;
    try {
        // The thread holds the load by itself and counts as running until it
        // has dropped it: the last holder frees the file, a DCMTK object.
        loader = std::make_unique<std::jthread>([load = std::move(load)](std::stop_token stop) mutable {
            LowerThisThreadPriority(PriorityStepWorker);
            RunFrameLoader(std::move(load), stop);
            --g_runningFrameLoaders;
        });
    } catch (const std::system_error&) {
        --g_runningFrameLoaders;
        m_loaderLoad.reset();
        throw; // the load fails as for any allocation failure
    }
}

void CDCMImageObject::StopLoader()
{
    std::unique_ptr<std::jthread> running;
    std::shared_ptr<FrameLoad> load;
    {
        std::lock_guard lock(m_imageMutex);
        running = std::move(loader);
        load = std::move(m_loaderLoad);
    }
    if (!running)
        return;
    running->request_stop();
    if (load) {
        {
            std::lock_guard lock(load->ownerMutex);
            load->owner = nullptr;
        }
        // The user sees the load end now, not when its chunk is decoded.
        load->FinishJob();
        // Those waiting for a frame of it look again: it will not come.
        load->Notify(false);
    }
    if (running->joinable())
        running->detach();
}

void CDCMImageObject::WaitForLoader()
{
    std::unique_ptr<std::jthread> running;
    {
        std::lock_guard lock(m_imageMutex);
        running = std::move(loader);
        m_loaderLoad.reset();
    }
    if (running && running->joinable())
        running->join();
}

bool CDCMImageObject::WaitForFrame(std::uint32_t frame, const std::function<bool()>& stopRequested)
{
    const auto stop = [&stopRequested] { return stopRequested && stopRequested(); };
    for (;;) {
        std::shared_ptr<FrameLoad> load;
        {
            std::lock_guard lock(m_imageMutex);
            load = m_loaderLoad;
        }
        // What the loader had handed over before the frame is looked for: a
        // chunk that comes in between ends the wait below at once.
        std::uint64_t seen = 0;
        bool ended = true;
        if (load) {
            std::lock_guard lock(load->progressMutex);
            seen = load->handOvers;
            ended = load->ended;
        }
        if (GetFrameImage(frame).second != nullptr)
            return true;
        if (!load || ended || frame >= load->total || stop())
            return false;
        g_frameWaitGate.Pass(stop);
        // The stop request is a flag nobody signals: it is looked at again
        // after each step.
        std::unique_lock lock(load->progressMutex);
        load->progress.wait_for(lock, kFrameWaitStep, [&] { return load->handOvers != seen || load->ended; });
    }
}

void CDCMImageObject::RunFrameLoader(std::shared_ptr<FrameLoad> load, const std::stop_token& stop)
{
    try {
        LoadChunks(*load, stop);
    } catch (const std::exception&) {
        // Out of memory for a chunk: the frames loaded so far stay usable.
        load->WithOwner([&load](CDCMImageObject& owner) {
            owner.SetLoadProblem(QObject::tr("Not all frames of %1 could be loaded.").arg(load->path));
        });
    }
    load->WithOwner([&load](CDCMImageObject&) { load->FinishJob(); });
    load->Notify(true);
}

void CDCMImageObject::LoadChunks(FrameLoad& load, const std::stop_token& stop)
{
    DcmFileFormat* file = load.file.get();
    if (file == nullptr)
        return;
    unsigned long remaining = load.total > 0 ? load.total - 1 : 0;
    unsigned long next = 1;
    auto decode = [&](unsigned long first, unsigned long count) {
        auto chunk = std::make_unique<DicomImage>(file, EXS_Unknown, load.flags, first, count);
        if (chunk->getStatus() != EIS_Normal || chunk->getFrameCount() != count)
            chunk.reset();
        return chunk;
    };
    bool complete = true;
    while (remaining > 0 && !stop.stop_requested()) {
        g_chunkGate.Pass([&stop] { return stop.stop_requested(); });
        const unsigned long count = std::min(load.framesPerChunk, remaining);
        unsigned long usable = load.checksRle ? ReadableRleFrames(*file->getDataset(), next, count) : count;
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
        next += usable;
        remaining -= usable;
        const bool held = load.WithOwner([&](CDCMImageObject& owner) {
            if (chunk)
                owner.TakeChunk(std::move(chunk));
            owner.AnnounceFrames();
            const ImageEnvironment& env = GetImageEnvironment();
            if (!load.jobId.isEmpty() && env.updateJob)
                env.updateJob(load.jobId, static_cast<std::int64_t>(next + remaining), static_cast<std::int64_t>(next));
        });
        if (!held)
            return; // the object let go: the chunk goes with this thread's end
        load.Notify(false);
        if (usable < count && !stop.stop_requested()) {
            complete = false;
            break;
        }
    }
    if (stop.stop_requested())
        return;
    load.WithOwner([&](CDCMImageObject& owner) { owner.EndFrameLoad(complete, next, load.total); });
}

void CDCMImageObject::TakeChunk(std::unique_ptr<DicomImage> chunk)
{
    std::lock_guard lock(m_imageMutex);
    // New frames look like the ones already shown: same window and polarity.
    ApplyWindowToImage(chunk.get());
    if (image)
        chunk->setPolarity(image->getPolarity());
    std::lock_guard chunks(chunkMutex);
    frameChunks.push_back(std::move(chunk));
}

void CDCMImageObject::AnnounceFrames() const
{
    const ImageEnvironment& env = GetImageEnvironment();
    if (env.announceFrames)
        if (CDicomSeries* series = ParentSeries())
            env.announceFrames(series);
}

void CDCMImageObject::EndFrameLoad(bool complete, unsigned long loaded, unsigned long total)
{
    // What the object holds from now on, also for those that show its count
    // without asking for the frames (the thumbnail's badge).
    if (!complete)
        fileFrameCount = static_cast<std::int32_t>(loaded);
    AnnounceFrames();
    {
        std::lock_guard lock(m_imageMutex);
        ApplyWindowing();
    }
    if (!complete)
        SetLoadProblem(QObject::tr("Only %1 of %2 frames of %3 could be read.").arg(loaded).arg(total).arg(path));
}
