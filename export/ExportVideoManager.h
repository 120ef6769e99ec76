#pragma once
// "Export to video": the frames of an image, a series, a study, a patient or
// everything opened, drawn as the viewer shows them, into MP4, WMV or AVI
// files. One file per level chosen by the settings (or one for the whole
// export), each opened with the size and rate of its first image; images of
// other sizes are fitted into its frame.
//
// The walk runs as one task on the export's worker (under the progress
// dialog when interactive, so the window stays responsive and Cancel stops
// between frames), with one writer open at a time. Frames are drawn a few
// ahead on a small pool of their own and handed to the writer in order, so
// drawing overlaps encoding while memory stays bounded by that window. A
// multi-frame image still loading (a view loads it progressively, and so
// does the export) gives each frame as its chunk arrives, and a Cancel
// ends the wait for the next one. The writer fills a hidden temporary; a
// file gets its name only when every frame went in and the writer finished
// it; otherwise the temporary is removed and the writer's error text is
// kept for the report.
#include "export/BaseExportManager.h"
#include "export/ExportEnvironment.h"
#include "settings/ExportVideo.h"

#include <QImage>

#include <memory>
#include <optional>

class CImageObject;
class IVideo;
class thread_pool;

class CExportVideoManager : public CBaseExportManager
{
public:
    CExportVideoManager(const QString& destinationFolder, const settings::ExportVideo& settings);
    ~CExportVideoManager() override;

    // True when at least one file was written.
    bool Export(std::int32_t scope, const ContainerAndObject& nodes, bool interactive) override;
    // 1 when the image's frames went into the open file, or into a file of
    // its own that was written; 0 otherwise. The numbers are not used.
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    bool ExportSeries(CDicomSeries* series, unsigned seriesIndex, const QString& folder) override;
    bool ExportStudy(CDicomStudy* study, const QString& folder) override;
    bool ExportPatient(CDicomPatient* patient, const QString& folder) override;
    bool ExportAllPatients(CDicomContainer* container, const QString& folder) override;
    QString GetFileKind() const override { return QStringLiteral("mov"); }

    // The writer of a new file at `path` (the hidden temporary the video is
    // written into: the container does not follow the name) whose frames
    // are drawn like `firstImage`; sets the frame size and rate of the file.
    virtual std::unique_ptr<IVideo> CreateWriter(const QString& path, CImageObject& firstImage);
    // One frame at the open file's size, or a null picture.
    QImage RenderFrame(CImageObject& image, int frame) const;
    // ".mp4", ".wmv" or ".avi".
    QString VideoExtension() const;

    // Frames per second of a file whose first image shows a frame every `ms`
    // milliseconds: rounded, 1 to 1000 (whole-millisecond frame times must
    // differ). A time that is not a positive number gives `fallback`.
    static int FramesPerSecondForFrameTime(double ms, int fallback);

    int GetFrameWidth() const { return m_frameWidth; }
    int GetFrameHeight() const { return m_frameHeight; }
    int GetFramesPerSecond() const { return m_framesPerSecond; }

private:
    struct OpenVideo;
    struct ImageHold;
    struct DrawnFrame;

    // Opens the level's file when it owns one and none is open, runs the
    // children, and finishes the file it opened.
    bool ExportLevel(CCollectionObject* node, std::int32_t level, const QString& name, const QString& folder,
                     const std::function<void()>& children);
    bool OpenVideoFile(const QString& name, const QString& folder, CImageObject& firstImage);
    // Closes the open file; names and records it when complete, removes it otherwise.
    bool FinishVideoFile();
    // Drops the file's writer and removes its temporary.
    static void DiscardVideoFile(OpenVideo& file);
    // Queues the drawing of one frame; the oldest drawn frame goes to the
    // writer once the window is full. `hold` keeps the image loaded.
    void AddFrame(CImageObject& image, int frame, const std::shared_ptr<ImageHold>& hold);
    void WriteOldestFrame();
    thread_pool& DrawingPool();
    bool Stopped() const { return m_stop && m_stop->load(); }
    std::int64_t CountFrames(std::int32_t scope, const ContainerAndObject& nodes) const;
    unsigned FramesOf(const CImageObject& image, bool dicom) const;

    const settings::ExportVideo m_settings;
    std::optional<ExportViewState> m_view; // the active view when the export started
    const std::atomic<bool>* m_stop = nullptr;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_framesPerSecond = 0;
    std::unique_ptr<OpenVideo> m_video;
    std::unique_ptr<thread_pool> m_drawing; // during Export
};

// Exports the scope named by the section's `target` into `folder` and
// reports the outcome (see FinishExportRun).
ExportResult RunExportVideo(const ContainerAndObject& nodes, const QString& folder,
                            const settings::ExportVideo& settings, bool interactive);
