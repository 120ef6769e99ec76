// Reading a DICOMDIR: patients, studies, series and leaves straight from its
// directory records. Each referenced file's header is read once, as the
// folder road reads it, so a record never files a file the program refuses;
// what the leaf is follows the record.

#include "import/QVImportFactory.h"

#include "import/DirectoryReading.h"
#include "import/ImportTexts.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/UserPrompts.h"
#include "import/ImportObjectKinds.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "model/DicomLists.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/PixelDataExtent.h"
#include "objects/DicomClassification.h"

#include <QDir>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace {
constexpr const char* kEncapsulatedPdfSopClass = "1.2.840.10008.5.1.4.1.1.104.1";

// Turns Referenced File IDs into paths under the DICOMDIR's folder. IDs are
// relative by definition; an absolute one or one that climbs out with ".."
// is refused, and so is one whose real path (links resolved) leaves the
// medium's real folder, so a medium can never make the viewer read other
// local files.
// Media written on case-insensitive systems may be mounted with other letter
// cases, so each component that does not exist as written is matched against
// the folder's entries without regard to case.
class MediaFiles
{
public:
    explicit MediaFiles(QString folder) : m_root(RemoveTrailingBackslash(folder)), m_realRoot(RealPath(m_root)) {}

    enum class Outcome { Found, Missing, Refused };

    Outcome Resolve(const QString& fileId, QString& path)
    {
        QString id = fileId.trimmed();
        if (id.startsWith(QLatin1String("\\\\")) || id.startsWith(QLatin1Char('/')))
            return Outcome::Refused; // network or POSIX absolute path
        if (id.startsWith(QLatin1Char('\\')))
            id.remove(0, 1); // "\DICOM\IMG1" is still relative to the medium
        if (id.size() >= 2 && id[1] == QLatin1Char(':'))
            return Outcome::Refused; // drive letter
        QString current = m_root;
        bool any = false;
        // Components are separated by backslashes; some writers use "/".
        id.replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (const QString& raw : id.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            const QString component = raw.trimmed();
            if (component.isEmpty() || component == QLatin1String("."))
                continue;
            if (component == QLatin1String(".."))
                return Outcome::Refused;
            any = true;
            const QString exact = current + QLatin1Char('/') + component;
            if (PathExists(exact)) {
                current = exact;
                continue;
            }
            const QString match = MatchIgnoringCase(current, component);
            if (match.isEmpty())
                return Outcome::Missing;
            current += QLatin1Char('/') + match;
        }
        if (!any)
            return Outcome::Refused;
        // The text stays under the medium; a link on the way may not.
        const QString real = RealPath(current);
        const QString prefix = m_realRoot.endsWith(QLatin1Char('/')) ? m_realRoot : m_realRoot + QLatin1Char('/');
        if (m_realRoot.isEmpty() || real.isEmpty() || !real.startsWith(prefix))
            return real.isEmpty() ? Outcome::Missing : Outcome::Refused;
        path = current;
        return Outcome::Found;
    }

private:
    // The path with every link resolved; empty when it does not exist.
    static QString RealPath(const QString& path)
    {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
            return {};
        return QFile::decodeName(resolved);
    }

    QString MatchIgnoringCase(const QString& folder, const QString& name)
    {
        auto it = m_listings.find(folder);
        if (it == m_listings.end()) {
            const QStringList entries = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            it = m_listings.emplace(folder, entries).first;
        }
        for (const QString& entry : it->second)
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        return {};
    }

    QString m_root;
    QString m_realRoot;
    std::map<QString, QStringList> m_listings;
};

QString RecordString(DcmItem* record, const DcmTagKey& tag)
{
    OFString value;
    if (record->findAndGetOFStringArray(tag, value).bad())
        return {};
    return FromUtf8(std::string_view(value.c_str(), value.length())).trimmed();
}

// Whether a file's header names a directory: its meta header's class, or the
// directory's own attributes at the start of its data set. Parsing stops
// before the records.
bool LooksLikeDicomDir(const char* name)
{
    DcmFileFormat file;
    DicomFileReadResult read;
    if (ReadDirectoryFile(file, name, read, DcmTagKey(0x0004, 0x1201)).bad())
        return false;
    OFString sopClass;
    if (file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
        sopClass == UID_MediaStorageDirectoryStorage)
        return true;
    for (const DcmElement* element : ElementsOf(*file.getDataset()))
        if (element->getGTag() == 0x0004)
            return true;
    return false;
}

// An offset attribute (first record of the root, next record, first record
// of the level below): 0, which names no record, when it is absent or not
// an offset.
Uint32 OffsetIn(DcmItem& item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    Uint32 offset = 0;
    if (item.findAndGetElement(tag, element).bad() || element == nullptr || element->ident() != EVR_up ||
        element->getUint32(offset).bad())
        return 0;
    return offset;
}

// The directory's records linked into their tree by the byte offsets they
// carry, in time linear in the number of records. The chains are followed in
// the order the toolkit's own directory class follows them: a record, then
// everything below it, then the next record of its level. A record joins the
// tree where that walk meets it first; an offset that names no record, and a
// record met again (a loop, two chains that share a tail), end that chain,
// and nothing is visited twice. The chains waiting to be followed are kept in
// a list, not on the stack, however deep the records nest.
class RecordTree
{
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    explicit RecordTree(DcmDataset& dataset)
    {
        DcmSequenceOfItems* sequence = nullptr;
        if (dataset.findAndGetSequence(DCM_DirectoryRecordSequence, sequence).bad() || sequence == nullptr)
            return;
        std::vector<Uint32> lowerOffsets, nextOffsets;
        std::unordered_map<Uint32, std::uint32_t> byOffset;
        for (DcmItem* item : ItemsOf(*sequence)) {
            auto* record = dynamic_cast<DcmDirectoryRecord*>(item);
            if (record == nullptr || m_records.size() >= kNone)
                continue;
            byOffset[record->getFileOffset()] = std::uint32_t(m_records.size());
            m_records.push_back(record);
            lowerOffsets.push_back(OffsetIn(*record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity));
            nextOffsets.push_back(OffsetIn(*record, DCM_OffsetOfTheNextDirectoryRecord));
        }
        const auto recordAt = [&byOffset](Uint32 offset) {
            const auto found = offset == 0 ? byOffset.end() : byOffset.find(offset);
            return found == byOffset.end() ? kNone : found->second;
        };
        const std::uint32_t root = std::uint32_t(m_records.size());
        m_links.resize(m_records.size() + 1);
        std::vector<bool> linked(m_records.size(), false);
        // Each entry: the next record of a chain still to be followed, and
        // the record (or the root) its chain hangs from.
        struct Pending {
            std::uint32_t record;
            std::uint32_t parent;
        };
        std::vector<Pending> pending{
            {recordAt(OffsetIn(dataset, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity)), root}};
        while (!pending.empty()) {
            const Pending at = pending.back();
            if (at.record == kNone || linked[at.record]) {
                pending.pop_back();
                continue;
            }
            linked[at.record] = true;
            Links& parent = m_links[at.parent];
            if (parent.lastBelow == kNone)
                parent.firstBelow = at.record;
            else
                m_links[parent.lastBelow].next = at.record;
            parent.lastBelow = at.record;
            pending.back().record = recordAt(nextOffsets[at.record]);
            pending.push_back({recordAt(lowerOffsets[at.record]), at.record});
        }
        m_firstOfRoot = m_links[root].firstBelow;
    }

    std::uint32_t FirstOfRoot() const { return m_firstOfRoot; }
    std::uint32_t FirstBelow(std::uint32_t record) const { return m_links[record].firstBelow; }
    std::uint32_t Next(std::uint32_t record) const { return m_links[record].next; }
    DcmDirectoryRecord& Record(std::uint32_t record) const { return *m_records[record]; }

private:
    struct Links {
        std::uint32_t firstBelow = kNone;
        std::uint32_t lastBelow = kNone;
        std::uint32_t next = kNone;
    };
    std::vector<DcmDirectoryRecord*> m_records; // in file order
    std::vector<Links> m_links;                 // per record, then the root's
    std::uint32_t m_firstOfRoot = kNone;
};

// The header of a leaf's file, for attributes its records lack. Large values
// stay on disk.
std::unique_ptr<DcmFileFormat> ReadHeader(const CDicomObject* leaf)
{
    if (!leaf)
        return nullptr;
    auto file = std::make_unique<DcmFileFormat>();
    const QByteArray name = QFile::encodeName(leaf->GetPath());
    if (ReadDicomFile(*file, name.constData(), DicomFileReadOptions(4096)).bad() || !file->getDataset())
        return nullptr;
    return file;
}

void MergeLeaves(CDicomSeries& from, CDicomSeries& into)
{
    for (const auto& object : from.GetObjects())
        if (CDicomObject* kept = into.AddObject(object))
            kept->SetMarkedForRemoval(false);
}

void MergeSeries(CDicomStudy& from, CDicomStudy& into)
{
    for (const auto& series : from.GetSeriesList()) {
        CDicomSeries* kept = into.FindOrAddSeries(series);
        kept->SetMarkedForRemoval(false);
        if (kept != series.get())
            MergeLeaves(*series, *kept);
    }
}

void MergeStudies(CDicomPatient& from, CDicomPatient& into)
{
    for (const auto& study : from.GetStudies()) {
        CDicomStudy* kept = into.FindOrAddStudy(study);
        kept->SetMarkedForRemoval(false);
        if (kept != study.get())
            MergeSeries(*study, *kept);
    }
}

class DicomDirWalk
{
public:
    DicomDirWalk(const RecordTree& tree, const QString& folder, std::atomic<int>& refused,
                 const IImportObjectKinds& kinds)
        : m_tree(tree), m_media(folder), m_refusedIds(refused), m_kinds(kinds)
    {
    }

    void ReadPatient(std::uint32_t at, CDicomContainer& container)
    {
        DcmDirectoryRecord& record = m_tree.Record(at);
        auto probe = std::make_shared<CDicomPatient>(&record);
        CDicomPatient* existing = container.FindPatient(probe.get());
        CDicomPatient* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        for (std::uint32_t sub = m_tree.FirstBelow(at); sub != RecordTree::kNone; sub = m_tree.Next(sub))
            if (m_tree.Record(sub).getRecordType() == ERT_Study)
                ReadStudy(sub, *node);
        if (existing || probe->GetChildCount() == 0)
            return;
        // Patient records often leave out the birth date their files carry;
        // taken before the patient is inserted, so that the same patient
        // read from its files compares equal.
        if (probe->birthDate.isEmpty())
            if (auto header = ReadHeader(probe->GetFirstObject()))
                probe->birthDate = CDicomPatient(header->getDataset(), {}, true).birthDate;
        // An equal patient may have arrived meanwhile (a file task of the
        // same import): its studies then join that patient.
        CDicomPatient* kept = container.FindOrAddPatient(probe);
        if (kept != probe.get()) {
            kept->SetMarkedForRemoval(false);
            MergeStudies(*probe, *kept);
        }
    }

private:
    void ReadStudy(std::uint32_t at, CDicomPatient& patient)
    {
        DcmDirectoryRecord& record = m_tree.Record(at);
        auto probe = std::make_shared<CDicomStudy>(&record);
        CDicomStudy* existing = patient.FindStudy(probe.get());
        CDicomStudy* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        for (std::uint32_t sub = m_tree.FirstBelow(at); sub != RecordTree::kNone; sub = m_tree.Next(sub))
            if (m_tree.Record(sub).getRecordType() == ERT_Series)
                ReadSeries(sub, *node);
        if (existing || probe->GetChildCount() == 0)
            return;
        if (probe->description.isEmpty() || probe->modality.isEmpty())
            if (auto header = ReadHeader(probe->GetFirstObject())) {
                const CDicomStudy fromFile(header->getDataset());
                if (probe->description.isEmpty())
                    probe->description = fromFile.description;
                if (probe->modality.isEmpty())
                    probe->modality = fromFile.modality;
            }
        CDicomStudy* kept = patient.FindOrAddStudy(probe);
        if (kept != probe.get()) {
            kept->SetMarkedForRemoval(false);
            MergeSeries(*probe, *kept);
        }
    }

    void ReadSeries(std::uint32_t at, CDicomStudy& study)
    {
        DcmDirectoryRecord& record = m_tree.Record(at);
        auto probe = std::make_shared<CDicomSeries>(&record);
        CDicomSeries* existing = study.FindSeries(probe.get());
        CDicomSeries* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        // Records below a leaf are not read: the walk goes four levels deep.
        for (std::uint32_t sub = m_tree.FirstBelow(at); sub != RecordTree::kNone; sub = m_tree.Next(sub))
            ReadLeaf(m_tree.Record(sub), *node);
        if (existing || probe->GetChildCount() == 0)
            return;
        // Described before it is inserted, so no reader sees it half done.
        if (probe->description.isEmpty()) {
            if (auto header = ReadHeader(probe->GetFirstObject()))
                probe->description = CDicomSeries(header->getDataset()).description;
            if (probe->description.isEmpty())
                probe->description = ImportTextString(ImportText::NoSeriesDescription);
        }
        CDicomSeries* kept = study.FindOrAddSeries(probe);
        if (kept != probe.get()) {
            kept->SetMarkedForRemoval(false);
            MergeLeaves(*probe, *kept);
        }
    }

    void ReadLeaf(DcmDirectoryRecord& record, CDicomSeries& series)
    {
        const E_DirRecType type = record.getRecordType();
        if (type != ERT_Image && type != ERT_SRDocument && type != ERT_KeyObjectDoc && type != ERT_EncapDoc)
            return;
        Sint32 instanceNumber = 0;
        if (record.findAndGetSint32(DCM_InstanceNumber, instanceNumber).bad())
            instanceNumber = 0;
        const QString fileId = RecordString(&record, DCM_ReferencedFileID);
        if (fileId.isEmpty())
            return;
        QString path;
        switch (m_media.Resolve(fileId, path)) {
        case MediaFiles::Outcome::Refused:
            m_refusedIds.fetch_add(1);
            return;
        case MediaFiles::Outcome::Missing:
            return;
        case MediaFiles::Outcome::Found:
            break;
        }
        if (!IsFile(path))
            return;
        // The file is read as the folder road reads it, and refused with the
        // reading's own line where that refuses it: a record does not make a
        // file the program refuses an image. The leaf itself still follows
        // the record and reads the file again when it is first needed.
        const std::shared_ptr<CDicomObject> read = m_kinds.MakeReader(path);
        if (!read->LoadFileFormat())
            return;
        const std::string sopClass = RecordString(&record, DCM_ReferencedSOPClassUIDInFile).toStdString();
        const std::string syntax = RecordString(&record, DCM_ReferencedTransferSyntaxUIDInFile).toStdString();

        std::shared_ptr<CDicomObject> leaf;
        bool numberFromRecord = true;
        auto fromHeader = [&](bool pdfOnly) -> std::shared_ptr<CDicomObject> {
            numberFromRecord = false;
            std::shared_ptr<CDicomObject> classified = m_kinds.Classify(read, false);
            if (pdfOnly && classified && classified->GetType() != CollectionTypePdf)
                return nullptr;
            return classified;
        };
        switch (type) {
        case ERT_Image:
            if (sopClass.empty())
                leaf = fromHeader(false);
            else if (IsVideoTransferSyntax(syntax))
                leaf = m_kinds.MakeLeaf(CollectionTypeVideo, path);
            else if (IsStructuredReportSopClass(sopClass))
                leaf = m_kinds.MakeLeaf(CollectionTypeStructuredReport, path);
            else if (sopClass == kEncapsulatedPdfSopClass)
                leaf = m_kinds.MakeLeaf(CollectionTypePdf, path);
            else
                leaf = m_kinds.MakeLeaf(CollectionTypeDicomImage, path);
            break;
        case ERT_SRDocument:
        case ERT_KeyObjectDoc:
            numberFromRecord = false;
            leaf = m_kinds.MakeLeaf(CollectionTypeStructuredReport, path);
            break;
        case ERT_EncapDoc:
            // Encapsulated documents other than PDF (CDA, 3D models) have no
            // leaf that could show them.
            if (sopClass == kEncapsulatedPdfSopClass)
                leaf = m_kinds.MakeLeaf(CollectionTypePdf, path);
            else if (sopClass.empty())
                leaf = fromHeader(true);
            break;
        default:
            break;
        }
        if (!leaf)
            return;
        if (numberFromRecord)
            leaf->SetInstanceNumber(instanceNumber);
        if (CDicomObject* kept = series.AddObject(leaf))
            kept->SetMarkedForRemoval(false);
    }

    const RecordTree& m_tree;
    MediaFiles m_media;
    std::atomic<int>& m_refusedIds;
    const IImportObjectKinds& m_kinds;
};
} // namespace

std::shared_ptr<CDicomContainer> CQVImportFactory::ReadDicomDir(const QString& path,
                                                                std::shared_ptr<CDicomContainer> container,
                                                                IContainerOwner* document)
{
    // A folder, a device or a file that does not begin as DICOM is no directory.
    if (!IsFile(path) || !IsDicomFile(path))
        return nullptr;
    try {
        const QByteArray name = QFile::encodeName(path);
        // Only a file whose header looks like a directory is parsed whole
        // (every file opened alone is asked first whether it is one).
        if (!LooksLikeDicomDir(name.constData()))
            return nullptr;
        // The whole directory, once, through the bounded reading: its
        // records come back as the toolkit's directory records, each with
        // its offset in the file. A directory followed by padding ends
        // before it; one record nested past what a reading follows loses
        // that element, not the medium. Longer values than records hold
        // stay on disk.
        DcmFileFormat file;
        DicomFileReadResult read;
        if (ReadDirectoryFile(file, name.constData(), read).bad() || !file.getDataset())
            return nullptr;
        DcmDataset& dataset = *file.getDataset();
        // No value longer than the file can be read; the toolkit would
        // reserve its declared length when it is first used.
        if (DcmXfer(dataset.getOriginalXfer()).getStreamCompression() == ESC_none)
            DropValuesLongerThan(dataset, read.extent.end);
        const RecordTree tree(dataset);
        if (tree.FirstOfRoot() == RecordTree::kNone)
            return nullptr;

        CWaitCursor waitCursor;
        if (!container)
            container = MakeTemporaryContainer(document);
        DicomDirWalk walk(tree, GetFolderPart(path), m_refusedFileIds, *m_kinds);
        bool patientSeen = false;
        for (std::uint32_t record = tree.FirstOfRoot(); record != RecordTree::kNone; record = tree.Next(record)) {
            if (tree.Record(record).getRecordType() != ERT_Patient)
                continue;
            patientSeen = true;
            walk.ReadPatient(record, *container);
        }
        return patientSeen ? container : nullptr;
    } catch (const std::exception&) {
        // Out of memory: read no further, as for an unreadable directory.
        return nullptr;
    }
}
