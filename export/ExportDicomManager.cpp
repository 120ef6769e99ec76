/*
 * Writes the images of a scope into new Secondary Capture files: one for a whole level of the
 * tree, one per image or one per frame. The walk runs as a single task on the worker. ExportLevel
 * opens a shared output file where the settings place it, the images below add their frames to it,
 * and an image that finds none open makes its own. Opening a file fixes its size and pixel layout
 * for all its images, which decides whether stored values are copied or frames are drawn. Frames
 * gather in memory and reach the disk only when the file is finished; a cancelled file is dropped.
 */
#include "export/ExportDicomManager.h"

#include "export/ExportLevels.h"
#include "export/ExportRendering.h"
#include "export/ExportTexts.h"
#include "model/DicomLists.h"

#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Progress.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/SecondaryCapture.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Frames totalling less than this are joined into one buffer. The default is 2^32 because Write
// passes the buffer's length as a 32-bit number.
std::atomic<std::uint64_t> g_singleBufferLimit{std::uint64_t(1) << 32};

// What the file of a DICOM image says about its stored pixels.
struct StoredPixels {
    bool usable = false; // native monochrome pixels of whole bytes, complete in the file
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    DicomFrameLayout layout; // the frames copied as they are
    // One header describes all frames of a file, so images copied as they are must agree in every
    // field here; DecideLayout compares them with this operator.
    bool operator==(const StoredPixels&) const = default;
};

// DICOM pads text to an even length, so the 11 characters of "MONOCHROME2" are stored with a
// trailing space that must go before the comparison. A missing dataset or attribute gives empty
// text, which counts as not monochrome.
QString Photometric(DcmDataset* dataset)
{
    OFString text;
    if (!dataset || dataset->findAndGetOFString(DCM_PhotometricInterpretation, text).bad())
        return {};
    return QString::fromLatin1(text.c_str()).trimmed();
}

bool IsMonochrome(const QString& photometric)
{
    return photometric == QLatin1String("MONOCHROME1") || photometric == QLatin1String("MONOCHROME2");
}

// Runs `read` on the image's dataset as read from its file (null when it
// cannot be read) while no other thread walks it: DCMTK's element lists keep
// a cursor. Large values such as the pixels stay in the file until read.
template <class Read> auto ReadFileDataset(CDCMImageObject& image, Read read)
{
    DcmDataset* dataset = image.LoadFileFormat() ? image.GetLoadedDataset() : nullptr;
    // The lock lasts until `read` has returned, so callers copy out what they need and keep no
    // pointer into the dataset.
    const auto lock = image.LockLoadedDataset();
    return read(dataset);
}

// Each early return leaves `usable` false, which makes DecideLayout fall back to drawn frames.
StoredPixels ReadStoredPixels(CDCMImageObject& image)
{
    return ReadFileDataset(image, [&image](DcmDataset* dataset) {
        StoredPixels pixels;
        // Compressed pixel data has no fixed number of bytes per frame, so a frame cannot be found
        // by its offset.
        if (!dataset || DcmXfer(dataset->getOriginalXfer()).isEncapsulated())
            return pixels;
        const QString photometric = Photometric(dataset);
        // Filled in the order of `tags`: the indexes 0 to 5 used below depend on that order.
        Uint16 values[6] = {};
        const DcmTagKey tags[6] = {DCM_Rows,       DCM_Columns, DCM_BitsAllocated,
                                   DCM_BitsStored, DCM_HighBit, DCM_PixelRepresentation};
        for (int i = 0; i < 6; ++i)
            if (dataset->findAndGetUint16(tags[i], values[i]).bad())
                return pixels;
        DcmElement* data = nullptr;
        if (!IsMonochrome(photometric) || dataset->findAndGetElement(DCM_PixelData, data).bad() || !data)
            return pixels;
        pixels.rows = values[0];
        pixels.columns = values[1];
        DicomFrameLayout& layout = pixels.layout;
        layout.raw = layout.monochrome = true;
        layout.monochrome1 = photometric == QLatin1String("MONOCHROME1");
        layout.bitsAllocated = values[2];
        layout.bitsStored = values[3];
        layout.highBit = values[4];
        layout.pixelRepresentation = values[5];
        // Covers all frames, not one: 16 bits, 512 x 512 and 10 frames need 2 * 512 * 512 * 10 =
        // 5242880 bytes. The first factor is widened so that the product is formed in 64 bits.
        // Pixel data may be longer than this, for instance by a padding byte, but not shorter.
        const std::uint64_t frameBytes =
            std::uint64_t(layout.bitsAllocated / 8) * pixels.rows * pixels.columns * image.GetFileFrameCount();
        // Packed bit depths (12 bits in 1.5 bytes) are not copied as they are.
        pixels.usable = layout.bitsAllocated % 8 == 0 && layout.bitsAllocated > 0 && frameBytes > 0 &&
                        data->getLength() >= frameBytes;
        return pixels;
    });
}

// The image's attributes without its pixels, which the new file replaces.
std::shared_ptr<DcmDataset> CopyWithoutPixels(CDCMImageObject& image)
{
    return ReadFileDataset(image, [](DcmDataset* dataset) -> std::shared_ptr<DcmDataset> {
        if (!dataset)
            return nullptr;
        auto copy = std::make_shared<DcmDataset>();
        // Elements are cloned because the copy takes ownership of what is inserted, and because
        // the output file may still need them after the image has been unloaded.
        for (DcmElement* element : ElementsOf(*dataset))
            if (element->getTag() != DCM_PixelData)
                copy->insert(static_cast<DcmElement*>(element->clone()));
        return copy;
    });
}

QString PhotometricOf(CDCMImageObject& image)
{
    return ReadFileDataset(image, [](DcmDataset* dataset) { return Photometric(dataset); });
}

// The image shows its stored values untouched: not inverted, filtered, turned or mirrored.
bool ShowsStoredValues(CDCMImageObject& image)
{
    return !image.IsInverted() && !image.IsFiltered() && !image.IsPixelDataTransformed();
}

// Rows and columns are 16-bit values in DICOM: 70000 becomes 65535 and a negative size becomes 0.
std::uint16_t Clamp16(std::int64_t value)
{
    return std::uint16_t(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

} // namespace

// Keep the limit at or below 2^32, since a larger total would not fit the 32-bit length in Write.
// A small limit sends even short files through the frame list.
void DicomOutputFile::SetSingleBufferLimit(std::uint64_t bytes)
{
    g_singleBufferLimit.store(bytes);
}

void DicomOutputFile::Discard()
{
    // Releasing the memory is enough, as nothing is on the disk before Write.
    frames.clear();
}

// Hands all frames to the Secondary Capture writer, in one buffer or as a list. The frames are
// used up whatever the outcome, so a second call finds none and answers false.
bool DicomOutputFile::Write(bool exportTags, bool compress, const std::vector<DicomTagValue>& tagValues)
{
    if (frames.empty()) {
        Discard();
        return false;
    }
    SecondaryCaptureParams params;
    // Without a source dataset the writer gets none of the original attributes. The pointer is
    // borrowed for the call; the output file keeps ownership.
    params.sourceDataset = exportTags ? sourceDataset.get() : nullptr;
    params.compress = compress;
    params.monochrome = layout.monochrome;
    params.monochrome1 = layout.monochrome1;
    params.bitsAllocated = layout.bitsAllocated;
    params.bitsStored = layout.bitsStored;
    params.highBit = layout.highBit;
    params.pixelRepresentation = layout.pixelRepresentation;
    params.storedPixels = layout.raw;
    params.sourceGrid = sourceGrid;

    std::uint64_t total = 0;
    for (const auto& frame : frames)
        total += frame.size();
    bool written = false;
    QString savedAs;
    std::unique_ptr<std::uint8_t[]> buffer;
    // A refused allocation is no error here: `buffer` stays null and the frames go out as a list,
    // which needs no second copy of the pixels.
    if (total < g_singleBufferLimit.load())
        buffer.reset(new (std::nothrow) std::uint8_t[total]);
    if (buffer) {
        // Frames are laid end to end in the order in which they were added, so that order is the
        // frame order of the file.
        std::uint8_t* out = buffer.get();
        for (const auto& frame : frames) {
            std::memcpy(out, frame.data(), frame.size());
            out += frame.size();
        }
        written = CreateSecondaryCaptureFile(path, buffer.get(), std::uint32_t(total), columns, rows,
                                             std::uint32_t(frames.size()), params, tagValues, &savedAs);
    } else {
        std::vector<FrameBuffer> list;
        list.reserve(frames.size());
        // The list points into `frames`, which must therefore stay untouched until the writer has
        // returned; they are cleared only after that.
        for (const auto& frame : frames)
            list.push_back(FrameBuffer{std::uint32_t(frame.size()), frame.data()});
        written = CreateMultiFrameSecondaryCaptureFile(path, list, columns, rows, params, tagValues, &savedAs);
    }
    frames.clear();
    // The file may have been saved under another name than the one asked for, and FinishOutputFile
    // lists `path` as the written file.
    if (written)
        path = savedAs;
    return written;
}

CExportDicomManager::CExportDicomManager(const QString& destinationFolder, const settings::ExportDicom& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

CExportDicomManager::~CExportDicomManager()
{
    if (m_outputFile)
        m_outputFile->Discard();
}

bool CExportDicomManager::Export(std::int32_t exportScope, const ContainerAndObject& nodes, bool interactive)
{
    if (!nodes.root)
        return false;
    if (!FolderExists(m_destinationFolder) && !CreateFolder(m_destinationFolder))
        return false;
    m_scope = exportScope;
    // Read once on the calling thread, before the task that uses it is queued.
    m_view = ActiveExportView();
    // The levels pass `folder` down unchanged and make no sub folders, so a run that ends with
    // exactly one file can be shown in its place.
    m_singleTarget = true;
    // The walk runs as one task on the export's worker, under the progress
    // dialog when interactive: the window stays responsive while frames are
    // drawn (and awaited while the file loads), and Cancel ends the run.
    BeginTasks(interactive);
    // The cast gives null for a worker that shows no progress, and the run then goes on uncounted.
    // The total is cut to what an int can hold.
    if (auto* progress = dynamic_cast<IProgress*>(GetWorker()))
        progress->SetTotal(int(std::min<std::int64_t>(CountFrames(nodes), std::numeric_limits<int>::max())));
    bool exported = false;
    // `exported` is captured by reference, which holds because RunTasks waits for the task even
    // after a Cancel. `nodes` is copied. If the task is skipped, `exported` stays false.
    QueueTask([this, nodes, &exported](const std::atomic<bool>& stop) {
        // The flag belongs to the worker, so the pointer is set only while the walk runs. Stopped
        // and AwaitFrame look at it between steps.
        m_stop = &stop;
        exported = ExportScopeOf(m_scope, nodes, kNoSeriesPosition);
        m_stop = nullptr;
    });
    RunTasks();
    return exported && !GetExportedFiles().isEmpty();
}

// Gives the progress total to match the one step that AddFrame makes per frame: a DICOM image of
// 20 frames and a common image make 21. A frame count of 0 still counts as 1.
std::int64_t CExportDicomManager::CountFrames(const ContainerAndObject& nodes) const
{
    std::vector<CImageObject*> images;
    CollectImages(ScopeNode(m_scope, nodes), images);
    // Mirrors ExportImageFrames, which narrows to one frame only for a single image, with a view
    // at hand and separate files off.
    const bool currentFrameOnly = m_settings.exportOnlyCurrentFrame && !m_settings.exportFrameToSeparateFiles &&
                                  m_scope == ExportScope::TargetImage && m_view;
    std::int64_t frames = 0;
    for (CImageObject* image : images)
        frames += currentFrameOnly || image->GetObjectType() != CollectionTypeDicomImage
                      ? 1
                      : std::max(image->GetFileFrameCount(), 1u);
    return frames;
}

ExportFrameState CExportDicomManager::AwaitFrame(CImageObject& image, const DicomOutputFile& file, unsigned frame)
{
    // Tested first, so that Cancel is also noticed between frames copied from the file, for which
    // nothing is awaited.
    if (Stopped())
        return ExportFrameState::Stopped;
    // Stored values are read from the file, not from the decoded frames.
    if (file.layout.raw)
        return frame < image.GetFileFrameCount() ? ExportFrameState::Ready : ExportFrameState::PastTheEnd;
    return AwaitExportFrame(image, frame, m_stop);
}

// Unlike the base walk, this one does the work as it goes, so its answer tells whether anything
// was exported. The lower levels answer in the same way.
bool CExportDicomManager::ExportAllPatients(CDicomContainer* container, const QString& folder)
{
    if (!container)
        return false;
    const bool owns = LevelOwnsFile(m_settings.separateFiles, m_settings.separateFilesTarget, ExportScope::TargetAll);
    return ExportLevel(container, owns, AllPatientsFileName(FileNameBase()), folder, [&] {
        bool any = false;
        // The call stands before `|| any`: the other way round, the first success would
        // short-circuit and skip the remaining patients. The loops below keep the same order.
        for (const auto& patient : container->GetPatients())
            any = ExportPatient(patient.get(), folder) || any;
        return any;
    });
}

bool CExportDicomManager::ExportPatient(CDicomPatient* patient, const QString& folder)
{
    if (!patient)
        return false;
    const bool owns =
        LevelOwnsFile(m_settings.separateFiles, m_settings.separateFilesTarget, ExportScope::TargetPatient);
    return ExportLevel(patient, owns, PatientFileName(FileNameBase(), *patient), folder, [&] {
        bool any = false;
        for (const auto& study : patient->GetStudies())
            any = ExportStudy(study.get(), folder) || any;
        return any;
    });
}

bool CExportDicomManager::ExportStudy(CDicomStudy* study, const QString& folder)
{
    if (!study)
        return false;
    const bool owns = LevelOwnsFile(m_settings.separateFiles, m_settings.separateFilesTarget, ExportScope::TargetStudy);
    return ExportLevel(study, owns, StudyFileName(FileNameBase(), *study), folder, [&] {
        bool any = false;
        // The position, counted from 1, goes into the series' file name; it has no part in
        // numbering images here.
        unsigned index = 0;
        for (const auto& series : study->GetSeriesList())
            any = ExportSeries(series.get(), ++index, folder) || any;
        return any;
    });
}

bool CExportDicomManager::ExportSeries(CDicomSeries* series, unsigned seriesIndex, const QString& folder)
{
    if (!series)
        return false;
    const bool owns =
        LevelOwnsFile(m_settings.separateFiles, m_settings.separateFilesTarget, ExportScope::TargetSeries);
    return ExportLevel(series, owns, SeriesFileName(FileNameBase(), *series, seriesIndex), folder, [&] {
        bool any = false;
        for (const auto& object : series->GetObjects())
            any = ExportImage(object.get(), folder, 0, 0) != 0 || any;
        return any;
    });
}

// Runs `children` with a shared output file when this level owns one and none is open yet. Inside
// an open file a nested level merely adds to it. If the file cannot be started, the children still
// run and make files of their own.
bool CExportDicomManager::ExportLevel(CCollectionObject* node, bool owns, const QString& name, const QString& folder,
                                      const std::function<bool()>& children)
{
    if (Stopped())
        return false;
    bool opened = false;
    CDCMImageObject* first = nullptr;
    bool firstWasLoaded = true;
    if (owns && !m_outputFile) {
        // Null when the level's first image is not a DICOM image; no shared file is opened then.
        first = dynamic_cast<CDCMImageObject*>(node->GetFirstImage());
        // The file starts from the first image's attributes.
        firstWasLoaded = first && first->IsLoaded();
        // The image stays loaded while the children run, so ExportImage finds it loaded, uses it
        // without a second load and leaves the unloading to this method.
        if (first && (firstWasLoaded || first->Open(true, false))) {
            std::vector<CImageObject*> images;
            CollectImages(node, images);
            m_outputFile = OpenOutputFile(name, folder, *first, images);
            opened = m_outputFile != nullptr;
        }
    }
    const bool any = children();
    if (first && !firstWasLoaded)
        first->Unload();
    if (!opened)
        return any;
    // Moving the file out empties m_outputFile, so the next level of the same kind can open its
    // own.
    std::unique_ptr<DicomOutputFile> file = std::move(m_outputFile);
    // Cancelled in the middle: the file would lack frames and is not wanted.
    if (file->frames.empty() || Stopped()) {
        file->Discard();
        return false;
    }
    return FinishOutputFile(*file);
}

// Answers 1 for an image however many frames it has, and 0 when nothing of it was exported. The
// series and image numbers are ignored, because names come from the level or from a free number in
// the folder.
unsigned CExportDicomManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned, unsigned)
{
    if (!object || (object->GetType() != CollectionTypeDicomImage && object->GetType() != CollectionTypeCommonImage))
        return 0;
    auto* image = dynamic_cast<CImageObject*>(object);
    if (!image)
        return 0;
    if (Stopped())
        return 0;
    // An image that was already loaded may be in use elsewhere, so only one opened here is
    // unloaded afterwards.
    const bool wasLoaded = image->IsLoaded();
    // A multi-frame image loads progressively, as a view loads it: each
    // frame is added as its chunk arrives (AwaitFrame).
    if (!wasLoaded && !image->Open(true, false))
        return 0;
    const bool exported = ExportImageFrames(*image, object, folder);
    if (!wasLoaded)
        image->Unload();
    return exported ? 1 : 0;
}

bool CExportDicomManager::ExportImageFrames(CImageObject& image, CCollectionObject* object, const QString& folder)
{
    const QString base = FileNameBase();
    const bool dicom = object->GetType() == CollectionTypeDicomImage;
    const bool currentFrameOnly = m_settings.exportOnlyCurrentFrame && m_scope == ExportScope::TargetImage;
    // Frames get their own files only while no level's file is open; otherwise they join that
    // file. Common images always take the path below.
    if ((m_settings.exportFrameToSeparateFiles || currentFrameOnly) && dicom && !m_outputFile) {
        unsigned first = 0;
        unsigned count = image.GetFileFrameCount();
        if (currentFrameOnly && !m_settings.exportFrameToSeparateFiles && m_view) {
            // `count` is an end index: current frame 4 gives first 4 and count 5, so the loop runs
            // once. A negative frame is taken as 0. When separate files are also asked for, all
            // frames are written instead.
            first = unsigned(std::max(m_view->currentFrame, 0));
            count = first + 1;
        }
        bool written = false;
        for (unsigned frame = first; frame < count; ++frame) {
            // Asked anew for every frame, because the file before it is on the disk by then. The
            // search starts at frame + 1, and number 7 with the base "dicom" gives "dicom-00007".
            const std::uint32_t number = GetFreeFileNumber(folder, base + QStringLiteral("-*.*"), frame + 1);
            std::unique_ptr<DicomOutputFile> file =
                OpenOutputFile(FormatString(u"%s-%05u", base, number), folder, image, {&image});
            if (!file)
                continue;
            const ExportFrameState state = AwaitFrame(image, *file, frame);
            if (state != ExportFrameState::Ready) {
                // Cancelled, or past the frames a load that ended short read.
                file->Discard();
                break;
            }
            if (AddFrame(image, *file, frame)) {
                written = FinishOutputFile(*file);
            } else {
                file->Discard();
                written = false;
            }
        }
        return written;
    }

    std::unique_ptr<DicomOutputFile> own;
    // Set only when this image makes its own file. A shared file stays with ExportLevel, which
    // finishes it after its last image.
    if (!m_outputFile) {
        const std::uint32_t number = GetFreeFileNumber(folder, base + QStringLiteral("-*.*"), 1);
        own = OpenOutputFile(FormatString(u"%s-%05u", base, number), folder, image, {&image});
        if (!own)
            return false;
    }
    DicomOutputFile& file = own ? *own : *m_outputFile;
    const unsigned frames = dicom ? image.GetFileFrameCount() : 1;
    bool added = false;
    for (unsigned frame = 0; frame < frames; ++frame) {
        if (AwaitFrame(image, file, frame) != ExportFrameState::Ready)
            break; // cancelled, or past the frames a load that ended short read
        // AddFrame is called before `added` is looked at, so the frames after the first success
        // are still added. A frame that fails is left out and the loop goes on.
        added = AddFrame(image, file, frame) || added;
    }
    if (!own)
        return added;
    // Cancelled in the middle: the file would lack frames and is not wanted.
    if (!added || Stopped()) {
        own->Discard();
        return false;
    }
    return FinishOutputFile(*own);
}

// Prepares a file in memory. Size and source attributes come from `image`, while the layout has to
// suit everything in `images`, because the header cannot change once frames are added.
std::unique_ptr<DicomOutputFile> CExportDicomManager::OpenOutputFile(const QString& name, const QString& folder,
                                                                     CImageObject& image,
                                                                     const std::vector<CImageObject*>& images)
{
    auto file = std::make_unique<DicomOutputFile>();
    std::int64_t width = image.GetWidth();
    std::int64_t height = image.GetHeight();
    // ImageSizeKind answers SizeCurrent only when there is a view, so m_view needs no test here;
    // AddFrame relies on the same rule.
    if (ImageSizeKind() == settings::SizeCurrent) {
        width = m_view->clientWidth;
        height = m_view->clientHeight;
    } else if (ImageSizeKind() == settings::SizeCustom) {
        width = m_settings.customImageSizeX;
        height = m_settings.customImageSizeY;
    }
    file->columns = Clamp16(width);
    file->rows = Clamp16(height);
    if (auto* dicom = dynamic_cast<CDCMImageObject*>(&image))
        file->sourceDataset = CopyWithoutPixels(*dicom);
    // Comes after the size has been set, since stored pixels are copied only if they have exactly
    // these rows and columns.
    file->layout = DecideLayout(images, file->columns, file->rows);
    // At their own size, unturned and not resized, the images are drawn
    // pixel for pixel on their own grid (see AddFrame).
    file->sourceGrid = ImageSizeKind() == settings::SizeOriginal && !images.empty() &&
                       std::all_of(images.begin(), images.end(), [&file](const CImageObject* one) {
                           return !one->IsResized() && !one->IsTransformed() && one->GetWidth() == file->columns &&
                                  one->GetHeight() == file->rows;
                       });
    // Nothing is put on the disk before the file is written whole: a name
    // reserved now would stand empty (or half written) for as long as the
    // frames take to draw, and stay so when the run is killed.
    file->path = folder + MakeValidFileName(name) + QStringLiteral(".dcm");
    return file;
}

std::int32_t CExportDicomManager::ImageSizeKind() const
{
    // Without an open view there is no current size, so the original size is used.
    if (m_settings.imageSize == settings::SizeCurrent && !m_view)
        return settings::SizeOriginal;
    return m_settings.imageSize;
}

// Grey needs a monochrome DICOM image, no annotations to draw and no colour map; colour map 0, or
// no view at all, counts as none.
bool CExportDicomManager::IsDrawnGrey(CImageObject& image) const
{
    auto* dicom = dynamic_cast<CDCMImageObject*>(&image);
    if (!dicom || !IsMonochrome(PhotometricOf(*dicom)))
        return false;
    // Annotations and colour maps are drawn in colour.
    if (m_settings.exportAnnotations && HasAnnotations(image))
        return false;
    return !m_view || m_view->colorMap == 0;
}

// Picks one layout for all images of a file, in order of preference: stored values, drawn grey,
// drawn colour. An empty list gives drawn colour.
DicomFrameLayout CExportDicomManager::DecideLayout(const std::vector<CImageObject*>& images, std::uint16_t columns,
                                                   std::uint16_t rows) const
{
    DicomFrameLayout layout;
    bool grey = !images.empty();
    bool raw = grey && ImageSizeKind() == settings::SizeOriginal;
    std::optional<StoredPixels> shared;
    for (CImageObject* image : images) {
        grey = grey && IsDrawnGrey(*image);
        // A single image in colour makes the whole file colour, so the remaining images need no
        // look.
        if (!grey) {
            raw = false;
            break;
        }
        // Stored values are already ruled out, but the loop goes on because a later image may
        // still turn grey into colour.
        if (!raw)
            continue;
        // The static cast holds because IsDrawnGrey has just answered true, which it does only for
        // this class.
        auto* dicom = static_cast<CDCMImageObject*>(image);
        const StoredPixels stored = ReadStoredPixels(*dicom);
        raw = stored.usable && ShowsStoredValues(*dicom) && stored.rows == rows && stored.columns == columns &&
              (!shared || *shared == stored);
        // Comparing each image with the one before is enough: equality carries through, so all of
        // them match the first.
        shared = stored;
    }
    // The multi-frame grayscale classes hold unsigned MONOCHROME2 values
    // only; other stored values of several frames are drawn.
    std::uint64_t frames = 0;
    // Counts over all images of the file: one MONOCHROME1 frame alone can be copied, while two
    // such images of one frame each make 2 and are drawn.
    for (CImageObject* image : images)
        frames += image->GetFileFrameCount();
    if (raw && shared && frames > 1 && (shared->layout.monochrome1 || shared->layout.pixelRepresentation != 0))
        raw = false;
    if (raw && shared)
        return shared->layout;
    // For drawn frames only the choice between grey and colour is made here; the other fields keep
    // their defaults.
    layout.monochrome = grey;
    return layout;
}

// Adds one frame, read from the file or drawn, as the file's layout demands. On false nothing was
// added and the progress has not moved.
bool CExportDicomManager::AddFrame(CImageObject& image, DicomOutputFile& file, unsigned frame)
{
    if (file.layout.raw) {
        // The layout was chosen for this image's stored pixels. Only the
        // frame's bytes are read, little-endian whatever the file's order.
        auto* dicom = dynamic_cast<CDCMImageObject*>(&image);
        if (!dicom)
            return false;
        const std::uint64_t frameBytes = std::uint64_t(file.layout.bitsAllocated / 8) * file.rows * file.columns;
        // With 16 bits and 512 x 512 a frame has 524288 bytes, so frame 3 starts at 1572864.
        const std::uint64_t offset = std::uint64_t(frame) * frameBytes;
        std::vector<std::uint8_t> bytes;
        const bool read = ReadFileDataset(*dicom, [&](DcmDataset* dataset) {
            DcmElement* data = nullptr;
            // The partial read takes 32-bit offsets and lengths, so a frame that ends beyond that
            // range is refused, as is one the pixel data does not fully hold. The check precedes
            // the resize, so no memory is taken for a frame that cannot be read.
            if (!dataset || dataset->findAndGetElement(DCM_PixelData, data).bad() || !data ||
                data->getLength() < offset + frameBytes || offset + frameBytes > std::numeric_limits<Uint32>::max())
                return false;
            bytes.resize(frameBytes);
            return data->getPartialValue(bytes.data(), Uint32(offset), Uint32(frameBytes), nullptr, EBO_LittleEndian)
                .good();
        });
        if (!read)
            return false;
        file.AddFrameData(std::move(bytes));
        StepProgress();
        return true;
    }

    ExportFramePlacement placement;
    placement.width = file.columns;
    placement.height = file.rows;
    if (ImageSizeKind() == settings::SizeCurrent) {
        // The frame is placed with the view's own zoom and pan rather than fitted to the file's
        // size.
        placement.fit = false;
        placement.zoom = m_view->zoom;
        placement.pan = m_view->pan;
    } else if (ImageSizeKind() == settings::SizeOriginal) {
        // Tested for each image, because a shared file has the size of its first image and later
        // ones may differ.
        placement.pixelForPixel = image.GetWidth() == file.columns && image.GetHeight() == file.rows;
    }
    GraphicsOptions options;
    options.zoom = 0.0f;
    options.frame = int(frame);
    options.overlayMode = kOverlayNone;
    options.showAnnotations = m_settings.exportAnnotations;
    options.render.colorMap = m_view ? m_view->colorMap : 0;
    const QImage picture = RenderExportFrame(image, options, placement);
    if (picture.isNull())
        return false;
    // Packed as the layout chosen at opening says, so all frames of the file have the same pixel
    // format.
    file.AddFrameData(PackedPixels(picture, file.layout.monochrome));
    StepProgress();
    return true;
}

void CExportDicomManager::StepProgress()
{
    if (auto* progress = dynamic_cast<IProgress*>(GetWorker()))
        progress->Step(1);
}

// Writes the file and records one result per output file, not per image, so the failure counts of
// this export are counts of files.
bool CExportDicomManager::FinishOutputFile(DicomOutputFile& file)
{
    // Cleared first, so that an error left by an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    const bool written = file.Write(m_settings.exportTags, m_settings.useCompression, m_settings.tagValues);
    // The system's reason when the folder refused the file (no right to
    // write, a full disk); an encoder's failure leaves none.
    const int error = errno;
    if (written)
        AddExportedFile(file.path);
    // A failure without a system error passes empty text, which keeps an earlier reason as the
    // last error. No path is given, so the run's failure list stays empty and the error box shows
    // the message without details.
    RecordObjectResult(written, written || error == 0 ? QString() : GetErrorMessage(error));
    return written;
}

ExportResult RunExportDicom(const ContainerAndObject& nodes, const QString& folder,
                            const settings::ExportDicom& settings)
{
    CExportDicomManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, true);
    // Needs the manager still alive, since the files, counts and last error are read from it after
    // the run.
    return FinishExportRun(manager, written, true);
}
