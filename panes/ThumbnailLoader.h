#pragma once
// Rendering of thumbnail pictures and the loader threads that make them,
// without a widget. A loading pass runs one thread for a single job and two
// for more; the threads lower their own priority, share an atomic next-job
// index and the strip's atomic generation, and hand each picture to a
// delivery callback on their own thread (the strip posts it to the UI
// thread). Stopping a pass never waits: the stopped threads are handed to a
// joiner. The exit waits for none of them either: ReapStoppedLoaders tells it
// whether any still decodes (the codecs then stay and the process ends
// without taking anything down under it).
#include "foundation/TestGate.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

class CCollectionObject;

struct ThumbnailJob {
    CCollectionObject* object = nullptr; // only compared, never dereferenced by a loader
    int kind = 0;                        // object type code: 1 image, 2 report, 3 video, 4 PDF, 5 picture
    QString path;
    QRect rect;
    int frame = 0;
};

// Pictures the renderer puts on PDF and video tiles (loaded on the UI thread).
struct ThumbnailArt {
    QImage pdf;
    QImage video;
};

namespace thumbnails {

// The 100 x 100 picture of one job, or a null image when the file cannot be
// read or rendered, or a stop was requested. Never runs on the UI thread.
QImage RenderThumbnail(int kind, const QString& path, int frame, const ThumbnailArt& art, std::stop_token stop);
// The picture fitted by aspect and centred on black at 100 x 100; null for a
// null or empty picture.
QImage FitPictureToThumbnail(const QImage& picture);

// Loader threads alive in the process (started and not yet ended).
int RunningLoaderThreads();
// Waits for every loader stopped so far (tests).
void JoinStoppedLoaders();
// Joins the stopped loaders that have ended, without waiting for the others;
// answers how many stopped passes still run. UI thread.
int ReapStoppedLoaders();
// Tests only. Every loader thread passes this gate with each job it takes,
// before rendering it; the question answers whether its pass was stopped.
CTestGate& LoaderGate();

} // namespace thumbnails

class CThumbnailLoaderPass
{
public:
    using Deliver = std::function<void(CCollectionObject* object, QImage picture, int generation)>;

    // Starts the threads over `jobs` for the pass `generation` of the shared
    // counter; nothing for no jobs.
    CThumbnailLoaderPass(std::vector<ThumbnailJob> jobs, std::shared_ptr<std::atomic<int>> generationCounter,
                         int generation, ThumbnailArt art, Deliver deliver);
    // Stops without waiting (see Stop).
    ~CThumbnailLoaderPass();
    CThumbnailLoaderPass(const CThumbnailLoaderPass&) = delete;
    CThumbnailLoaderPass& operator=(const CThumbnailLoaderPass&) = delete;

    std::size_t ThreadCount() const { return m_threads.size(); }
    bool Empty() const { return m_threads.empty(); }
    // Asks every thread to stop and hands them to a joiner; returns at once.
    void Stop();

private:
    std::vector<std::jthread> m_threads;
};
