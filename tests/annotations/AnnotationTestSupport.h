/*
 * Builds DICOM files from a short description, opens them and pairs each image with a series, so
 * that tests run on real image objects. MakeTestImage writes the file into the test home folder
 * and loads it back from disk; the two steps can also be called apart. The file counter and the
 * decoder registration are shared by the whole process. So are the settings, which the fixture
 * resets before and after a test.
 */
#pragma once
// Small DICOM images made for the annotation tests, in a series of their own
// (an image outside a series reports no calibration).
#include "model/DicomSeries.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "tests/support/ImageFixtures.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Unit codes follow DICOM: 3 is centimetres, 4 is seconds. The bounds include the last pixel, so a
// full width of 200 is 0 to 199; the deltas are units per pixel.
struct UltrasoundRegionSpec {
    std::uint16_t unitsX = 3, unitsY = 3;
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double deltaX = 1.0, deltaY = 1.0;
};

struct ImageSpec {
    int columns = 64;
    int rows = 64;
    int frames = 1;
    // "row\column" spacing of the Pixel Spacing attribute, in mm; none: uncalibrated.
    std::optional<std::pair<double, double>> spacing;
    std::vector<std::uint16_t> pixels; // unsigned 16-bit, row-major, all frames; zeros when short
    // One region or more makes the file an ultrasound image instead of CT.
    std::vector<UltrasoundRegionSpec> regions;
};

// An image in a series; the series outlives the image.
struct TestImage {
    // Must stay declared before image: members are destroyed in reverse order, and the image
    // refers to the series through parent. Moving a TestImage leaves both objects at their
    // addresses, so that link stays valid.
    std::unique_ptr<CDicomSeries> series;
    std::unique_ptr<CDCMImageObject> image;
    CDCMImageObject* operator->() const { return image.get(); }
    CDCMImageObject& operator*() const { return *image; }
};

inline QString WriteTestImage(const ImageSpec& spec)
{
    static std::atomic<int> counter{0};
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, spec.regions.empty() ? UID_CTImageStorage : UID_UltrasoundImageStorage);
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_Modality, spec.regions.empty() ? "CT" : "US");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(spec.rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(spec.columns));
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (spec.frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(spec.frames).c_str());
    if (spec.spacing) {
        // Vertical spacing comes first: {1.0, 0.5} means 1 mm between rows and 0.5 mm between
        // columns.
        const std::string text = std::to_string(spec.spacing->first) + "\\" + std::to_string(spec.spacing->second);
        ds->putAndInsertString(DCM_PixelSpacing, text.c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
    }
    for (const UltrasoundRegionSpec& r : spec.regions) {
        AddUltrasoundRegion(ds, {r.unitsX, r.unitsY, r.x0, r.y0, r.x1, r.y1, r.deltaX, r.deltaY});
    }
    std::vector<Uint16> pixels(spec.pixels.begin(), spec.pixels.end());
    // Also cuts surplus values, so the pixel data matches rows * columns * frames.
    pixels.resize(std::size_t(spec.rows) * spec.columns * spec.frames, 0);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const QString path = QDir(TestHomeFolder()).filePath(QStringLiteral("image-%1.dcm").arg(counter++));
    // EXPECT rather than ASSERT, which needs a function returning void; after a failed save the
    // path is still returned.
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

inline TestImage OpenTestImage(const QString& path)
{
    // Static, so the decoders are registered once, on first use, and stay until the process ends.
    static CDecoderRegistration decoders;
    TestImage t;
    t.series = std::make_unique<CDicomSeries>(nullptr);
    t.image = std::make_unique<CDCMImageObject>(path);
    EXPECT_TRUE(t.image->Open(false, false)) << path.toStdString();
    // Has to be set before a test reads any calibration.
    t.image->parent = t.series.get();
    return t;
}

inline TestImage MakeTestImage(const ImageSpec& spec)
{
    return OpenTestImage(WriteTestImage(spec));
}

// Built-in settings for every test that reads them; restored afterwards.
class SettingsReset : public ::testing::Test
{
protected:
    // A derived fixture that overrides SetUp or TearDown must call these, or settings leak between
    // tests.
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }
    void TearDown() override { settings::GetSettingsManager().ResetToDefaults(); }
    settings::Annotation& Annotation() { return *settings::GetSettingsManager().GetAnnotation(); }
};
