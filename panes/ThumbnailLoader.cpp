#include "panes/ThumbnailLoader.h"

#include "foundation/Processors.h"

#include "model/DicomFileReading.h"
#include "model/PixelDataExtent.h"
#include "objects/NativePixelCut.h"
#include "platform/FreedMemory.h"
#include "platform/UIThread.h"

#include <QFile>
#include <QPainter>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h> // colour images
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <system_error>

namespace {

constexpr int kSize = 100;

std::atomic<int> g_runningLoaders{0};
CTestGate g_loaderGate;

// Joiners of stopped passes. A joiner owns the stopped threads and waits for
// them, so the UI thread never does; finished joiners are reaped at the next
// stop and at shutdown. One still waiting then is left: the list is never
// destroyed, so a process that ends without it does not take it down.
struct Joiner {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_joinersMutex;
std::list<Joiner>& Joiners()
{
    static auto* joiners = new std::list<Joiner>;
    return *joiners;
}

// Joins the joiners that are done; answers how many are still waiting.
int ReapFinishedJoiners()
{
    std::list<Joiner> finished;
    int waiting = 0;
    {
        std::lock_guard lock(g_joinersMutex);
        std::list<Joiner>& joiners = Joiners();
        for (auto it = joiners.begin(); it != joiners.end();) {
            if (it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), joiners, it);
                it = next;
            } else {
                ++waiting;
                ++it;
            }
        }
    }
    for (Joiner& joiner : finished)
        joiner.thread.join(); // already at its end
    return waiting;
}

QImage PaintReportPicture()
{
    QImage picture(kSize, kSize, QImage::Format_RGB32);
    picture.fill(QColor(0, 80, 140));
    QPainter painter(&picture);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(33);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("SR"));
    return picture;
}

QImage RenderDicomFrame(const QString& path, int frame, std::stop_token stop)
{
    if (path.isEmpty())
        return {};
    DcmFileFormat file;
    DicomFileReadResult read;
    if (ReadDicomFile(file, path, DicomFileReadOptions(), &read).bad() || stop.stop_requested())
        return {};
    DcmDataset* dataset = file.getDataset();
    // A native value the file ends inside holds its last frame in part: the
    // toolkit's conversion reads whole frames, so the missing bytes are
    // filled, as the image view does.
    const bool deflated = DcmXfer(dataset->getOriginalXfer()).getStreamCompression() != ESC_none;
    const PixelDataExtent extent =
        MeasurePixelData(*dataset, deflated ? 0 : read.extent.end, PixelDataFileBytes(read), ItemValueCut(read));
    if (!extent.encapsulated && (extent.partialSample || extent.cutShort) &&
        !RebuildNativePixelData(*dataset, extent.storedBytes, extent.frames * extent.frameBytes))
        return {};
    DicomImage image(dataset, dataset->getOriginalXfer(), CIF_AcrNemaCompatibility | CIF_UsePartialAccessToPixelData,
                     static_cast<unsigned long>(frame), 1);
    if (image.getStatus() != EIS_Normal || stop.stop_requested())
        return {};
    const bool mono = image.isMonochrome();
    if (mono)
        image.setMinMaxWindow(0);
    const int width = int(image.getWidth());
    const int height = int(image.getHeight());
    if (width <= 0 || height <= 0)
        return {};
    const auto* pixels = static_cast<const uchar*>(image.getOutputData(8, 0, 0));
    if (!pixels || stop.stop_requested())
        return {};
    // getOutputData keeps the buffer in the DicomImage: copy before it goes.
    const QImage decoded = mono ? QImage(pixels, width, height, width, QImage::Format_Grayscale8).copy()
                                : QImage(pixels, width, height, width * 3, QImage::Format_RGB888).copy();
    return thumbnails::FitPictureToThumbnail(decoded);
}

} // namespace

namespace thumbnails {

QImage FitPictureToThumbnail(const QImage& picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    const int w = picture.width();
    const int h = picture.height();
    // Integer arithmetic, so a picture keeps at least one pixel each way.
    const QSize fitted = h > w ? QSize(std::max(1, w * kSize / h), kSize) : QSize(kSize, std::max(1, h * kSize / w));
    QImage thumbnail(kSize, kSize, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint((kSize - fitted.width()) / 2, (kSize - fitted.height()) / 2), fitted), picture);
    return thumbnail;
}

QImage RenderThumbnail(int kind, const QString& path, int frame, const ThumbnailArt& art, std::stop_token stop)
{
    if (IsUIThread()) {
        // Decoding on the UI thread would freeze the window; refuse loudly.
        std::fprintf(stderr, "RenderThumbnail called on the UI thread\n");
        std::abort();
    }
    switch (kind) {
    case 4:
        return FitPictureToThumbnail(art.pdf);
    case 3:
        return FitPictureToThumbnail(art.video);
    case 2:
        return PaintReportPicture();
    case 1:
        return RenderDicomFrame(path, frame, stop);
    default:
        return {}; // ordinary pictures get no thumbnail
    }
}

CTestGate& LoaderGate()
{
    return g_loaderGate;
}

int RunningLoaderThreads()
{
    return g_runningLoaders.load();
}

void JoinStoppedLoaders()
{
    std::list<Joiner> joiners;
    {
        std::lock_guard lock(g_joinersMutex);
        joiners.swap(Joiners());
    }
    for (Joiner& joiner : joiners)
        joiner.thread.join();
}

int ReapStoppedLoaders()
{
    return ReapFinishedJoiners();
}

} // namespace thumbnails

CThumbnailLoaderPass::CThumbnailLoaderPass(std::vector<ThumbnailJob> jobs,
                                           std::shared_ptr<std::atomic<int>> generationCounter, int generation,
                                           ThumbnailArt art, Deliver deliver)
{
    if (jobs.empty())
        return;
    auto shared = std::make_shared<const std::vector<ThumbnailJob>>(std::move(jobs));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    const std::size_t threads = shared->size() == 1 ? 1 : 2;
    for (std::size_t t = 0; t < threads; ++t) {
        ++g_runningLoaders;
        m_threads.emplace_back([shared, next, generationCounter, generation, art, deliver](std::stop_token stop) {
            LowerThisThreadPriority(PriorityStepThumbnail);
            const std::size_t count = shared->size();
            bool parsed = false;
            for (;;) {
                if (stop.stop_requested() || generationCounter->load() != generation)
                    break;
                const std::size_t i = next->fetch_add(1);
                if (i >= count)
                    break;
                g_loaderGate.Pass([&stop, &generationCounter, generation] {
                    return stop.stop_requested() || generationCounter->load() != generation;
                });
                const ThumbnailJob& job = (*shared)[i];
                parsed = parsed || job.kind == 1;
                QImage picture = thumbnails::RenderThumbnail(job.kind, job.path, job.frame, art, stop);
                if (stop.stop_requested() || generationCounter->load() != generation)
                    break;
                if (!picture.isNull())
                    deliver(job.object, std::move(picture), generation);
            }
            // Each file was parsed whole for its frame and let go (a received one may have taken hundreds of
            // megabytes): what the allocator keeps of that goes back to the system.
            if (parsed)
                ReturnFreedMemoryToSystem();
            --g_runningLoaders;
        });
    }
}

CThumbnailLoaderPass::~CThumbnailLoaderPass()
{
    Stop();
}

void CThumbnailLoaderPass::Stop()
{
    if (m_threads.empty())
        return;
    for (std::jthread& thread : m_threads)
        thread.request_stop();
    ReapFinishedJoiners();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::jthread> stopped = std::move(m_threads);
    m_threads.clear();
    auto holder = std::make_shared<std::vector<std::jthread>>(std::move(stopped));
    std::thread joiner;
    try {
        joiner = std::thread([holder, done] {
            for (std::jthread& thread : *holder)
                if (thread.joinable())
                    thread.join();
            done->store(true);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the loaders were asked to stop and end after
        // the file at hand on their own (they hold all they use); the UI
        // thread does not wait for that file's decode.
        for (std::jthread& thread : *holder)
            if (thread.joinable())
                thread.detach();
        return;
    }
    std::lock_guard lock(g_joinersMutex);
    Joiners().push_back(Joiner{std::move(joiner), std::move(done)});
}
