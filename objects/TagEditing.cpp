#include "objects/TagEditing.h"

#include "foundation/AsideFiles.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "model/DicomLists.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/SpecificCharacterSet.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomClassification.h"
#include "objects/DicomTagTree.h"
#include "platform/HookRegistry.h"

#include <QDate>
#include <QFileInfo>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

std::atomic<ITagEditDatabase*> g_database{nullptr};
const HookDeclaration kDeclared{"SetTagEditDatabase", [] { return g_database.load() != nullptr; }};

// Conditions of our own that carry a text (a path, a system error).
constexpr unsigned short kEditModule = 1024 + 23;
OFCondition EditError(unsigned short code, const QString& text)
{
    return OFCondition(kEditModule, code, OF_error, text.toUtf8().constData());
}

// --- tags and places ------------------------------------------------------------

// A tag text of an edit: "(gggg,eeee)" or a dictionary keyword; white space
// (the rows' indentation) is ignored. The whole text must be the tag.
bool ParseEditTag(const QString& text, DcmTag& tag)
{
    std::string compact;
    for (const char c : text.toStdString()) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    }
    OFString rest(compact.c_str());
    return !compact.empty() && DcmPath::parseTagFromPath(rest, tag).good() && rest.empty();
}

// Rows of a sequence's content are indented; such a row without its element
// or path cannot say where it lies, and is never applied to the top level.
bool IsIndented(const QString& tagText)
{
    return tagText.startsWith(u' ');
}

// Every element, item and sequence of the item, so that the element pointer
// of an edit is used only while it still belongs to the dataset.
std::unordered_set<DcmObject*> ObjectsOf(DcmItem* item)
{
    std::unordered_set<DcmObject*> objects;
    if (!item)
        return objects;
    DcmStack stack;
    while (item->nextObject(stack, OFTrue).good())
        objects.insert(stack.top());
    return objects;
}

// Where an element inside a sequence lies: "(SSSS,SSSS)[i]." per level, then
// its own tag. Empty for a top-level element or when the chain is broken.
QString NestedPath(DcmObject* element, DcmItem* dataset, int& level)
{
    QString path = QStringLiteral("(%1,%2)")
                       .arg(element->getGTag(), 4, 16, QLatin1Char('0'))
                       .arg(element->getETag(), 4, 16, QLatin1Char('0'));
    int items = 0;
    DcmObject* parent = element->getParent();
    while (parent && parent != dataset) {
        if (parent->ident() != EVR_item)
            return {};
        DcmObject* sequence = parent->getParent();
        if (!sequence || sequence->ident() != EVR_SQ)
            return {};
        auto* sq = static_cast<DcmSequenceOfItems*>(sequence);
        long index = -1;
        const std::vector<DcmItem*> siblings = ItemsOf(*sq);
        if (const auto it = std::find(siblings.begin(), siblings.end(), parent); it != siblings.end())
            index = long(it - siblings.begin());
        if (index < 0)
            return {};
        path = QStringLiteral("(%1,%2)[%3].")
                   .arg(sequence->getGTag(), 4, 16, QLatin1Char('0'))
                   .arg(sequence->getETag(), 4, 16, QLatin1Char('0'))
                   .arg(index) +
               path;
        ++items;
        parent = sequence->getParent();
    }
    if (parent != dataset || items == 0)
        return {};
    // Position counted from the dataset: a sequence and an item per level.
    level = 2 * items;
    return path;
}

// The element at a nested path of another file; null when that file has
// none there (nothing is created inside sequences).
DcmElement* FindAtPath(DcmDataset* dataset, const QString& path, const DcmTagKey& tag)
{
    DcmPathProcessor processor;
    processor.checkPrivateReservations(OFFalse);
    if (processor.findOrCreatePath(dataset, path.toStdString().c_str(), OFFalse).bad())
        return nullptr;
    OFList<DcmPath*> results;
    if (processor.getResults(results) == 0)
        return nullptr;
    DcmPathNode* last = results.front()->back();
    DcmObject* object = last ? last->m_obj : nullptr;
    if (!object || !object->isLeaf() || object->getTag() != tag)
        return nullptr;
    return static_cast<DcmElement*>(object);
}

// --- values in the dataset's character set (model/SpecificCharacterSet.h) ---

bool PutValue(DcmDataset* dataset, DcmElement* element, const QString& value)
{
    if (!element)
        return false;
    // Text inside a sequence item goes in the set that applies there; the
    // meta header has none of its own and keeps the dataset's rule.
    DcmItem* owner = element->getParentItem();
    if (owner && owner->ident() == EVR_metainfo)
        owner = nullptr;
    const std::string bytes = EncodeEditedText(*dataset, owner, element->ident(), value);
    return element->putString(bytes.c_str(), Uint32(bytes.size())).good();
}

// --- one edit ---------------------------------------------------------------------

// The item an edit of this tag belongs in: the meta header for group 0002.
DcmItem* TargetItem(DcmFileFormat& file, const DcmTagKey& tag)
{
    if (tag.getGroup() == 0x0002)
        return file.getMetaInfo();
    return file.getDataset();
}

// A new element of the tag: its dictionary VR, or the VR the row names when
// the dictionary knows none (private and unknown tags).
DcmElement* NewElement(DcmTag tag, const DicomTagNode& edit)
{
    if (tag.getEVR() == EVR_UN || tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UNKNOWN2B) {
        const DcmVR named(edit.vr.trimmed().toLatin1().constData());
        if (named.isStandard() && named.getEVR() != EVR_UN)
            tag.setVR(named);
        else
            tag.setVR(DcmVR(EVR_UN));
    }
    DcmElement* element = nullptr;
    if (DcmItem::newDicomElementWithVR(element, tag).bad())
        return nullptr;
    return element;
}

DcmElement* InsertNew(DcmItem* item, const DcmTag& tag, const DicomTagNode& edit)
{
    DcmElement* element = NewElement(tag, edit);
    if (!element)
        return nullptr;
    if (item->insert(element, OFTrue).bad()) {
        delete element;
        return nullptr;
    }
    DcmElement* inserted = nullptr;
    return item->findAndGetElement(tag, inserted, OFFalse).good() ? inserted : nullptr;
}

void ApplyOne(DcmFileFormat& file, const DicomTagNode& edit, DcmObject* element)
{
    DcmDataset* dataset = file.getDataset();
    DcmTag tag;
    if (element)
        tag = element->getTag();
    else if (!ParseEditTag(edit.tag, tag))
        return;
    const bool nested = !edit.path.isEmpty();
    if (!element && !nested && IsIndented(edit.tag))
        return;
    DcmItem* item = TargetItem(file, tag);
    switch (edit.state) {
    case TagEditAdd:
        PutValue(dataset, InsertNew(item, tag, edit), edit.value);
        break;
    case TagEditChange: {
        DcmElement* target = nullptr;
        if (element)
            target = element->isLeaf() ? static_cast<DcmElement*>(element) : nullptr;
        else if (nested)
            target = FindAtPath(dataset, edit.path, tag);
        else if (item->findAndGetElement(tag, target, OFFalse).bad() || !target)
            target = InsertNew(item, tag, edit);
        PutValue(dataset, target, edit.value);
        break;
    }
    case TagEditDelete:
        if (element) {
            DcmItem* parent = element->getParentItem();
            if (parent && parent->remove(element) == element)
                delete element;
        } else if (nested) {
            DcmPathProcessor processor;
            processor.checkPrivateReservations(OFFalse);
            Uint32 deleted = 0;
            processor.findOrDeletePath(dataset, edit.path.toStdString().c_str(), deleted);
        } else {
            item->findAndDeleteElement(tag, OFFalse, OFFalse);
        }
        break;
    default:
        break;
    }
}

// Media Storage SOP Class and Instance UID follow the dataset's, so a file
// whose UIDs were edited does not contradict itself.
void UpdateMetaUids(DcmFileFormat& file, const std::vector<DicomTagNode>& edits)
{
    DcmMetaInfo* meta = file.getMetaInfo();
    if (!meta || meta->card() == 0)
        return;
    bool touched = false;
    for (const DicomTagNode& edit : edits) {
        DcmTag tag;
        if (edit.state != TagEditNone && ParseEditTag(edit.tag, tag) &&
            (tag == DCM_SOPClassUID || tag == DCM_SOPInstanceUID))
            touched = true;
    }
    if (!touched)
        return;
    OFString uid;
    if (file.getDataset()->findAndGetOFStringArray(DCM_SOPClassUID, uid, OFFalse).good())
        meta->putAndInsertString(DCM_MediaStorageSOPClassUID, uid.c_str());
    if (file.getDataset()->findAndGetOFStringArray(DCM_SOPInstanceUID, uid, OFFalse).good())
        meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, uid.c_str());
}

// --- writing ----------------------------------------------------------------------

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file itself when `path` is a link: the link stays, its target changes.
QString ResolveTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return path;
}

// DCMTK's stream over a descriptor of ours, so that every write error is
// seen (a full disk, a size limit). DCMTK hands over each element header on
// its own: small pieces are gathered into a buffer, large values go straight
// to the file.
class DescriptorConsumer : public DcmConsumer
{
public:
    explicit DescriptorConsumer(int fd) : m_fd(fd) {}
    OFBool good() const override { return m_error == 0; }
    OFCondition status() const override { return m_error == 0 ? EC_Normal : EC_InvalidStream; }
    OFBool isFlushed() const override { return m_used == 0; }
    offile_off_t avail() const override { return m_error == 0 ? OFstatic_cast(offile_off_t, 1) << 30 : 0; }
    offile_off_t write(const void* data, offile_off_t length) override
    {
        if (m_error != 0)
            return 0;
        const auto* bytes = static_cast<const char*>(data);
        const std::size_t size = std::size_t(length);
        if (m_used + size <= sizeof m_buffer) {
            std::memcpy(m_buffer + m_used, bytes, size);
            m_used += size;
            return length;
        }
        flush();
        if (size < sizeof m_buffer) {
            std::memcpy(m_buffer, bytes, size);
            m_used = size;
            return m_error == 0 ? length : 0;
        }
        return WriteAll(bytes, size) ? length : 0;
    }
    void flush() override
    {
        if (m_used > 0 && WriteAll(m_buffer, m_used))
            m_used = 0;
    }
    int Error() const { return m_error; }

private:
    bool WriteAll(const char* bytes, std::size_t size)
    {
        std::size_t done = 0;
        while (m_error == 0 && done < size) {
            const ssize_t written = ::write(m_fd, bytes + done, size - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                m_error = written < 0 ? errno : EIO;
            else
                done += std::size_t(written);
        }
        return m_error == 0;
    }

    int m_fd;
    int m_error = 0;
    std::size_t m_used = 0;
    char m_buffer[65536];
};

class DescriptorStream : public DcmOutputStream
{
public:
    explicit DescriptorStream(int fd) : DcmOutputStream(&m_consumer), m_consumer(fd) {}
    // Everything written goes to the file, also what a compression filter
    // handed on after DCMTK's own flush.
    void FlushAll()
    {
        flush();
        m_consumer.flush();
    }
    int Error() const { return m_consumer.Error(); }

private:
    DescriptorConsumer m_consumer;
};

// A file written beside the one it replaces, waiting to be renamed over it.
struct PendingWrite {
    QString path;         // as the object knows it
    QByteArray temporary; // the new file
    QByteArray target;    // the file it replaces (a link's target)
    OFCondition status;   // of the write, then of the commit
    // The new file stays in the journal of aside writes until it was renamed
    // or removed: a kill meanwhile leaves a temporary the next start removes.
    std::shared_ptr<AsideWrite> journal;
};

// Writes the file to a new file beside `path`, created exclusively and given
// the old file's mode. Every write error is seen; on one the new file is
// removed. The rename waits for CommitWrites, so that all files of an edit
// are written before the first is replaced.
PendingWrite WriteBeside(DcmFileFormat& file, const QString& path)
{
    PendingWrite pending;
    pending.path = path;
    const QString target = ResolveTarget(path);
    pending.target = QFile::encodeName(target);
    struct stat old {
    };
    const bool exists = ::stat(pending.target.constData(), &old) == 0;
    // A read-only file is not replaced, although the folder would allow a
    // new file to be renamed over it.
    if (exists && S_ISREG(old.st_mode) &&
        ((old.st_mode & S_IWUSR) == 0 || ::access(pending.target.constData(), W_OK) != 0)) {
        pending.status = EditError(1, QStringLiteral("%1: %2").arg(path, SystemError(EACCES)));
        return pending;
    }
    pending.journal = BeginAsideWrite(target, u"edit");
    const int fd = pending.journal->Descriptor();
    if (fd < 0) {
        pending.status = EditError(1, QStringLiteral("%1: %2").arg(path, SystemError(pending.journal->Error())));
        return pending;
    }
    pending.temporary = pending.journal->Temporary();
    if (exists)
        ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
    {
        DescriptorStream out(fd);
        DcmWriteCache cache;
        E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
        if (xfer == EXS_Unknown)
            xfer = EXS_LittleEndianExplicit;
        file.transferInit();
        pending.status =
            file.write(out, xfer, EET_ExplicitLength, &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0, EWM_dontUpdateMeta);
        file.transferEnd();
        out.FlushAll();
        error = out.Error();
    }
    // The disk starts writing the file now. Nothing waits for it: a wait for
    // every file of a series doubled the time of an edit, and the file
    // systems of desktops (ext4, btrfs) write a file replaced by a rename
    // before the rename itself.
    if (error == 0 && pending.status.good())
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // What was written must read back as a dataset before it replaces the
    // old file (values are left on the disk: this reads the headers only).
    if (error == 0 && pending.status.good()) {
        DcmFileFormat check;
        if (ReadDicomFile(check, pending.temporary.constData(), DicomFileReadOptions(256)).bad() ||
            check.getDataset()->card() == 0)
            pending.status = EditError(5, QStringLiteral("the written file does not read back"));
    }
    if (error != 0 || pending.status.bad()) {
        ::unlink(pending.temporary.constData());
        pending.temporary.clear();
        const QString reason = error != 0 ? SystemError(error) : QString::fromUtf8(pending.status.text());
        pending.status = EditError(1, QStringLiteral("%1: %2").arg(path, reason));
    }
    return pending;
}

// Renames each new file over the file it replaces and unloads every object
// that had read one of those files. A failure removes the new file and leaves
// the old one as it was.
void CommitWrites(std::vector<PendingWrite>& writes)
{
    std::vector<PendingWrite*> written;
    for (PendingWrite& write : writes) {
        if (write.status.good() && !write.temporary.isEmpty())
            written.push_back(&write);
    }
    auto fail = [](PendingWrite& write, int error) {
        ::unlink(write.temporary.constData());
        write.status = EditError(1, QStringLiteral("%1: %2").arg(write.path, SystemError(error)));
    };
    QSet<QString> replaced;
    for (PendingWrite* write : written) {
        if (::rename(write->temporary.constData(), write->target.constData()) != 0)
            fail(*write, errno);
        else
            replaced.insert(write->path);
    }
    CDicomObject::UnloadObjectsOfPaths(replaced);
}

void RecordFailure(std::vector<TagEditFailure>* failures, const QString& path, const OFCondition& status)
{
    if (!failures)
        return;
    QString reason = QString::fromUtf8(status.text());
    // Our own texts start with the path already.
    if (reason.startsWith(path + QStringLiteral(": ")))
        reason = reason.mid(path.size() + 2);
    failures->push_back({path, reason});
}

// Reads the files again into a tree of their own, as the import files them.
std::shared_ptr<CDicomContainer> ReadTree(const std::vector<QString>& paths)
{
    auto tree = std::make_shared<CDicomContainer>();
    for (const QString& path : paths) {
        auto image = std::make_shared<CDCMImageObject>(path);
        if (!image->LoadFileFormat())
            continue;
        std::shared_ptr<CDicomObject> leaf = ClassifyLoaded(image, true);
        if (!leaf)
            continue;
        tree->AddObject(leaf);
        leaf->Unload();
    }
    return tree;
}

// The edits applied to one object's loaded file, which is then written beside
// the file (see WriteBeside) and unloaded. With `findPlaces` the edits of
// nested elements learn where the elements lie first, so that other files can
// be edited at the same place. The answer is the status of the write so far.
OFCondition EditObject(CDicomObject& object, std::vector<DicomTagNode>& edits, bool findPlaces,
                       std::vector<PendingWrite>& pending)
{
    if (edits.empty() || !object.GetLoadedFile())
        return EC_IllegalParameter;
    // A build walks the loaded dataset: it ends before anything is read here.
    object.StopTagTreeBuild();
    OFCondition status;
    {
        std::lock_guard rowsLock(object.GetTagMutex());
        auto datasetLock = object.LockLoadedDataset();
        DcmFileFormat* file = object.GetLoadedFile();
        if (!file)
            return EC_IllegalParameter;
        DcmDataset* dataset = file->getDataset();
        std::unordered_set<DcmObject*> present = ObjectsOf(dataset);
        if (findPlaces) {
            for (DicomTagNode& edit : edits) {
                if (!edit.element || !present.count(edit.element) || edit.element->getParent() == dataset)
                    continue;
                int level = -1;
                edit.path = NestedPath(edit.element, dataset, level);
                edit.level = edit.path.isEmpty() ? -1 : level;
            }
        }
        for (DcmObject* o : ObjectsOf(file->getMetaInfo()))
            present.insert(o);
        // The file is about to be replaced: values still on disk are read now.
        status = dataset->loadAllDataIntoMemory();
        if (status.good()) {
            for (const DicomTagNode& edit : edits) {
                // An element pointer from rows of an earlier load is not used.
                DcmObject* element = edit.element && present.count(edit.element) ? edit.element : nullptr;
                ApplyOne(*file, edit, element);
                if (element && edit.state == TagEditDelete)
                    present.erase(element);
            }
            UpdateMetaUids(*file, edits);
            if (DcmMetaInfo* meta = file->getMetaInfo(); meta && meta->tagExists(DCM_FileMetaInformationGroupLength))
                meta->computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit);
            pending.push_back(WriteBeside(*file, object.GetPath()));
            status = pending.back().status;
        } else {
            status = EditError(2, QStringLiteral("%1: %2").arg(object.GetPath(), QString::fromUtf8(status.text())));
        }
        object.ClearTagRowsLocked();
    }
    object.Unload();
    return status;
}

// ApplyTagEditsToSubtree without the commit.
bool EditSubtree(CCollectionObject* node, CDicomObject* skip, const std::vector<DicomTagNode>& edits,
                 std::vector<TagEditFailure>* failures, std::vector<PendingWrite>& pending)
{
    if (!node)
        return false;
    const CollectionObjectType type = node->GetType();
    if (type != CollectionTypeSeries && type != CollectionTypeStudy && type != CollectionTypePatient) {
        if (!IsDicomObjectType(type) || node == skip)
            return false;
        auto* object = static_cast<CDicomObject*>(node);
        // Files that are not loaded are read for the edit.
        if (!object->LoadFileFormat()) {
            RecordFailure(failures, object->GetPath(), EditError(3, QStringLiteral("the file cannot be read")));
            return false;
        }
        std::vector<DicomTagNode> copy = edits;
        const OFCondition status = EditObject(*object, copy, false, pending);
        if (status.bad())
            RecordFailure(failures, object->GetPath(), status);
        return status.good();
    }
    bool written = false;
    for (CDicomSeries* series : CollectSeries(node)) {
        for (const std::shared_ptr<CDicomObject>& object : series->GetObjects()) {
            if (object && EditSubtree(object.get(), skip, edits, failures, pending))
                written = true;
        }
    }
    return written;
}

// Commits the writes; each that failed then is recorded. True when at least
// one file was replaced.
bool CommitAndRecord(std::vector<PendingWrite>& pending, std::vector<TagEditFailure>* failures)
{
    CommitWrites(pending);
    bool replaced = false;
    for (const PendingWrite& write : pending) {
        if (write.status.good())
            replaced = true;
        else if (!write.temporary.isEmpty())
            RecordFailure(failures, write.path, write.status);
    }
    return replaced;
}

} // namespace

void SetTagEditDatabase(ITagEditDatabase* database)
{
    g_database = database;
}

ITagEditDatabase* GetTagEditDatabase()
{
    return g_database;
}

QString TagEditValueProblem(const DcmTagKey& key, const QString& value, DcmEVR vr)
{
    if (value.isEmpty())
        return {};
    DcmTag tag(key);
    if (vr != EVR_UNKNOWN && DcmVR(vr).isStandard())
        tag.setVR(DcmVR(vr));
    const DcmEVR evr = tag.getEVR();
    // Only text values are judged: binary values and sequences are not typed.
    if (!DcmVR(evr).isaString() || evr == EVR_UN)
        return {};
    const QString vrName = QString::fromLatin1(tag.getVRName());
    const auto refuse = [&](const QString& form) {
        QString text = QStringLiteral("\"%1\" is not a valid value of VR %2").arg(value, vrName);
        if (!form.isEmpty())
            text += QStringLiteral(": ") + form;
        return text + QLatin1Char('.');
    };
    QString form;
    switch (evr) {
    case EVR_DA:
        form = QStringLiteral("a date is written as YYYYMMDD, for example 20240131");
        break;
    case EVR_TM:
        form = QStringLiteral("a time is written as HHMMSS (hours 00 to 23), for example 143000");
        break;
    case EVR_DT:
        form = QStringLiteral("a date and time is written as YYYYMMDDHHMMSS");
        break;
    case EVR_AS:
        form = QStringLiteral("an age is written as three digits and D, W, M or Y, for example 045Y");
        break;
    case EVR_DS:
        form = QStringLiteral("a decimal number, for example 72.5");
        break;
    case EVR_IS:
        form = QStringLiteral("a whole number");
        break;
    default:
        break;
    }
    DcmElement* made = nullptr;
    if (DcmItem::newDicomElementWithVR(made, tag).bad() || !made)
        return {};
    std::unique_ptr<DcmElement> element(made);
    const QByteArray bytes = value.toUtf8();
    if (element->putString(bytes.constData(), Uint32(bytes.size())).bad() || element->checkValue("1-n", OFFalse).bad())
        return refuse(form);
    const QStringList values = value.split(u'\\');
    // The toolkit checks the form only: a date must also exist.
    if (evr == EVR_DA || evr == EVR_DT) {
        for (const QString& one : values) {
            if (one.size() >= 8 && !QDate::fromString(one.left(8), QStringLiteral("yyyyMMdd")).isValid())
                return refuse(form);
        }
    }
    // The toolkit knows each VR's limit (a person name's applies per group).
    const Uint32 limit = DcmVR(evr).getMaxValueLength();
    if (evr != EVR_PN && limit > 0 && limit < 0xFFFFFFFF && DcmVR(evr).isaString()) {
        for (const QString& one : values) {
            if (Uint32(one.size()) > limit)
                return QStringLiteral("\"%1\" is longer than VR %2 allows (%3 characters).")
                    .arg(one, vrName)
                    .arg(limit);
        }
    }
    return {};
}

QString TagEditsProblem(const std::vector<DicomTagNode>& edits)
{
    QStringList problems;
    for (const DicomTagNode& edit : edits) {
        if (edit.state != TagEditAdd && edit.state != TagEditChange)
            continue;
        DcmTag tag;
        if (!ParseEditTag(edit.tag, tag))
            continue;
        const DcmVR named(edit.vr.trimmed().toLatin1().constData());
        const QString problem =
            TagEditValueProblem(tag, edit.value, edit.vr.trimmed().isEmpty() ? EVR_UNKNOWN : named.getEVR());
        if (!problem.isEmpty())
            problems << edit.tag.trimmed() + QLatin1Char(' ') + GetTagDescription(tag) + QStringLiteral(": ") + problem;
    }
    return problems.join(QLatin1Char('\n'));
}

OFCondition ApplyTagEditsToFile(CDicomObject& object, const std::vector<DicomTagNode>& edits)
{
    std::vector<DicomTagNode> copy = edits;
    std::vector<PendingWrite> pending;
    const OFCondition status = EditObject(object, copy, false, pending);
    if (pending.empty())
        return status;
    CommitWrites(pending);
    return pending.front().status;
}

bool ApplyTagEditsToSubtree(CCollectionObject* node, CDicomObject* skip, const std::vector<DicomTagNode>& edits,
                            std::vector<TagEditFailure>* failures)
{
    std::vector<PendingWrite> pending;
    EditSubtree(node, skip, edits, failures, pending);
    return CommitAndRecord(pending, failures);
}

QStringList TagEditTargetFiles(CDicomObject* object, int scope)
{
    QStringList files;
    if (!object)
        return files;
    CCollectionObject* node = nullptr;
    if (scope == TagEditScopeSeries)
        node = GetParentSeries(object);
    else if (scope == TagEditScopeStudy)
        node = GetParentStudy(object);
    else if (scope == TagEditScopePatient)
        node = GetParentPatient(object);
    std::vector<QString> paths;
    if (node)
        CollectFilePaths(node, paths);
    files << object->GetPath();
    for (const QString& path : paths)
        if (path != object->GetPath())
            files << path;
    return files;
}

OFCondition ApplyTagEdits(CDicomObject* object, std::vector<DicomTagNode> edits, int scope,
                          std::vector<TagEditFailure>* failures)
{
    std::vector<DicomTagNode> consumed = std::move(edits);
    edits.clear();
    if (consumed.empty() || !object || !object->GetLoadedFile())
        return EC_IllegalParameter;
    std::vector<TagEditFailure> failed;

    // Nested elements are found in the other files by their place. Every
    // file is written first and all are committed together.
    std::vector<PendingWrite> pending;
    OFCondition own = EditObject(*object, consumed, true, pending);
    if (own.bad())
        RecordFailure(&failed, object->GetPath(), own);
    const bool ownWritten = own.good();
    // The object's dataset is gone; other files are edited by tag and place.
    for (DicomTagNode& edit : consumed)
        edit.element = nullptr;

    std::vector<QString> paths;
    CCollectionObject* node = nullptr;
    switch (scope) {
    case TagEditScopeImage:
        paths.push_back(object->GetPath());
        break;
    case TagEditScopeSeries:
        node = GetParentSeries(object);
        break;
    case TagEditScopeStudy:
        node = GetParentStudy(object);
        break;
    case TagEditScopePatient:
        node = GetParentPatient(object);
        break;
    default:
        break;
    }
    if (node) {
        EditSubtree(node, object, consumed, &failed, pending);
        CollectFilePaths(node, paths);
    } else if (scope >= TagEditScopeSeries && scope <= TagEditScopePatient) {
        paths.push_back(object->GetPath());
    }
    CommitAndRecord(pending, &failed);
    if (ownWritten && !pending.empty())
        own = pending.front().status;

    if (ITagEditDatabase* database = GetTagEditDatabase(); database && !paths.empty()) {
        const std::vector<std::int64_t> studies = database->FindStudiesOfFiles(paths);
        if (!studies.empty()) {
            std::shared_ptr<CDicomContainer> tree = ReadTree(database->GetStudiesFilePaths(studies));
            if (!database->ReplaceStudies(studies, *tree))
                failed.push_back({QString(), QStringLiteral("the local database could not be updated")});
        }
    }
    consumed.clear();

    if (failures)
        failures->insert(failures->end(), failed.begin(), failed.end());
    if (own.bad())
        return own;
    if (failed.empty())
        return own;
    QString text = QStringLiteral("The edits could not be written everywhere:");
    for (const TagEditFailure& f : failed)
        text += QLatin1Char('\n') + (f.path.isEmpty() ? f.reason : f.path + QStringLiteral(": ") + f.reason);
    return EditError(4, text);
}
