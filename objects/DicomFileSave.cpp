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

// Gives `temporary` the name `target` unless something bears that name
// already: 0, or the errno value (EEXIST: taken). A file system without an
// atomic rename that refuses to replace gets a hard link instead.
int MoveWithoutReplacing(const QByteArray& temporary, const QString& target)
{
    const QByteArray name = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(temporary.constData(), name.constData()) != 0)
        return errno;
    ::unlink(temporary.constData());
    return 0;
}

} // namespace

QString SaveNewDicomFile(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error)
{
    // Created exclusively with the mode of any new file (0666 less the
    // umask), which mkstemp's private mode would not give.
    // Journalled like every aside write, so a start after a kill removes it.
    const std::unique_ptr<AsideWrite> journal = BeginAsideWrite(path, u"edit", 0666);
    const int fd = journal->Descriptor();
    if (fd < 0) {
        error = GetErrorMessage(journal->Error());
        return QString();
    }
    const QByteArray& temporary = journal->Temporary();
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        error = GetErrorMessage(errno);
        ::close(fd);
        ::unlink(temporary.constData());
        return QString();
    }
    if (!SaveToStream(file, stream, xfer, error)) {
        ::unlink(temporary.constData());
        return QString();
    }
    const QString written =
        TryUniqueFileNames(path, [&](const QString& candidate) { return MoveWithoutReplacing(temporary, candidate); });
    if (written.isEmpty()) {
        error = GetErrorMessage(errno);
        ::unlink(temporary.constData());
    }
    return written;
}
