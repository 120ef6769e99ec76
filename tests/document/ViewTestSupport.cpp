/*
 * Provides two steps for view tests: writing a CT image with one or more frames, and loading a
 * folder into a document until the load has settled. The image is a bright patterned disc on a
 * dark ground, with identity and geometry taken from the caller's description. Images that differ
 * just in their instance number form a stack of slices.
 */
#include "tests/document/ViewTestSupport.h"

#include "tests/document/DocumentTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/dcmdata/dctk.h>

#include <vector>

bool WriteTestImage(const QString& path, const TestImage& image)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // A new UID on each call lets a test write many images from one description without duplicate
    // instances.
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_PatientName, image.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, image.patientId.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, image.studyUid.c_str());
    ds.putAndInsertString(DCM_StudyDate, image.studyDate.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, image.seriesUid.c_str());
    ds.putAndInsertString(DCM_SeriesNumber, std::to_string(image.seriesNumber).c_str());
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(image.instance).c_str());
    // The instance number doubles as the z position in millimetres, so consecutive instances lie 1
    // mm apart, which equals the slice thickness.
    ds.putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(image.instance)).c_str());
    ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds.putAndInsertString(DCM_PixelSpacing, image.spacing.c_str());
    ds.putAndInsertString(DCM_SliceThickness, "1");
    ds.putAndInsertString(DCM_WindowCenter, "40");
    ds.putAndInsertString(DCM_WindowWidth, "400");
    ds.putAndInsertUint16(DCM_Rows, Uint16(image.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(image.columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds.putAndInsertString(DCM_RescaleSlope, "1");
    // A single-frame image leaves the attribute out, as ordinary CT files do.
    if (image.frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(image.frames).c_str());
    if (!image.frameTime.empty())
        ds.putAndInsertString(DCM_FrameTime, image.frameTime.c_str());
    const std::size_t plane = std::size_t(image.rows) * std::size_t(image.columns);
    std::vector<Uint16> pixels(plane * std::size_t(image.frames));
    for (int f = 0; f < image.frames; ++f)
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.columns; ++x) {
                const double dx = x - image.columns / 2.0, dy = y - image.rows / 2.0;
                // For a square image the radius is 0.4 of the side: at 100 x 100 the limit is
                // 1600, a radius of 40 pixels.
                const bool inside = dx * dx + dy * dy < 0.16 * image.rows * image.columns;
                // Stored values inside run from 1064 to 1263, which fits 12 bits and becomes 40 to
                // 239 after the intercept of -1024; outside, 24 becomes -1000. The term f * 5
                // shifts the pattern from frame to frame, so neighbouring frames differ.
                pixels[std::size_t(f) * plane + std::size_t(y) * image.columns + x] =
                    Uint16(inside ? 1024 + 40 + ((x + y + f * 5) % 200) : 24);
            }
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

bool LoadTestFolder(CQuorvantisDoc& document, const QString& folder, int objects)
{
    document.OnOpenDocument({folder});
    // The container is fetched anew on each check because it may not exist yet when loading
    // starts. The object count must match exactly: a folder that yields more or fewer objects does
    // not meet the condition, even when threads and queued tasks are done.
    return DrainUntil([&] {
        const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
        return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0 && container &&
               container->GetObjectCount() == std::uint64_t(objects);
    });
}
