#include "model/DicomObject.h"

#include "foundation/DicomDateTime.h"
#include "model/DicomFileReading.h"
#include "model/PixelDataExtent.h"
#include "model/SpecificCharacterSet.h"

#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace {
// Every live DICOM object, so that a rewritten file can unload all objects
// that read it (several windows may have opened the same file).
struct LiveObjects {
    std::mutex mutex;
    std::unordered_set<CDicomObject*> objects;
};
LiveObjects& Live()
{
    static LiveObjects live;
    return live;
}
void Register(CDicomObject* object)
{
    std::lock_guard lock(Live().mutex);
    Live().objects.insert(object);
}
void Deregister(CDicomObject* object)
{
    std::lock_guard lock(Live().mutex);
    Live().objects.erase(object);
}
} // namespace

CDicomObject::CDicomObject(CollectionObjectType type) : CCollectionObject(type)
{
    Register(this);
}

CDicomObject::CDicomObject(CDicomObject&& other) noexcept : CCollectionObject(CollectionTypeNone)
{
    Register(this);
    other.StopTagTreeBuild();
    {
        std::lock_guard rowsLock(other.tagMutex);
        tagRows = std::move(other.tagRows);
        other.ClearTagRowsLocked();
    }
    {
        std::lock_guard readyLock(tagReadyMutex);
        m_tagRowCount = tagRows ? tagRows->size() : 0;
        tagTreeReady = m_tagRowCount > 0;
    }
    std::lock_guard lock(other.m_fileMutex);
    framePlanes = std::move(other.framePlanes);
    imagePlane = std::move(other.imagePlane);
    workingFile = std::move(other.workingFile);
    loadedFile = std::move(other.loadedFile);
    instanceNumber = other.instanceNumber;
    sopInstanceUid = std::move(other.sopInstanceUid);
    acquisitionTime = std::move(other.acquisitionTime);
    m_geometryPath = std::move(other.m_geometryPath);
    m_pixelExtent = other.m_pixelExtent;
    m_readingNote = std::move(other.m_readingNote);
    m_headerKeysRead = other.m_headerKeysRead.load();
    other.framePlanes.clear();
    other.instanceNumber = 0;
    other.sopInstanceUid.clear();
    other.acquisitionTime.clear();
}

CDicomObject::~CDicomObject()
{
    Deregister(this);
    StopTagTreeBuild();
}

void CDicomObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
    DrawAnnotationLayer(graphics, options);
}

bool CDicomObject::ContainsText(QStringView text) const
{
    return FieldContains(fileName, text);
}

void CDicomObject::ReadSortKeys()
{
    const auto datasetLock = LockLoadedDataset();
    DcmDataset* dataset = GetLoadedDataset();
    if (!dataset)
        return;
    Sint32 number = 0;
    const std::int32_t readNumber = dataset->findAndGetSint32(DCM_InstanceNumber, number).good() ? number : 0;
    if (readNumber != instanceNumber)
        instanceNumber = readNumber;
    // Texts are assigned only when they change: a reload after Unload must not
    // write strings that other threads may be reading.
    auto assign = [dataset](const DcmTagKey& tag, QString& field) {
        OFString text;
        const QString value = dataset->findAndGetOFString(tag, text).good()
                                  ? QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.length()))
                                  : QString();
        if (value != field)
            field = value;
    };
    assign(DCM_SOPInstanceUID, sopInstanceUid);
    assign(DCM_AcquisitionTime, acquisitionTime);
}

bool CDicomObject::ReadHeaderKeys(bool release)
{
    if (m_headerKeysRead.load())
        return true;
    const bool wasLoaded = GetLoadedFile() != nullptr;
    if (!LoadFileFormat())
        return false;
    if (release && !wasLoaded)
        Unload();
    return true;
}

bool CDicomObject::Unload()
{
    ReleaseFileFormats();
    return true;
}

bool CDicomObject::LoadFileFormat()
{
    return LoadFileFormat(nullptr);
}

bool CDicomObject::LoadFileFormat(HeadProbe probe)
{
    // One load at a time: a second caller waits until the keys are read too.
    std::lock_guard loadLock(m_formatLoadMutex);
    if (GetLoadedFile())
        return true;
    auto file = std::make_unique<DcmFileFormat>();
    const QByteArray name = path.toUtf8();
    // Values above 4 KiB stay in the file until first used, so the file must
    // stay readable while the object is loaded.
    DicomFileReadOptions options;
    options.maxReadLength = 4096;
    options.groupLength = EGL_withoutGL;
    if (probe)
        options.probe = [probe, this](const char* head, std::size_t size) { return probe(head, size, path); };
    DicomFileReadResult read;
    const OFCondition status = ReadDicomFile(*file, name.constData(), options, &read);
    if (status.bad() || !file->getDataset())
        return false;
    // Values past the data set's end are no part of it.
    const std::uint64_t fileBytes = read.extent.end;
    // Counts the attributes declare are believed only as far as the pixel
    // data holds frames (a deflated dataset may hold more than its file's size).
    DcmDataset* dataset = file->getDataset();
    const bool deflated = DcmXfer(dataset->getOriginalXfer()).getStreamCompression() != ESC_none;
    if (!deflated)
        DropValuesLongerThan(*dataset, fileBytes);
    DropFragmentsTheJpegCodecCannotWalk(*dataset);
    const PixelDataExtent extent =
        MeasurePixelData(*dataset, deflated ? 0 : fileBytes, PixelDataFileBytes(read), ItemValueCut(read));
    {
        std::lock_guard lock(m_fileMutex);
        // Reading the same file again after Unload keeps the geometries: views
        // and workers may hold pointers to them, and they already follow the
        // image's turns and flips. A different file gets new ones.
        if (!imagePlane || m_geometryPath != path) {
            auto shared = std::make_unique<FrameGeometry>(dataset);
            FrameGeometryList frames = BuildFrameGeometries(dataset, *shared, extent.frames);
            imagePlane = std::move(shared);
            framePlanes = std::move(frames);
            m_geometryPath = path;
        }
        loadedFile = std::move(file);
        m_pixelExtent = extent;
        m_readingNote = QString::fromStdString(read.note);
    }
    // A tag-row build may start as soon as the file is visible.
    auto datasetLock = LockLoadedDataset();
    ReadSortKeys();
    // After the derived classes' keys too (an image's frame count).
    m_headerKeysRead = true;
    return true;
}

bool CDicomObject::LoadFromFile(bool progressive, bool showJob)
{
    std::lock_guard lock(m_loadMutex);
    if (IsLoaded())
        return true;
    return Load(path, progressive, showJob);
}

DcmFileFormat* CDicomObject::GetLoadedFile() const
{
    std::lock_guard lock(m_fileMutex);
    return loadedFile.get();
}

DcmDataset* CDicomObject::GetLoadedDataset() const
{
    DcmFileFormat* file = GetLoadedFile();
    return file ? file->getDataset() : nullptr;
}

DcmFileFormat* CDicomObject::GetFileFormat()
{
    // The copy walks the loaded dataset.
    auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_fileMutex);
    if (!workingFile && loadedFile)
        workingFile = std::make_unique<DcmFileFormat>(*loadedFile);
    return workingFile.get();
}

DcmFileFormat* CDicomObject::GetFileFormatForDecoding()
{
    auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_fileMutex);
    if (workingFile || !loadedFile)
        return workingFile.get();
    // The sequence is out of the loaded dataset only while the copy is made,
    // under the dataset's lock that every reader of it holds, and comes back
    // as the same object at the same place: the rows and walks that point
    // into it stay valid.
    DcmDataset* dataset = loadedFile->getDataset();
    DcmElement* frames = dataset ? dataset->remove(DCM_PerFrameFunctionalGroupsSequence) : nullptr;
    struct PutBack {
        DcmDataset* dataset;
        DcmElement* frames;
        ~PutBack()
        {
            if (frames)
                dataset->insert(frames);
        }
    } putBack{dataset, frames};
    workingFile = std::make_unique<DcmFileFormat>(*loadedFile);
    return workingFile.get();
}

void CDicomObject::ReleaseFileFormats()
{
    StopTagTreeBuild();
    // Held while the files go, so that a build started meanwhile walks
    // nothing instead of a freed dataset.
    std::lock_guard rowsLock(tagMutex);
    ClearTagRowsLocked();
    auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_fileMutex);
    workingFile.reset();
    loadedFile.reset();
}

void CDicomObject::SetLoadedFiles(std::unique_ptr<DcmFileFormat> working, std::unique_ptr<DcmFileFormat> loaded)
{
    std::lock_guard lock(m_fileMutex);
    workingFile = std::move(working);
    loadedFile = std::move(loaded);
}

void CDicomObject::DropWorkingCopy()
{
    auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_fileMutex);
    workingFile.reset();
}

bool CDicomObject::GetTagValueText(const DcmTagKey& tag, QString& out) const
{
    auto datasetLock = LockLoadedDataset();
    DcmDataset* dataset = GetLoadedDataset();
    DcmElement* element = nullptr;
    if (!dataset || dataset->findAndGetElement(tag, element, OFFalse).bad() || !element)
        return false;
    auto ansi = [element] {
        OFString text;
        element->getOFStringArray(text);
        return QString::fromUtf8(text.c_str(), qsizetype(text.length()));
    };
    switch (element->getVR()) {
    case EVR_DA: {
        out = ansi();
        if (!out.isEmpty())
            out = DisplayDicomDate(QStringView(out));
        break;
    }
    case EVR_DS: {
        QStringList numbers;
        const unsigned long count = element->getVM();
        for (unsigned long i = 0; i < count; ++i) {
            Float64 value = 0;
            if (element->getFloat64(value, i).good())
                numbers.append(QString::number(value, 'f', 2));
        }
        out = numbers.isEmpty() ? ansi() : numbers.join(QLatin1Char('\\'));
        break;
    }
    case EVR_TM: {
        out = DecodeElementString(element, GetCharsetCodePages(dataset));
        if (!out.isEmpty())
            out = DisplayDicomTime(QStringView(out));
        break;
    }
    case EVR_DT: {
        out = DecodeElementString(element, GetCharsetCodePages(dataset));
        if (!out.isEmpty())
            out = DisplayDicomDateTime(QStringView(out));
        break;
    }
    default:
        out = DecodeElementString(element, GetCharsetCodePages(dataset));
        break;
    }
    return true;
}

// --- tag rows -------------------------------------------------------------------

void CDicomObject::RequestTagRows(std::function<void()> done, TagRowBuilder builder)
{
    std::unique_ptr<std::jthread> finished;
    {
        std::lock_guard lock(tagReadyMutex);
        if (m_tagBuildRunning) {
            if (done)
                m_tagWaiters.push_back(std::move(done));
            return;
        }
        // A build that ended leaves its thread object behind.
        finished = std::move(tagThread);
        if (!tagTreeReady || m_tagRowCount == 0) {
            if (done)
                m_tagWaiters.push_back(std::move(done));
            done = nullptr;
            tagTreeReady = false;
            m_tagBuildRunning = true;
            tagThread = std::make_unique<std::jthread>(
                [this, builder](std::stop_token stop) { RunTagBuild(std::move(stop), builder); });
        }
    }
    if (finished && finished->joinable())
        finished->join();
    if (done)
        done();
}

void CDicomObject::RunTagBuild(std::stop_token stop, TagRowBuilder builder)
{
    std::vector<std::function<void()>> waiting;
    std::lock_guard rowsLock(tagMutex);
    tagRows.reset();
    std::vector<DicomTagNode> rows;
    if (!stop.stop_requested() && builder)
        builder(*this, stop, rows);
    tagRows = std::make_shared<const std::vector<DicomTagNode>>(std::move(rows));
    {
        std::lock_guard lock(tagReadyMutex);
        m_tagBuildRunning = false;
        // A stopped build leaves its callers waiting for the next one.
        if (!stop.stop_requested()) {
            tagTreeReady = true;
            m_tagRowCount = tagRows->size();
            waiting.swap(m_tagWaiters);
        }
    }
    for (auto& callback : waiting)
        callback();
}

const std::vector<DicomTagNode>& CDicomObject::GetTagRows() const
{
    static const std::vector<DicomTagNode> kNone;
    return tagRows ? *tagRows : kNone;
}

std::shared_ptr<const std::vector<DicomTagNode>> CDicomObject::ShareTagRows()
{
    std::lock_guard rowsLock(tagMutex);
    return tagRows;
}

std::vector<DicomTagNode> CDicomObject::CopyTagRows()
{
    std::lock_guard rowsLock(tagMutex);
    return tagRows ? *tagRows : std::vector<DicomTagNode>();
}

std::vector<DicomTagNode> CDicomObject::CopyTagRowsForEditing()
{
    std::lock_guard rowsLock(tagMutex);
    std::vector<DicomTagNode> rows = tagRows ? *tagRows : std::vector<DicomTagNode>();
    // The rows are dropped with the loaded file, under the tag mutex: while
    // they exist, their elements belong to it.
    auto datasetLock = LockLoadedDataset();
    for (DicomTagNode& row : rows) {
        if (!row.element || !row.element->isLeaf() || row.element->ident() != EVR_PN)
            continue;
        auto* element = static_cast<DcmElement*>(row.element);
        row.value = DecodeStoredElementString(element, GetCharsetCodePages(element->getParentItem()));
    }
    return rows;
}

bool CDicomObject::IsTagTreeReady() const
{
    std::lock_guard lock(tagReadyMutex);
    return tagTreeReady;
}

void CDicomObject::StopTagTreeBuild()
{
    std::unique_ptr<std::jthread> thread;
    {
        std::lock_guard lock(tagReadyMutex);
        thread = std::move(tagThread);
    }
    if (!thread)
        return;
    thread->request_stop();
    // A callback that unloads its own object must not join its own thread.
    if (thread->get_id() == std::this_thread::get_id())
        thread->detach();
    else if (thread->joinable())
        thread->join();
}

void CDicomObject::DropTagTree()
{
    StopTagTreeBuild();
    std::lock_guard rowsLock(tagMutex);
    ClearTagRowsLocked();
}

void CDicomObject::ClearTagRowsLocked()
{
    tagRows.reset();
    std::lock_guard lock(tagReadyMutex);
    tagTreeReady = false;
    m_tagRowCount = 0;
}

QString CDicomObject::GetLoadedPath() const
{
    std::lock_guard lock(m_fileMutex);
    return loadedFile ? m_geometryPath : QString();
}

void CDicomObject::UnloadObjectsOfPaths(const QSet<QString>& paths)
{
    if (paths.isEmpty())
        return;
    // An object whose last owner is gone may be in the middle of its
    // destructor on another thread (which then waits here to leave the
    // registry, its own fields still whole): only objects still owned are
    // taken, and held until they are unloaded outside the lock.
    std::vector<std::shared_ptr<CDicomObject>> found;
    {
        std::lock_guard lock(Live().mutex);
        for (CDicomObject* object : Live().objects) {
            if (!paths.contains(object->GetLoadedPath()))
                continue;
            if (auto owned = object->weak_from_this().lock())
                found.push_back(std::move(owned));
        }
    }
    for (const auto& object : found)
        object->Unload();
}

const FrameGeometry* CDicomObject::GetImagePlane(std::uint32_t frame) const
{
    if (frame < framePlanes.size() && framePlanes[frame])
        return framePlanes[frame].get();
    return imagePlane.get();
}

FrameGeometry* CDicomObject::GetImagePlane(std::uint32_t frame)
{
    return const_cast<FrameGeometry*>(std::as_const(*this).GetImagePlane(frame));
}

void CDicomObject::RestoreFileGeometries()
{
    auto datasetLock = LockLoadedDataset();
    DcmDataset* dataset = GetLoadedDataset();
    if (!dataset)
        return;
    const FrameGeometry shared(dataset);
    const FrameGeometryList frames = BuildFrameGeometries(dataset, shared, m_pixelExtent.frames);
    std::lock_guard lock(m_fileMutex);
    if (imagePlane)
        *imagePlane = shared;
    for (std::size_t i = 0; i < framePlanes.size() && i < frames.size(); ++i)
        if (framePlanes[i] && frames[i])
            *framePlanes[i] = *frames[i];
}

void CDicomObject::SetGeometries(std::unique_ptr<FrameGeometry> shared, FrameGeometryList frames)
{
    imagePlane = std::move(shared);
    framePlanes = std::move(frames);
}
