#include "objects/DicomFileSave.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes into `stream`, which the call closes.
bool SaveToStream(DcmFileFormat& file, FILE* stream, E_TransferSyntax xfer, QString& error)
{
    // DCMTK's file stream closes its file without looking at the result, so
    // a block still buffered then (the end of every file) could be lost on
    // a full disk while saveFile reported success. The buffer is flushed
    // here, where a failure is seen, before the stream closes the file.
    DcmOutputFileStream output(stream); // closes the file
    DcmWriteCache cache;
    errno = 0;
    file.transferInit();
    OFCondition status =
        file.write(output, xfer, EET_UndefinedLength, &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0, EWM_createNewMeta);
    file.transferEnd();
    output.flush();
    if (status.good() && (std::fflush(stream) != 0 || std::ferror(stream)))
        status = EC_InvalidStream;
    if (status.good())
        return true;
    // The system's reason (a full disk) says more than DCMTK's stream text.
    error = errno != 0 ? GetErrorMessage(errno) : QString::fromLocal8Bit(status.text());
    return false;
}

} // namespace

bool SaveDicomFileChecked(DcmFileFormat& file, const QByteArray& path, E_TransferSyntax xfer, QString& error)
{
    FILE* stream = std::fopen(path.constData(), "wb");
    if (!stream) {
        error = GetErrorMessage(errno);
        return false;
    }
    return SaveToStream(file, stream, xfer, error);
}

namespace {

// Writes `file` into a new temporary beside `path` (created exclusively, as
// any new file with 0666 less the umask, and journalled like every aside
// write, so a start after a kill removes it). Answers the temporary's
// journal, or null with the reason in `error` and nothing left behind.
std::unique_ptr<AsideWrite> WriteAside(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error)
{
    std::unique_ptr<AsideWrite> journal = BeginAsideWrite(path, u"edit", 0666);
    const int fd = journal->Descriptor();
    if (fd < 0) {
        error = GetErrorMessage(journal->Error());
        return nullptr;
    }
    const QByteArray& temporary = journal->Temporary();
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        error = GetErrorMessage(errno);
        ::close(fd);
        ::unlink(temporary.constData());
        return nullptr;
    }
    if (!SaveToStream(file, stream, xfer, error)) {
        ::unlink(temporary.constData());
        return nullptr;
    }
    AsideSaveGate().Pass();
    return journal;
}

} // namespace

CTestGate& AsideSaveGate()
{
    static CTestGate gate;
    return gate;
}

QString SaveNewDicomFile(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error)
{
    const std::unique_ptr<AsideWrite> journal = WriteAside(file, path, xfer, error);
    if (!journal)
        return QString();
    const QByteArray& temporary = journal->Temporary();
    const QString written =
        TryUniqueFileNames(path, [&](const QString& candidate) { return MoveWithoutReplacing(temporary, candidate); });
    if (written.isEmpty()) {
        error = GetErrorMessage(errno);
        ::unlink(temporary.constData());
    }
    return written;
}

bool ReplaceDicomFile(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    // A file that may not be written is not replaced, although the folder
    // would allow a new file to be renamed over it.
    if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
        error = GetErrorMessage(errno);
        return false;
    }
    const std::unique_ptr<AsideWrite> journal = WriteAside(file, path, xfer, error);
    if (!journal)
        return false;
    if (::rename(journal->Temporary().constData(), name.constData()) == 0)
        return true;
    error = GetErrorMessage(errno);
    ::unlink(journal->Temporary().constData());
    return false;
}
