// The bare toolkit's work on a dicom_file input, as a yardstick for that entry
// point's cost per execution: the file written and loaded, one DicomImage,
// the first and the last frame rendered. Same decoders, same JPEG 2000 rule.
#include "fuzz/FuzzSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QFile>

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size == 0)
        return 0;
    const QString path = WriteScratchFile(QStringLiteral("input.dcm"), data, size);
    if (path.isEmpty())
        return 0;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return 0;
    const std::string_view head(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 1024));
    if (head.find("1.2.840.10008.1.2.4.9") != std::string_view::npos)
        return 0;
    constexpr unsigned long kFlags = CIF_AcrNemaCompatibility | CIF_UsePartialAccessToPixelData;
    DicomImage first(&file, EXS_Unknown, kFlags, 0, 1);
    if (first.getStatus() != EIS_Normal)
        return 0;
    first.setMinMaxWindow();
    first.getOutputData(8, 0);
    const unsigned long frames = first.getNumberOfFrames();
    if (frames > 1) {
        DicomImage last(&file, EXS_Unknown, kFlags, frames - 1, 1);
        if (last.getStatus() == EIS_Normal) {
            last.setMinMaxWindow();
            last.getOutputData(8, 0);
        }
    }
    return 0;
}
