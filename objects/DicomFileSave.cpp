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
    // a full disk while saveFile reported success. Unbuffered, every block
    // is a write whose failure DCMTK sees.
    FILE* stream = std::fopen(path.constData(), "wb");
    if (!stream) {
        error = GetErrorMessage(errno);
        return false;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    DcmOutputFileStream output(stream); // closes the file
    DcmWriteCache cache;
    errno = 0;
    file.transferInit();
    const OFCondition status =
        file.write(output, xfer, EET_UndefinedLength, &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0, EWM_createNewMeta);
    file.transferEnd();
    if (status.good())
        return true;
    // The system's reason (a full disk) says more than DCMTK's stream text.
    error = errno != 0 ? GetErrorMessage(errno) : QString::fromLocal8Bit(status.text());
    return false;
}
