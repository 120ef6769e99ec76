/*
 * Writes a synthetic CT series to disk, one explicit little-endian file per slice, from the plane,
 * geometry and ramp values in the spec. The loop turns the slice index into an instance number, a
 * position along one patient axis and a file name, while the pixel ramp stays the same from slice
 * to slice. Series whose specs share a study UID also share a frame of reference, so their
 * positions belong to one patient coordinate system.
 */
#include "tests/document/SliceSeriesFixture.h"

#include <QDir>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <sstream>
#include <vector>

// A failed save ends the run at once and leaves the earlier slices on disk. With zero slices the
// folder is still made and the result is true. Two series in one folder need different names, or
// the second overwrites files of the first.
bool WriteSliceSeries(const QString& folder, const SliceSeriesSpec& spec)
{
    QDir().mkpath(folder);
    for (int k = 0; k < spec.slices; ++k) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        // A new UID per slice keeps the instances distinct, even between series written from equal
        // specs.
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
        ds->putAndInsertString(DCM_StudyInstanceUID, spec.studyUid.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, spec.seriesUid.c_str());
        ds->putAndInsertString(DCM_FrameOfReferenceUID, (spec.studyUid + ".9").c_str());
        ds->putAndInsertString(DCM_PatientName, "Linked^Views");
        ds->putAndInsertString(DCM_PatientID, spec.patientId.c_str());
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_SeriesNumber, std::to_string(spec.seriesNumber).c_str());
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(k + 1).c_str());
        ds->putAndInsertString(DCM_WindowCenter, "500");
        ds->putAndInsertString(DCM_WindowWidth, "1000");
        ds->putAndInsertString(DCM_RescaleIntercept, "0");
        ds->putAndInsertString(DCM_RescaleSlope, "1");
        // With the default spec, slice 3 lies at 0 + 3 * 2.0 = 6, which gives the axial position
        // 0\0\6.
        const double along = spec.firstSlice + k * spec.sliceStep;
        std::ostringstream position, orientation, spacing;
        if (spec.plane == SliceSeriesSpec::Axial) {
            position << "0\\0\\" << along;
            orientation << "1\\0\\0\\0\\1\\0";
        } else if (spec.plane == SliceSeriesSpec::Coronal) {
            // Coronal: rows run to the patient's left, columns towards the
            // feet; the normal points to the back.
            position << "0\\" << along << "\\0";
            orientation << "1\\0\\0\\0\\0\\-1";
        } else {
            // Sagittal: rows run to the back, columns towards the feet; the
            // normal points to the patient's right.
            position << along << "\\0\\0";
            orientation << "0\\1\\0\\0\\0\\-1";
        }
        spacing << spec.spacing << "\\" << spec.spacing;
        ds->putAndInsertString(DCM_ImagePositionPatient, position.str().c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, orientation.str().c_str());
        ds->putAndInsertString(DCM_PixelSpacing, spacing.str().c_str());
        ds->putAndInsertString(DCM_SliceThickness, "1");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(spec.rows));
        ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(spec.columns));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint16> pixels(static_cast<std::size_t>(spec.rows) * spec.columns);
        // With the default spec the last pixel holds 0 + 31 * 32 + 31 = 1023, and no two pixels of
        // a slice are equal because y stays below the step. The cast wraps values above 65535.
        for (int y = 0; y < spec.rows; ++y)
            for (int x = 0; x < spec.columns; ++x)
                pixels[static_cast<std::size_t>(y) * spec.columns + x] =
                    static_cast<Uint16>(spec.base + x * spec.step + y);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        // File numbers start at 0 but instance numbers at 1, so a0.dcm is instance 1.
        const QString path = QDir(folder).filePath(QString::fromStdString(spec.name) + QString::number(k) + ".dcm");
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
            return false;
    }
    return true;
}
