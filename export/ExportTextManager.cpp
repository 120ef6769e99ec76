#include "export/ExportTextManager.h"

#include "export/ExportTexts.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "model/CollectionObject.h"
#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "objects/DicomTagTree.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

bool IsComma(QChar separator)
{
    return separator == QLatin1Char(',');
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

// Appends `field` padded with blanks to `width` characters; with the ","
// separator quoted (quotes doubled, the padding inside) where a comma, a
// quote or a line break would break the columns.
void AppendField(QString& line, QStringView field, qsizetype width, bool comma)
{
    const qsizetype padding = field.size() < width ? width - field.size() : 0;
    const bool quoted =
        comma && (field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n'));
    if (!quoted) {
        line += field;
        line.resize(line.size() + padding, u' ');
        return;
    }
    line += u'"';
    for (qsizetype start = 0;;) {
        const qsizetype quote = field.indexOf(u'"', start);
        if (quote < 0) {
            line += field.mid(start);
            break;
        }
        line += field.mid(start, quote - start + 1);
        line += u'"';
        start = quote + 1;
    }
    line.resize(line.size() + padding, u' ');
    line += u'"';
}

// Appends one line of a dump (see FormatDumpRow).
void AppendDumpRow(QString& text, QStringView tag, QStringView description, QStringView vr, QStringView vm,
                   QStringView length, QStringView value, QChar separator)
{
    const bool comma = IsComma(separator);
    AppendField(text, tag, 17, comma);
    text += separator;
    AppendField(text, description, 35, comma);
    text += separator;
    AppendField(text, vr, 0, comma);
    text += separator;
    AppendField(text, vm, 0, comma);
    text += separator;
    AppendField(text, length, 10, comma);
    text += separator;
    // A value a spreadsheet would run as a formula is written as text.
    if (comma && !value.isEmpty() && QStringView(u"=+-@").contains(value.front())) {
        QString asText(QLatin1Char('\''));
        asText += value;
        AppendField(text, asText, 0, comma);
    } else
        AppendField(text, value, 0, comma);
    text += QStringView(u"\r\n");
}

// The rows of one file: the tag tree's rows with the dump's own lengths (the
// stored length field, so an undefined length reads 4294967295) and VM 0 on
// delimiter rows. `rowDone` is called after each row.
void AppendDumpText(QString& text, DcmFileFormat& file, QChar separator, const std::function<void()>& rowDone)
{
    static const QString zero = QStringLiteral("0");
    const bool comma = IsComma(separator);
    const std::function<void(TagRowText&)> write = [&](TagRowText& row) {
        if (comma)
            row.tag.replace(QLatin1Char(','), QLatin1Char(':'));
        if (row.element) {
            const DcmEVR kind = row.element->ident();
            if (kind == EVR_SQ || kind == EVR_item)
                row.length = QString::number(row.element->getLengthField());
        } else if (row.tag.endsWith(QStringLiteral("E00D)")) || row.tag.endsWith(QStringLiteral("E0DD)"))) {
            row.vm = zero;
        }
        AppendDumpRow(text, row.tag, row.description, row.vr, row.vm, row.length, row.value, separator);
        rowDone();
    };
    if (DcmMetaInfo* meta = file.getMetaInfo())
        VisitItemTagRows(meta, write);
    if (DcmDataset* dataset = file.getDataset())
        VisitItemTagRows(dataset, write);
}

} // namespace

QString FormatDumpRow(const QString& tag, const QString& description, const QString& vr, const QString& vm,
                      const QString& length, const QString& value, QChar separator)
{
    QString line;
    AppendDumpRow(line, tag, description, vr, vm, length, value, separator);
    return line;
}

int WriteTagDump(const QString& sourcePath, QString& path, QChar separator)
{
    if (!CreateFolderTree(GetFolderPart(path)))
        return errno != 0 ? errno : EACCES;
    // Written into a hidden temporary beside the name, which it gets only
    // when complete: a kill or a full disk leaves no cut dump under a name
    // of the export.
    const std::unique_ptr<AsideWrite> aside = BeginAsideWrite(path, u"export", 0666);
    const int fd = aside->Descriptor();
    if (fd < 0)
        return aside->Error() != 0 ? aside->Error() : EIO;
    const QByteArray& temporary = aside->Temporary();

    QString header[6];
    for (int i = 0; i < 6; ++i)
        header[i] = LoadResString(kDumpHeaderIds[i]);
    if (IsComma(separator))
        header[0].replace(QLatin1Char(','), QLatin1Char(':'));
    QString text = FormatDumpRow(header[0], header[1], header[2], header[3], header[4], header[5], separator);

    // The text goes out in pieces of whole rows as it is made: the dump of a
    // file of a million items would otherwise be held whole, twice (as text
    // and in UTF-8), hundreds of megabytes.
    constexpr qsizetype kPiece = 1 << 19;
    int failure = 0;
    auto writeOut = [&] {
        if (failure == 0 && !WriteAll(fd, text.toUtf8()))
            failure = errno;
        text.resize(0);
    };
    // A private read: the dump walks every value, and the tree's own copy of
    // the file stays as the viewer left it. Large values are read when the
    // walk reaches them.
    DcmFileFormat file;
    if (ReadDicomFile(file, sourcePath, DicomFileReadOptions(4096)).good())
        AppendDumpText(text, file, separator, [&] {
            if (text.size() >= kPiece)
                writeOut();
        });
    writeOut();
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0) {
        TagDumpWriteGate().Pass();
        // An existing file (or one another task names at the same moment)
        // is never replaced: the first free "_00001" variant is taken.
        const QString target = TryUniqueFileNames(
            path, [&temporary](const QString& candidate) { return MoveWithoutReplacing(temporary, candidate); });
        if (!target.isEmpty()) {
            path = target;
            return 0;
        }
        failure = errno != 0 ? errno : EEXIST;
    }
    ::unlink(temporary.constData());
    return failure;
}

CTestGate& TagDumpWriteGate()
{
    static CTestGate gate;
    return gate;
}

CExportTextManager::CExportTextManager(const QString& destinationFolder, const settings::ExportText& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

unsigned CExportTextManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                                         unsigned imageNumber)
{
    if (!object || !IsDicomObjectType(object->GetType()))
        return 0;
    const auto* dicom = static_cast<const CDicomObject*>(object);
    QueueTask([this, source = dicom->GetPath(), name = dicom->GetFileName(), folder, seriesNumber, imageNumber](
                  const std::atomic<bool>&) { ExportTextTask(source, name, folder, seriesNumber, imageNumber); });
    return 1;
}

void CExportTextManager::ExportTextTask(const QString& sourcePath, const QString& sourceFileName, const QString& folder,
                                        unsigned seriesNumber, unsigned imageNumber)
{
    const bool comma = m_settings.textFormat == settings::ExportText::FormatCsv;
    const QChar separator = comma ? QLatin1Char(',') : QLatin1Char('\t');
    const QString extension = m_settings.textFormat == settings::ExportText::FormatTxt ? QStringLiteral(".txt")
                              : comma                                                  ? QStringLiteral(".csv")
                                                                                       : QString();
    QString name;
    if (UseOriginalFileNames()) {
        QString title = sourceFileName;
        RemoveExtension(title);
        name = m_settings.fileNamePrefix + title + extension;
    } else {
        const QString base = MakeFileNameBase(m_settings.fileNamePrefix);
        if (seriesNumber == 0) {
            seriesNumber = GetFreeFileNumber(folder, base + QStringLiteral("-*-*.*"), 1);
            imageNumber = 1;
        }
        name = FormatString(u"%s-%05u-%05u%s", base, seriesNumber, imageNumber, extension);
    }
    QString path = folder + MakeValidFileName(name);
    const int error = WriteTagDump(sourcePath, path, separator);
    if (error == 0)
        AddExportedFile(path);
    RecordObjectResult(error == 0, error == 0 ? QString() : GetErrorMessage(error));
}

ExportResult RunExportText(const ContainerAndObject& nodes, const QString& folder, const settings::ExportText& settings,
                           bool interactive)
{
    CExportTextManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
