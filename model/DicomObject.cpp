#include "model/DicomObject.h"

#include "foundation/DicomDateTime.h"
#include "model/PixelDataExtent.h"
#include "model/SpecificCharacterSet.h"

#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace {
// The value a truncated file ends inside, when it was left on disk.
struct CutValue {
    std::uint64_t declaredBytes = 0; // 0: no value was cut
    std::uint64_t presentBytes = 0;
};

// Reads a file through one descriptor and a small buffer. DCMTK's own file
// producer learns the size by seeking to the end through stdio, which reads
// the file's last block (mostly pixel data) and allocates a stdio buffer for
// every header read; on a folder of thousands of images that was a sixth of
// the import's time.
class HeaderFileProducer : public DcmProducer
{
public:
    explicit HeaderFileProducer(const char* name)
    {
        // Without O_NONBLOCK opening a FIFO would wait for a writer; only
        // regular files are read (stdio could not seek in anything else).
        m_fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {
        };
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_condition = EC_InvalidFilename;
            return;
        }
        m_size = offile_off_t(info.st_size);
    }
    offile_off_t FileSize() const { return m_size; }
    // The first buffer of the file, read now if nothing was read yet.
    std::pair<const char*, std::size_t> Head()
    {
        if (good() && m_bufferLength == 0 && m_position == 0 && m_size > 0) {
            const ssize_t got = ReadAt(m_buffer, sizeof m_buffer, 0);
            if (got > 0) {
                m_bufferStart = 0;
                m_bufferLength = got;
            }
        }
        return {m_buffer, std::size_t(m_bufferStart == 0 ? m_bufferLength : 0)};
    }
    ~HeaderFileProducer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeaderFileProducer(const HeaderFileProducer&) = delete;
    HeaderFileProducer& operator=(const HeaderFileProducer&) = delete;

    OFBool good() const override { return m_condition.good(); }
    OFCondition status() const override { return m_condition; }
    OFBool eos() override { return !good() || m_position >= m_size; }
    offile_off_t avail() override { return good() && m_position < m_size ? m_size - m_position : 0; }

    offile_off_t read(void* target, offile_off_t length) override
    {
        if (!good() || target == nullptr)
            return 0;
        char* out = static_cast<char*>(target);
        offile_off_t done = 0;
        while (done < length && m_position < m_size) {
            const bool buffered = m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength;
            if (!buffered) {
                const offile_off_t wanted = length - done;
                // Large values go straight to their target.
                if (wanted >= offile_off_t(sizeof m_buffer)) {
                    const ssize_t got = ReadAt(out + done, std::size_t(wanted), m_position);
                    if (got <= 0)
                        break;
                    m_position += got;
                    done += got;
                    continue;
                }
                const ssize_t got = ReadAt(m_buffer, sizeof m_buffer, m_position);
                if (got <= 0)
                    break;
                m_bufferStart = m_position;
                m_bufferLength = got;
            }
            const offile_off_t chunk = std::min(length - done, m_bufferStart + m_bufferLength - m_position);
            std::memcpy(out + done, m_buffer + (m_position - m_bufferStart), std::size_t(chunk));
            m_position += chunk;
            done += chunk;
        }
        return done;
    }

    offile_off_t skip(offile_off_t length) override
    {
        if (!good())
            return 0;
        const offile_off_t skipped = std::min(length, m_size - m_position);
        if (skipped < length) {
            // A value left on disk that the file ends inside (DCMTK skips
            // values it does not load): only its first bytes are there.
            m_cutValue.declaredBytes = std::uint64_t(length);
            m_cutValue.presentBytes = std::uint64_t(skipped);
        }
        m_position += skipped;
        return skipped;
    }
    const CutValue& Cut() const { return m_cutValue; }

    void putback(offile_off_t count) override
    {
        if (count > m_position)
            m_condition = EC_PutbackFailed;
        else
            m_position -= count;
    }

private:
    ssize_t ReadAt(char* target, std::size_t length, offile_off_t at)
    {
        for (;;) {
            const ssize_t got = ::pread(m_fd, target, length, off_t(at));
            if (got >= 0 || errno != EINTR) {
                if (got < 0)
                    m_condition = EC_InvalidStream;
                return got;
            }
        }
    }

    int m_fd = -1;
    OFCondition m_condition = EC_Normal;
    offile_off_t m_size = 0;
    offile_off_t m_position = 0;
    offile_off_t m_bufferStart = 0;
    offile_off_t m_bufferLength = 0;
    CutValue m_cutValue;
    char m_buffer[16384];
};

// The stream over that producer. Values left on disk are read later through
// DCMTK's ordinary file stream, from the same name and offset.
class HeaderFileStream : public DcmInputStream
{
public:
    explicit HeaderFileStream(const char* fileName)
        : DcmInputStream(&m_producer), m_producer(fileName), m_name(fileName)
    {
    }
    std::pair<const char*, std::size_t> Head() { return m_producer.Head(); }
    std::uint64_t FileSize() const { return std::uint64_t(m_producer.FileSize()); }
    const CutValue& Cut() const { return m_producer.Cut(); }
    DcmInputStreamFactory* newFactory() const override
    {
        // Behind a decompression filter offsets are not file offsets: such
        // values are read at once.
        if (currentProducer() != &m_producer)
            return nullptr;
        return new DcmInputFileStreamFactory(OFFilename(m_name.c_str()), tell());
    }

private:
    HeaderFileProducer m_producer;
    std::string m_name;
};

// What DcmFileFormat::loadFile does, through the stream above.
// `probe`, when set, sees the first bytes first and may refuse the file.
OFCondition LoadHeader(DcmFileFormat& file, const char* name, Uint32 maxReadLength, CDicomObject::HeadProbe probe,
                       const QString& path, std::uint64_t& fileBytes, CutValue& cut)
{
    HeaderFileStream stream(name);
    fileBytes = stream.FileSize();
    OFCondition status = stream.status();
    if (status.bad())
        return status;
    if (probe) {
        const auto [head, size] = stream.Head();
        if (!probe(head, size, path))
            return EC_InvalidStream;
    }
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    status = file.readUntilTag(stream, EXS_Unknown, EGL_withoutGL, maxReadLength, DCM_UndefinedTagKey);
    file.transferEnd();
    cut = stream.Cut();
    return status;
}

// How many bytes of native pixel data the file can hold: its size, or what
// is left of the value when the file ends inside the pixel data kept on disk.
std::uint64_t NativePixelBytesBound(DcmItem& dataset, std::uint64_t fileBytes, const CutValue& cut)
{
    DcmElement* pixels = nullptr;
    if (cut.declaredBytes != 0 && dataset.findAndGetElement(DCM_PixelData, pixels).good() && pixels != nullptr &&
        !pixels->valueLoaded() && pixels->getLengthField() == cut.declaredBytes)
        return cut.presentBytes;
    return fileBytes;
}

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
        tagTreeReady = !tagRows.empty();
        m_tagRowCount = tagRows.size();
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
    std::uint64_t fileBytes = 0;
    CutValue cut;
    const OFCondition status = LoadHeader(*file, name.constData(), 4096, probe, path, fileBytes, cut);
    if (status.bad() || !file->getDataset())
        return false;
    // Counts the attributes declare are believed only as far as the pixel
    // data holds frames (a deflated dataset may hold more than its file's size).
    DcmDataset* read = file->getDataset();
    const bool deflated = DcmXfer(read->getOriginalXfer()).getStreamCompression() != ESC_none;
    if (!deflated)
        DropValuesLongerThan(*read, fileBytes);
    DropFragmentsTheJpegCodecCannotWalk(*read);
    const PixelDataExtent extent = MeasurePixelData(*read, deflated ? 0 : NativePixelBytesBound(*read, fileBytes, cut));
    {
        std::lock_guard lock(m_fileMutex);
        // Reading the same file again after Unload keeps the geometries: views
        // and workers may hold pointers to them, and they already follow the
        // image's turns and flips. A different file gets new ones.
        if (!imagePlane || m_geometryPath != path) {
            DcmDataset* dataset = file->getDataset();
            auto shared = std::make_unique<FrameGeometry>(dataset);
            FrameGeometryList frames = BuildFrameGeometries(dataset, *shared, extent.frames);
            imagePlane = std::move(shared);
            framePlanes = std::move(frames);
            m_geometryPath = path;
        }
        loadedFile = std::move(file);
        m_pixelExtent = extent;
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
    tagRows.clear();
    if (!stop.stop_requested() && builder)
        builder(*this, stop, tagRows);
    {
        std::lock_guard lock(tagReadyMutex);
        m_tagBuildRunning = false;
        // A stopped build leaves its callers waiting for the next one.
        if (!stop.stop_requested()) {
            tagTreeReady = true;
            m_tagRowCount = tagRows.size();
            waiting.swap(m_tagWaiters);
        }
    }
    for (auto& callback : waiting)
        callback();
}

std::vector<DicomTagNode> CDicomObject::CopyTagRows()
{
    std::lock_guard rowsLock(tagMutex);
    return tagRows;
}

std::vector<DicomTagNode> CDicomObject::CopyTagRowsForEditing()
{
    std::lock_guard rowsLock(tagMutex);
    std::vector<DicomTagNode> rows = tagRows;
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
    tagRows.clear();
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
