#include "export/ExportVideoManager.h"

#include "export/AviFile.h"
#include "export/ExportLevels.h"
#include "export/ExportRendering.h"
#include "export/Mp4File.h"
#include "export/VideoEncoders.h"
#include "export/WmvFile.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/Progress.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadPool.h"
#include "foundation/Worker.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/DCMImageObject.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <future>

#include <unistd.h>

namespace {

constexpr int kMaxFramesPerSecond = 1000;
constexpr int kFallbackFramesPerSecond = 25;
// Threads drawing frames, and frames drawn ahead of the writer: enough to
// keep the encoder busy; the window bounds the memory (a 1024 x 1024 frame
// is 4 MB) whatever the length of the video.
constexpr int kDrawingThreads = 4;
constexpr std::size_t kFramesAhead = 2 * kDrawingThreads;

} // namespace

// Keeps an image loaded while frames of it wait to be drawn; unloads it
// afterwards when the export loaded it. An image joining an open file is
// loaded on the drawing pool, ahead of its frames.
struct CExportVideoManager::ImageHold {
    CImageObject* image = nullptr;
    bool unload = false;             // loaded by the walk
    std::shared_future<bool> loaded; // loading on the pool
    // False when the pool could not read the image (it adds no frames), or
    // never ran the load because it was stopped.
    bool Readable() const
    {
        try {
            return !loaded.valid() || loaded.get();
        } catch (const std::future_error&) {
            return false;
        }
    }
    ~ImageHold()
    {
        if (unload || (loaded.valid() && Readable()))
            image->Unload();
    }
};

// One drawn frame, or why there is none.
struct CExportVideoManager::DrawnFrame {
    QImage picture;
    bool pastTheEnd = false; // the image holds fewer frames than announced: no frame, and none lost
};

struct CExportVideoManager::OpenVideo {
    struct Pending {
        std::future<DrawnFrame> picture;
        std::shared_ptr<ImageHold> hold;
    };
    std::unique_ptr<IVideo> writer;
    std::deque<Pending> pending; // drawing, in the file's order
    // The writer fills a hidden temporary beside the file's name, which the
    // file gets only when it is complete: a kill or a cut leaves no part of
    // a video under a name of the export.
    std::unique_ptr<AsideWrite> aside;
    QString path;             // the name asked for
    int frames = 0;           // frames the writer took
    bool writeFailed = false; // the writer refused a frame
    bool lostFrame = false;   // a frame could not be drawn
};

CExportVideoManager::CExportVideoManager(const QString& destinationFolder, const settings::ExportVideo& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

CExportVideoManager::~CExportVideoManager()
{
    // Only an interrupted walk leaves a file open; it is not complete.
    if (m_video) {
        for (auto& frame : m_video->pending)
            frame.picture.wait();
        DiscardVideoFile(*m_video);
    }
}

void CExportVideoManager::DiscardVideoFile(OpenVideo& file)
{
    file.writer.reset();
    // Removed before its journal line goes, so a kill in between leaves the
    // line, never an unlisted temporary.
    ::unlink(file.aside->Temporary().constData());
    file.aside.reset();
}

int CExportVideoManager::FramesPerSecondForFrameTime(double ms, int fallback)
{
    if (!std::isfinite(ms) || ms <= 0.0)
        return std::clamp(fallback, 1, kMaxFramesPerSecond);
    const double rate = std::min(1000.0 / ms + 0.5, double(kMaxFramesPerSecond));
    return std::clamp(int(rate), 1, kMaxFramesPerSecond);
}

QString CExportVideoManager::VideoExtension() const
{
    switch (m_settings.videoFormat) {
    case settings::ExportVideo::FormatWmv:
        return QStringLiteral(".wmv");
    case settings::ExportVideo::FormatAvi:
        return QStringLiteral(".avi");
    default:
        return QStringLiteral(".mp4");
    }
}

unsigned CExportVideoManager::FramesOf(const CImageObject& image, bool dicom) const
{
    if (!dicom || !m_settings.exportFrame)
        return 1;
    return std::max(image.GetFileFrameCount(), 1u);
}

std::int64_t CExportVideoManager::CountFrames(std::int32_t scope, const ContainerAndObject& nodes) const
{
    std::vector<CImageObject*> images;
    CollectImages(ScopeNode(scope, nodes), images);
    std::int64_t frames = 0;
    for (CImageObject* image : images)
        frames += FramesOf(*image, image->GetObjectType() == CollectionTypeDicomImage);
    return frames;
}

bool CExportVideoManager::Export(std::int32_t scope, const ContainerAndObject& nodes, bool interactive)
{
    if (!nodes.root)
        return false;
    if (!FolderExists(m_destinationFolder) && !CreateFolder(m_destinationFolder))
        return false;
    m_view = ActiveExportView();
    BeginTasks(interactive);
    // The bar counts frames: one export may be a single long video.
    if (auto* progress = dynamic_cast<IProgress*>(GetWorker()))
        progress->SetTotal(int(std::min<std::int64_t>(CountFrames(scope, nodes), std::numeric_limits<int>::max())));
    QueueTask([this, scope, nodes](const std::atomic<bool>& stopFlag) {
        m_stop = &stopFlag;
        ExportScopeOf(scope, nodes, kNoSeriesPosition);
        m_stop = nullptr;
    });
    RunTasks();
    m_drawing.reset();
    // One file is shown selected, several by their folder.
    m_singleTarget = true;
    return !GetExportedFiles().isEmpty();
}

bool CExportVideoManager::ExportAllPatients(CDicomContainer* container, const QString& folder)
{
    if (!container)
        return false;
    const QString name = AllPatientsFileName(MakeFileNameBase(m_settings.fileNamePrefix));
    return ExportLevel(container, ExportScope::TargetAll, name, folder, [&] {
        for (const auto& patient : container->GetPatients())
            ExportPatient(patient.get(), folder);
    });
}

bool CExportVideoManager::ExportPatient(CDicomPatient* patient, const QString& folder)
{
    if (!patient)
        return false;
    const QString name = PatientFileName(MakeFileNameBase(m_settings.fileNamePrefix), *patient);
    return ExportLevel(patient, ExportScope::TargetPatient, name, folder, [&] {
        for (const auto& study : patient->GetStudies())
            ExportStudy(study.get(), folder);
    });
}

bool CExportVideoManager::ExportStudy(CDicomStudy* study, const QString& folder)
{
    if (!study)
        return false;
    const QString name = StudyFileName(MakeFileNameBase(m_settings.fileNamePrefix), *study);
    return ExportLevel(study, ExportScope::TargetStudy, name, folder, [&] {
        unsigned position = 0;
        for (const auto& series : study->GetSeriesList())
            ExportSeries(series.get(), ++position, folder);
    });
}

bool CExportVideoManager::ExportSeries(CDicomSeries* series, unsigned position, const QString& folder)
{
    if (!series)
        return false;
    const QString name = SeriesFileName(MakeFileNameBase(m_settings.fileNamePrefix), *series, position);
    return ExportLevel(series, ExportScope::TargetSeries, name, folder, [&] {
        for (const auto& object : series->GetObjects())
            if (dynamic_cast<CDCMImageObject*>(object.get()))
                ExportImage(object.get(), folder, 0, 0);
    });
}

bool CExportVideoManager::ExportLevel(CCollectionObject* node, std::int32_t level, const QString& name,
                                      const QString& folder, const std::function<void()>& children)
{
    if (Stopped())
        return false;
    if (m_video || !LevelOwnsFile(m_settings.separateFiles, m_settings.separateFilesTarget, level)) {
        children();
        return true;
    }
    // The file takes its size and rate from the level's first image. Without
    // one (or when the file cannot be made) the images below get files of
    // their own.
    auto* first = dynamic_cast<CImageObject*>(node->GetFirstImage());
    const bool firstWasLoaded = first && first->IsLoaded();
    const bool opened = first && (firstWasLoaded || first->Open(true, false)) && OpenVideoFile(name, folder, *first);
    children();
    const bool written = opened ? FinishVideoFile() : true;
    if (first && !firstWasLoaded)
        first->Unload();
    return written;
}

bool CExportVideoManager::OpenVideoFile(const QString& name, const QString& folder, CImageObject& firstImage)
{
    const QString path = folder + MakeValidFileName(name) + VideoExtension();
    std::unique_ptr<AsideWrite> aside = BeginAsideWrite(path, u"export", 0666);
    if (aside->Descriptor() < 0) {
        RecordObjectResult(false, GetErrorMessage(aside->Error()));
        return false;
    }
    // The writer opens the temporary by its name.
    ::close(aside->Descriptor());
    m_video = std::make_unique<OpenVideo>();
    m_video->path = path;
    m_video->writer = CreateWriter(QFile::decodeName(aside->Temporary()), firstImage);
    m_video->aside = std::move(aside);
    return true;
}

std::unique_ptr<IVideo> CExportVideoManager::CreateWriter(const QString& path, CImageObject& firstImage)
{
    int width = int(firstImage.GetWidth());
    int height = int(firstImage.GetHeight());
    if (m_settings.videoSize == settings::SizeCurrent && m_view) {
        width = m_view->clientWidth;
        height = m_view->clientHeight;
    } else if (m_settings.videoSize == settings::SizeCustom) {
        width = int(std::min<std::uint32_t>(m_settings.customVideoSizeX, 1u << 15));
        height = int(std::min<std::uint32_t>(m_settings.customVideoSizeY, 1u << 15));
    }
    // 4:2:0 pictures need even sizes.
    m_frameWidth = width + (width & 1);
    m_frameHeight = height + (height & 1);
    if (m_settings.useDefaultFPS) {
        // An image without a usable frame time plays at the viewer's cine rate.
        const double cine = firstImage.CImageObject::GetFrameInterval();
        const int fallback = FramesPerSecondForFrameTime(cine, kFallbackFramesPerSecond);
        m_framesPerSecond = FramesPerSecondForFrameTime(firstImage.GetFrameInterval(), fallback);
    } else {
        m_framesPerSecond = std::clamp(int(m_settings.customFPS), 1, kMaxFramesPerSecond);
    }
    const int quality = int(std::min<std::uint32_t>(m_settings.quality, 100));

    switch (m_settings.videoFormat) {
    case settings::ExportVideo::FormatWmv:
        return std::make_unique<CwmvFile>(path, m_frameWidth, m_frameHeight, m_framesPerSecond, quality);
    case settings::ExportVideo::FormatAvi:
        return std::make_unique<CAviFile>(path, m_framesPerSecond, quality,
                                          m_settings.noCompression ? kAviUncompressed : kAviMicrosoftVideo1);
    default: {
        const int codec = m_settings.mp4_codec == settings::ExportVideo::CodecH265 ? CMp4File::H265 : CMp4File::H264;
        const bool softwareOnly = codec == CMp4File::H265 ? !HasHevcEncoder(false) : !HasH264Encoder(false);
        return std::make_unique<CMp4File>(path, codec, softwareOnly, m_frameWidth, m_frameHeight, m_framesPerSecond,
                                          quality);
    }
    }
}

QImage CExportVideoManager::RenderFrame(CImageObject& image, int frame) const
{
    ExportFramePlacement placement;
    placement.width = m_frameWidth;
    placement.height = m_frameHeight;
    if (m_settings.videoSize == settings::SizeCurrent && m_view) {
        placement.fit = false;
        placement.zoom = m_view->zoom;
        placement.pan = m_view->pan;
    }
    GraphicsOptions options;
    options.frame = frame;
    options.overlayMode = m_settings.exportOverlayType;
    options.showAnnotations = m_settings.exportAnnotations;
    options.render.colorMap = m_view ? m_view->colorMap : 0;
    return RenderExportFrame(image, options, placement);
}

thread_pool& CExportVideoManager::DrawingPool()
{
    if (!m_drawing) {
        m_drawing = std::make_unique<thread_pool>(kDrawingThreads, true, -1);
        m_drawing->Start();
    }
    return *m_drawing;
}

void CExportVideoManager::AddFrame(CImageObject& image, int frame, const std::shared_ptr<ImageHold>& hold)
{
    // The pending entry keeps the hold alive until this task's result is
    // taken, and the walk takes every result before it ends, so the run's
    // stop flag outlives the task.
    const ImageHold* loading = hold.get();
    const std::atomic<bool>* stop = m_stop;
    std::future<DrawnFrame> picture =
        DrawingPool().Submit([this, &image, frame, loading, stop](const std::atomic<bool>&) {
            DrawnFrame drawn;
            if (!loading->Readable())
                return drawn;
            // The frame may still be on its way from the file: drawn as it
            // arrives, and a Cancel ends the wait (and so the walk waiting
            // for this frame) at once.
            switch (AwaitExportFrame(image, unsigned(frame), stop)) {
            case ExportFrameState::Ready:
                drawn.picture = RenderFrame(image, frame);
                break;
            case ExportFrameState::PastTheEnd:
                drawn.pastTheEnd = true;
                break;
            case ExportFrameState::Stopped:
                break;
            }
            return drawn;
        });
    m_video->pending.push_back({std::move(picture), hold});
    while (m_video->pending.size() > kFramesAhead)
        WriteOldestFrame();
}

void CExportVideoManager::WriteOldestFrame()
{
    OpenVideo::Pending frame = std::move(m_video->pending.front());
    m_video->pending.pop_front();
    const DrawnFrame drawn = frame.picture.get();
    const QImage& picture = drawn.picture;
    if (m_video->writeFailed || Stopped())
        return; // the file will be removed
    if (!frame.hold->Readable() || drawn.pastTheEnd)
        return; // an image that cannot be read adds no frames, one read short only those it has
    if (picture.isNull()) {
        m_video->lostFrame = true;
    } else if (m_video->writer->AddFrame(picture) != kVideoOk) {
        m_video->writeFailed = true;
    } else {
        ++m_video->frames;
        if (auto* progress = dynamic_cast<IProgress*>(GetWorker()))
            progress->Step(1);
    }
}

unsigned CExportVideoManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned, unsigned)
{
    if (Stopped() || !object ||
        (object->GetType() != CollectionTypeDicomImage && object->GetType() != CollectionTypeCommonImage))
        return 0;
    auto* image = dynamic_cast<CImageObject*>(object);
    if (!image)
        return 0;
    // The frames to draw are counted from the file's attributes before the
    // image may have loaded: a leaf made from a DICOMDIR record reads its
    // header first.
    if (auto* dicom = dynamic_cast<CDicomObject*>(object); dicom && m_settings.exportFrame)
        dicom->ReadHeaderKeys(false);
    const bool ownFile = !m_video;
    auto hold = std::make_shared<ImageHold>();
    hold->image = image;
    // A multi-frame image loads progressively, as a view loads it: its
    // first frame now, the others in chunks on its loader's thread, each
    // frame drawn as its chunk arrives (AddFrame).
    const auto load = [image] { return image->IsLoaded() || image->Open(true, false); };
    if (!ownFile && !image->IsLoaded()) {
        // The open file's size and rate are known: the image loads while
        // earlier frames are drawn and encoded.
        hold->loaded = DrawingPool().Submit([load](const std::atomic<bool>&) { return load(); }).share();
    } else {
        hold->unload = !image->IsLoaded();
        if (!load()) {
            hold->unload = false;
            // An image that was to have a file of its own could not be read.
            if (ownFile)
                RecordObjectResult(false);
            return 0;
        }
    }

    bool added = true;
    if (ownFile) {
        const QString base = MakeFileNameBase(m_settings.fileNamePrefix);
        const std::uint32_t number = GetFreeFileNumber(folder, base + QStringLiteral("-*.*"), 1);
        added = OpenVideoFile(FormatString(u"%s-%05u", base, number), folder, *image);
    }
    if (added) {
        const unsigned frames = FramesOf(*image, object->GetType() == CollectionTypeDicomImage);
        // After a refused frame the writer takes no more: drawing the rest
        // would only cost time.
        for (unsigned frame = 0; frame < frames && !Stopped() && !m_video->writeFailed; ++frame)
            AddFrame(*image, int(frame), hold);
        // The image is unloaded (when it was not loaded before) once its
        // last frame is drawn and written.
        hold.reset();
        if (ownFile)
            added = FinishVideoFile();
    }
    return added ? 1 : 0;
}

bool CExportVideoManager::FinishVideoFile()
{
    if (!m_video)
        return false;
    while (!m_video->pending.empty())
        WriteOldestFrame();
    std::unique_ptr<OpenVideo> file = std::move(m_video);
    if (Stopped()) {
        // Cancelled in the middle: the file is not complete and not wanted.
        DiscardVideoFile(*file);
        return false;
    }
    const bool closed = file->writer->Close();
    const bool complete = closed && !file->writeFailed && !file->lostFrame && file->frames > 0;
    QString error = closed && !file->writeFailed ? QString() : file->writer->GetLastError();
    file->writer.reset();
    if (complete) {
        // The file's name, or the first free "_00001" variant: an earlier
        // export (or any other file) of that name is never replaced.
        const QByteArray& temporary = file->aside->Temporary();
        const QString written = TryUniqueFileNames(
            file->path, [&temporary](const QString& candidate) { return MoveWithoutReplacing(temporary, candidate); });
        if (!written.isEmpty()) {
            file->aside.reset();
            AddExportedFile(written);
            RecordObjectResult(true);
            return true;
        }
        error = GetErrorMessage(errno);
    }
    DiscardVideoFile(*file);
    RecordObjectResult(false, error);
    return false;
}

ExportResult RunExportVideo(const ContainerAndObject& nodes, const QString& folder,
                            const settings::ExportVideo& settings, bool interactive)
{
    CExportVideoManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
