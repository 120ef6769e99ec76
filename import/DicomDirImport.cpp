// Reading a DICOMDIR: patients, studies, series and leaves straight from its
// directory records, opening referenced files only where a record tells too
// little.

#include "import/QVImportFactory.h"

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
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <climits>
#include <cstdlib>
#include <map>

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
        for (const QString& raw : id.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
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

// Records keep only values their file can hold (see DropValuesLongerThan),
// at every level below `record`.
void DropValuesLongerThanTheFile(DcmDirectoryRecord& record, std::uint64_t fileBytes)
{
    DropValuesLongerThan(record, fileBytes);
    for (DcmDirectoryRecord* sub = record.nextSub(nullptr); sub; sub = record.nextSub(sub))
        DropValuesLongerThanTheFile(*sub, fileBytes);
}

QString RecordString(DcmItem* record, const DcmTagKey& tag)
{
    OFString value;
    if (record->findAndGetOFStringArray(tag, value).bad())
        return {};
    return FromUtf8(std::string_view(value.c_str(), value.length())).trimmed();
}

// Whether a file's header names a directory: its meta header's class, or the
// directory's own attributes at the start of its data set. `end` is where
// its data set ends: before the padding a run of empty elements makes, or at
// the end of the file.
bool LooksLikeDicomDir(const char* name, std::uint64_t& end)
{
    DcmFileFormat file;
    // The whole file is read: a padding after the directory is found only so.
    DicomFileReadOptions options(256);
    DicomFileReadResult read;
    if (ReadDicomFile(file, name, options, &read).bad())
        return false;
    end = read.extent.end;
    OFString sopClass;
    if (file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
        sopClass == UID_MediaStorageDirectoryStorage)
        return true;
    for (const DcmElement* element : ElementsOf(*file.getDataset()))
        if (element->getGTag() == 0x0004)
            return true;
    return false;
}

// The file to give the directory's reader: the file itself, or, when its
// data set ends before the file does, a private copy of the bytes before that
// end, removed again with this object.
class DataSetCopy
{
public:
    DataSetCopy(const QString& path, std::uint64_t end)
    {
        const QFileInfo info(path);
        if (end >= std::uint64_t(info.size())) {
            m_name = QFile::encodeName(path);
            return;
        }
        QFile source(path);
        const QString copy = MakeUniqueFilePath(QString(), QStringLiteral("dir"), QStringLiteral("dcm"));
        QFile target(copy);
        if (copy.isEmpty() || !source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
            return;
        m_copy = copy;
        std::uint64_t left = end;
        QByteArray buffer;
        while (left > 0) {
            buffer = source.read(qint64(std::min<std::uint64_t>(left, 1 << 20)));
            if (buffer.isEmpty() || target.write(buffer) != buffer.size())
                return;
            left -= std::uint64_t(buffer.size());
        }
        if (target.flush())
            m_name = QFile::encodeName(copy);
    }
    ~DataSetCopy()
    {
        if (!m_copy.isEmpty())
            QFile::remove(m_copy);
    }
    DataSetCopy(const DataSetCopy&) = delete;
    DataSetCopy& operator=(const DataSetCopy&) = delete;

    bool Ready() const { return !m_name.isEmpty(); }
    const QByteArray& Name() const { return m_name; }

private:
    QString m_copy;
    QByteArray m_name;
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
    DicomDirWalk(const QString& folder, std::atomic<int>& refused, const IImportObjectKinds& kinds)
        : m_media(folder), m_refusedIds(refused), m_kinds(kinds)
    {
    }

    void ReadPatient(DcmDirectoryRecord& record, CDicomContainer& container)
    {
        auto probe = std::make_shared<CDicomPatient>(&record);
        CDicomPatient* existing = container.FindPatient(probe.get());
        CDicomPatient* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        for (DcmDirectoryRecord* sub = record.nextSub(nullptr); sub; sub = record.nextSub(sub))
            if (sub->getRecordType() == ERT_Study)
                ReadStudy(*sub, *node);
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
    void ReadStudy(DcmDirectoryRecord& record, CDicomPatient& patient)
    {
        auto probe = std::make_shared<CDicomStudy>(&record);
        CDicomStudy* existing = patient.FindStudy(probe.get());
        CDicomStudy* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        for (DcmDirectoryRecord* sub = record.nextSub(nullptr); sub; sub = record.nextSub(sub))
            if (sub->getRecordType() == ERT_Series)
                ReadSeries(*sub, *node);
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

    void ReadSeries(DcmDirectoryRecord& record, CDicomStudy& study)
    {
        auto probe = std::make_shared<CDicomSeries>(&record);
        CDicomSeries* existing = study.FindSeries(probe.get());
        CDicomSeries* node = existing ? existing : probe.get();
        node->SetMarkedForRemoval(false);
        for (DcmDirectoryRecord* sub = record.nextSub(nullptr); sub; sub = record.nextSub(sub))
            ReadLeaf(*sub, *node);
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
        const std::string sopClass = RecordString(&record, DCM_ReferencedSOPClassUIDInFile).toStdString();
        const std::string syntax = RecordString(&record, DCM_ReferencedTransferSyntaxUIDInFile).toStdString();

        std::shared_ptr<CDicomObject> leaf;
        bool numberFromRecord = true;
        auto fromHeader = [&](bool pdfOnly) -> std::shared_ptr<CDicomObject> {
            numberFromRecord = false;
            std::shared_ptr<CDicomObject> read = m_kinds.MakeReader(path);
            if (!read->LoadFileFormat())
                return nullptr;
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

    MediaFiles m_media;
    std::atomic<int>& m_refusedIds;
    const IImportObjectKinds& m_kinds;
};
} // namespace

std::shared_ptr<CDicomContainer> CQVImportFactory::ReadDicomDir(const QString& path,
                                                                std::shared_ptr<CDicomContainer> container,
                                                                IContainerOwner* document)
{
    // A missing file would make DCMTK start a new, empty directory.
    if (!IsFile(path) || !IsDicomFile(path))
        return nullptr;
    try {
        const QByteArray name = QFile::encodeName(path);
        // The directory's reader parses the whole file: only a sound file that
        // looks like a directory gets that far (every file opened alone is
        // asked first whether it is one).
        std::uint64_t end = 0;
        if (!LooksLikeDicomDir(name.constData(), end))
            return nullptr;
        // A directory followed by padding is read without it: the reader
        // gets a copy of what comes before.
        const DataSetCopy withoutPadding(path, end);
        if (!withoutPadding.Ready())
            return nullptr;
        // Only read: DCMTK writes a DICOMDIR back only after it was changed.
        DcmDicomDir dicomDir{OFFilename(withoutPadding.Name().constData())};
        if (dicomDir.error().bad())
            return nullptr;
        DcmDirectoryRecord& root = dicomDir.getRootRecord();
        if (root.cardSub() == 0)
            return nullptr;
        DropValuesLongerThanTheFile(root, end);

        CWaitCursor waitCursor;
        if (!container)
            container = MakeTemporaryContainer(document);
        DicomDirWalk walk(GetFolderPart(path), m_refusedFileIds, *m_kinds);
        bool patientSeen = false;
        for (DcmDirectoryRecord* record = root.nextSub(nullptr); record; record = root.nextSub(record)) {
            if (record->getRecordType() != ERT_Patient)
                continue;
            patientSeen = true;
            walk.ReadPatient(*record, *container);
        }
        return patientSeen ? container : nullptr;
    } catch (const std::exception&) {
        // Out of memory: read no further, as for an unreadable directory.
        return nullptr;
    }
}
