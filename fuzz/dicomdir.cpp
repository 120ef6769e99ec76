// Reads a DICOMDIR on a small medium of generated images, as opening a CD
// does, and loads the header of every file a record names.
#include "fuzz/FuzzSupport.h"

#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace {
// The files records may name: IMAGES/IM0001, IMAGES/IM0002, and
// IMAGES/ESCAPE, a link that leaves the medium.
QString Medium()
{
    // Built on the first call and kept for the rest of the process, so later inputs replace only
    // the DICOMDIR and meet the same images.
    static const QString folder = [] {
        const QString medium = FuzzScratchFolder() + QStringLiteral("medium/");
        QDir().mkpath(medium + QStringLiteral("IMAGES"));
        for (int i = 1; i <= 2; ++i) {
            DcmFileFormat file;
            DcmDataset* ds = file.getDataset();
            char uid[100];
            ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
            ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
            ds->putAndInsertString(DCM_PatientID, "FUZZ");
            // Both images share patient, study and series; what tells them apart is the SOP
            // instance UID and the instance number.
            ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.7");
            ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7.1");
            ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i).c_str());
            ds->putAndInsertUint16(DCM_Rows, 2);
            ds->putAndInsertUint16(DCM_Columns, 2);
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
            ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
            ds->putAndInsertUint16(DCM_BitsAllocated, 8);
            ds->putAndInsertUint16(DCM_BitsStored, 8);
            ds->putAndInsertUint16(DCM_HighBit, 7);
            ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
            // 2 rows x 2 columns x 1 sample x 8 bits make exactly these four bytes, so the array
            // has to follow any change to the attributes above.
            const Uint8 pixels[4] = {0, 64, 128, 255};
            ds->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
            file.saveFile(QFile::encodeName(medium + QStringLiteral("IMAGES/IM000%1").arg(i)).constData(),
                          EXS_LittleEndianExplicit);
        }
        // By its text this name lies below the medium, so a comparison of plain paths would accept
        // it; it takes resolving the link, as the entry point does, to see that it leads out.
        QFile::link(QStringLiteral("/etc/hostname"), medium + QStringLiteral("IMAGES/ESCAPE"));
        return medium;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    const QString medium = Medium();
    // Resolved after Medium() has made the folder, because canonicalFilePath gives empty text for
    // a path that does not exist. The added slash keeps a sibling such as "medium2" from matching
    // as a prefix.
    static const QString realMedium = QFileInfo(medium).canonicalFilePath() + QLatin1Char('/');
    const QString path = WriteScratchFile(QStringLiteral("medium/DICOMDIR"), data, size);
    if (path.isEmpty())
        return 0;
    CQVImportFactory factory;
    auto container = factory.ReadDicomDir(path, nullptr, nullptr);
    if (!container)
        return 0;
    for (const auto& patient : container->GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects()) {
                    // Links are resolved before the comparison, so IMAGES/ESCAPE counts as
                    // outside. A path that names no existing file resolves to empty text and ends
                    // the run here too.
                    if (!QFileInfo(object->GetPath()).canonicalFilePath().startsWith(realMedium))
                        __builtin_trap(); // a record escaped the medium
                    // Follows the check, so this call is not reached for a file outside the
                    // medium.
                    object->LoadFileFormat();
                }
    return 0;
}
