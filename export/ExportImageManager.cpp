#include "export/ExportImageManager.h"

#include "export/ExportRendering.h"
#include "export/PictureFiles.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Units.h"
#include "graphics/GraphicsOptions.h"
#include "model/CollectionObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageObject.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

ExportFramePlacement PlacementFor(const CImageObject& image, const settings::ExportImage& settings,
                                  const std::optional<ExportViewState>& view)
{
    ExportFramePlacement placement;
    if (settings.imageSize == settings::SizeCurrent && view) {
        // What the view shows, at the view's size.
        placement.width = view->clientWidth;
        placement.height = view->clientHeight;
        placement.fit = false;
        placement.zoom = view->zoom;
        placement.pan = view->pan;
    } else if (settings.imageSize == settings::SizeCustom) {
        placement.width = int(std::min<std::uint32_t>(settings.customImageSizeX, 1u << 16));
        placement.height = int(std::min<std::uint32_t>(settings.customImageSizeY, 1u << 16));
    } else {
        placement.width = int(image.GetWidth());
        placement.height = int(image.GetHeight());
        placement.pixelForPixel = true;
    }
    return placement;
}

} // namespace

CExportImageManager::CExportImageManager(const QString& destinationFolder, const settings::ExportImage& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

unsigned CExportImageManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                                          unsigned imageNumber)
{
    if (!object || (object->GetType() != CollectionTypeDicomImage && object->GetType() != CollectionTypeCommonImage))
        return 0;
    auto* image = dynamic_cast<CImageObject*>(object);
    if (!image)
        return 0;
    ImageTask task;
    task.image = image;
    task.dicom = object->GetType() == CollectionTypeDicomImage;
    // The frame count is in the file's attributes, known before the pixels
    // are loaded: a leaf made from a DICOMDIR record reads its header first.
    if (task.dicom && m_settings.exportFrame)
        if (auto* dicom = dynamic_cast<CDCMImageObject*>(object)) {
            dicom->ReadHeaderKeys(false);
            task.frames = std::max(image->GetFileFrameCount(), 1u);
        }
    task.folder = folder;
    task.view = ActiveExportView();
    task.seriesNumber = seriesNumber;
    task.imageNumber = imageNumber;
    QueueTask([this, task](const std::atomic<bool>& stop) { ExportImageTask(task, stop); });
    return task.frames;
}

void CExportImageManager::ExportImageTask(const ImageTask& task, const std::atomic<bool>& stop)
{
    CImageObject& image = *task.image;
    const bool wasLoaded = image.IsLoaded();
    // A multi-frame image loads progressively, as a view loads it: each
    // frame is drawn as its chunk arrives, and a Cancel is seen between
    // frames and while one is awaited.
    if (!wasLoaded && !image.Open(true, false)) {
        RecordObjectResult(false);
        return;
    }

    const QString extension = GetImageFormatExtension(m_settings.imageFormat);
    const QString base = MakeFileNameBase(m_settings.fileNamePrefix);
    const bool everyFrame = task.dicom && m_settings.exportFrame;
    int firstFrame = 0;
    if (!everyFrame && task.dicom && task.view)
        firstFrame = std::clamp(task.view->currentFrame, 0, std::max(int(image.GetFileFrameCount()) - 1, 0));
    const unsigned files = everyFrame ? task.frames : 1;

    bool allWritten = true;
    QString error;
    for (unsigned i = 0; i < files; ++i) {
        const int frame = everyFrame ? int(i) : firstFrame;
        const ExportFrameState state = AwaitExportFrame(image, unsigned(frame), &stop);
        // Cancelled: the pictures written so far stay, and the frames not
        // tried are no failure; nor are those a load that ended short never read.
        if (state == ExportFrameState::Stopped || (state == ExportFrameState::PastTheEnd && everyFrame))
            break;
        QString path =
            task.folder + FormatString(u"%s-%05u-%05u%s", base, task.seriesNumber, task.imageNumber + i, extension);
        QString fileError;
        if (RenderImageToFile(image, frame, path, m_settings, task.view, fileError)) {
            AddExportedFile(path);
        } else {
            allWritten = false;
            error = fileError;
        }
    }
    if (!wasLoaded)
        image.Unload();
    RecordObjectResult(allWritten, error);
}

bool RenderImageToFile(CImageObject& image, int frame, QString& path, const settings::ExportImage& settings,
                       const std::optional<ExportViewState>& view, QString& error)
{
    if (!CreateFolderTree(GetFolderPart(path))) {
        error = GetErrorMessage(errno);
        return false;
    }
    const ExportFramePlacement placement = PlacementFor(image, settings, view);
    GraphicsOptions options;
    options.frame = frame;
    options.overlayMode = settings.exportOverlayType;
    options.showAnnotations = settings.exportAnnotations;
    options.render.colorMap = view ? view->colorMap : 0;
    const QImage picture = RenderExportFrame(image, options, placement);
    if (picture.isNull()) {
        error = GetErrorMessage(placement.width > 0 && placement.height > 0 ? ENOMEM : EINVAL);
        return false;
    }

    // Written into a hidden temporary beside the name, which it gets only
    // when complete: a kill or a full disk leaves no cut picture under a
    // name of the export.
    const std::unique_ptr<AsideWrite> aside = BeginAsideWrite(path, u"export", 0666);
    const int descriptor = aside->Descriptor();
    if (descriptor < 0) {
        error = GetErrorMessage(aside->Error());
        return false;
    }
    const QByteArray& temporary = aside->Temporary();
    QFile file;
    bool written = file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                   WritePictureFile(file, picture, settings.imageFormat, int(settings.jpeg_quality), error);
    if (!file.isOpen())
        ::close(descriptor);
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        error = file.errorString();
    }
    QString target;
    if (written) {
        PictureWriteGate().Pass();
        // An existing file (or one another task names at the same moment)
        // is never replaced: the first free "_00001" variant is taken.
        target = TryUniqueFileNames(
            path, [&temporary](const QString& candidate) { return MoveWithoutReplacing(temporary, candidate); });
        if (target.isEmpty())
            error = GetErrorMessage(errno);
    }
    if (target.isEmpty()) {
        ::unlink(temporary.constData());
        return false;
    }
    path = target;
    return true;
}

CTestGate& PictureWriteGate()
{
    static CTestGate gate;
    return gate;
}

ExportResult RunExportImages(const ContainerAndObject& nodes, const QString& folder,
                             const settings::ExportImage& settings, bool interactive)
{
    CExportImageManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
