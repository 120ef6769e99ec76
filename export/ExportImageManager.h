#pragma once
// "Export to pictures": every image of the scope drawn as the viewer shows
// it (window, colour map, overlay text, annotations) at its own size, the
// active view's size or a custom size, and written as BMP, GIF, JPEG, PNG,
// TIFF or an enhanced metafile: one file per image, or one per frame of a
// multi-frame DICOM image. One pool task per image, so images are drawn in
// parallel; a task leaves its image loaded or not, as it found it, and sees
// a Cancel between frames.
#include "export/BaseExportManager.h"
#include "export/ExportEnvironment.h"
#include "foundation/TestGate.h"
#include "settings/ExportImage.h"

#include <atomic>
#include <optional>

class CImageObject;

class CExportImageManager : public CBaseExportManager
{
public:
    CExportImageManager(const QString& destinationFolder, const settings::ExportImage& settings);

    // Queues the image's task; answers the image numbers it uses: the frame
    // count of a DICOM image when every frame gets a file, else 1; 0 for
    // anything that is not a DICOM image or a picture.
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    bool CreateSubFolders() const override { return m_settings.createSubFolder; }
    QString GetFileNamePrefix() const override { return m_settings.fileNamePrefix; }
    QString GetFileKind() const override { return QStringLiteral("img"); }

    // What one task draws and where.
    struct ImageTask {
        CImageObject* image = nullptr;
        bool dicom = false;  // a DICOM image, else an ordinary picture
        unsigned frames = 1; // files of a DICOM image with every frame exported
        QString folder;
        std::optional<ExportViewState> view; // the active view when the task was queued
        unsigned seriesNumber = 0;
        unsigned imageNumber = 0;
    };
    // Draws and writes the image's files; `stop` is the run's Cancel, seen
    // between frames and while a frame still loading is awaited.
    void ExportImageTask(const ImageTask& task, const std::atomic<bool>& stop);

private:
    const settings::ExportImage m_settings;
};

// Draws `frame` of the image and writes it to `path`, or, when a file of
// that name exists, to the first free "<name>_00001<extension>" ...; `path`
// then holds the name written. The picture is written aside and named only
// when complete. False, with the system's or the encoder's text in `error`,
// when nothing was written (no file is left behind).
bool RenderImageToFile(CImageObject& image, int frame, QString& path, const settings::ExportImage& settings,
                       const std::optional<ExportViewState>& view, QString& error);
// Tests only. Passed between writing a picture's temporary and naming it.
CTestGate& PictureWriteGate();

// Exports the scope named by the section's `target` into `folder` and
// reports the outcome (see FinishExportRun).
ExportResult RunExportImages(const ContainerAndObject& nodes, const QString& folder,
                             const settings::ExportImage& settings, bool interactive);
