#include "objects/DicomFileSave.h"

#include "foundation/FileUtils.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <cerrno>
#include <cstdio>

bool SaveDicomFileChecked(DcmFileFormat& file, const QByteArray& path, E_TransferSyntax xfer, QString& error)
{
    // DCMTK's file stream closes its file without looking at the result, so
    // a block still buffered then (the end of every file) could be lost on
    // a full disk while saveFile reported success. The buffer is flushed
    // here, where a failure is seen, before the stream closes the file.
    FILE* stream = std::fopen(path.constData(), "wb");
    if (!stream) {
        error = GetErrorMessage(errno);
        return false;
    }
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
