/*
 * Opens DICOM images from generated datasets and corpus files and compares the windows, pixel
 * values, geometry and bitmap bytes they answer with numbers worked out by hand, by pydicom or by
 * a second rendering. A typical test writes a dataset into the test home folder, loads it through
 * a helper that registers the decoders first, and then queries, transforms or reloads the image.
 * Progressive tests wait for the loader thread before they rely on later frames. The image
 * environment, the chunk gate and the codec registrations belong to the whole process, so tests
 * that change them and could disturb others put them back through scope guards.
 */
#include "objects/DCMImageObject.h"
#include "objects/CodecRegistration.h"
#include "objects/ImageEnvironment.h"

#include "model/DicomSeries.h"
#include "model/FrameGeometry.h"
#include "tests/support/Corpus.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djeijg8.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {
// Decoders for the whole test process, as the application holds them.
CDecoderRegistration& Decoders()
{
    // Made by the first call and kept until the process exits, so helpers can call this before
    // each load and still register only once.
    static CDecoderRegistration registration;
    return registration;
}

// Polls `done` until it answers true or the (generous) time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    // The steady clock does not jump when the system time is changed, so the limit is real elapsed
    // time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the deadline, so one that already holds answers true even with
    // a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Gives the processor to the loader thread between two checks; the wait can overrun its
        // limit by one such pause and one check.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Restores the default environment after a test changed it.
struct EnvironmentGuard {
    // Tests declare the guard first, so it is destroyed last: hooks that capture test locals stay
    // installed until the images that might call them are gone.
    ~EnvironmentGuard() { SetImageEnvironment({}); }
};

// Recipe for an image with one sample per pixel; the defaults give one unsigned 16-bit CT frame of
// 4 × 4 zeros. An optional left unset, or a null spacing, leaves the attribute out of the file,
// which differs from writing a zero.
struct Generated {
    int rows = 4, columns = 4, frames = 1, bitsAllocated = 16, pixelRepresentation = 0;
    const char* photometric = "MONOCHROME2";
    const char* modality = "CT";
    std::optional<double> center, width, slope, intercept;
    const char* pixelSpacing = nullptr; // row spacing \ column spacing
    std::vector<std::uint16_t> pixels;  // one per sample, all frames
};

// Writes the recipe as an uncompressed explicit little endian file in the test home folder and
// returns its path. A failed save is recorded as a test failure, but the path is returned all the
// same and the caller goes on.
QString WriteDataset(const Generated& g, const QString& name)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    char uid[100];
    // A fresh instance UID for each file keeps two generated images from passing for the same one.
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_Modality, g.modality);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, g.photometric);
    ds->putAndInsertUint16(DCM_Rows, g.rows);
    ds->putAndInsertUint16(DCM_Columns, g.columns);
    ds->putAndInsertUint16(DCM_BitsAllocated, g.bitsAllocated);
    // Every allocated bit is significant: 16 allocated gives 16 stored with high bit 15, and 8
    // gives 8 with high bit 7.
    ds->putAndInsertUint16(DCM_BitsStored, g.bitsAllocated);
    ds->putAndInsertUint16(DCM_HighBit, g.bitsAllocated - 1);
    ds->putAndInsertUint16(DCM_PixelRepresentation, g.pixelRepresentation);
    if (g.frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(g.frames).c_str());
    // std::to_string writes six decimals, so 40 becomes "40.000000" and 0.05 becomes "0.050000";
    // anything finer than a millionth would be rounded away.
    if (g.center)
        ds->putAndInsertString(DCM_WindowCenter, std::to_string(*g.center).c_str());
    if (g.width)
        ds->putAndInsertString(DCM_WindowWidth, std::to_string(*g.width).c_str());
    if (g.pixelSpacing)
        ds->putAndInsertString(DCM_PixelSpacing, g.pixelSpacing);
    if (g.slope)
        ds->putAndInsertString(DCM_RescaleSlope, std::to_string(*g.slope).c_str());
    if (g.intercept)
        ds->putAndInsertString(DCM_RescaleIntercept, std::to_string(*g.intercept).c_str());
    // Widened before multiplying, so the product is not formed in int.
    const std::size_t count = std::size_t(g.rows) * g.columns * g.frames;
    std::vector<std::uint16_t> pixels = g.pixels;
    // Pads a short pixel list with zeros and cuts a long one. The padding counts as real pixels,
    // so it can set the minimum of a full dynamic window.
    pixels.resize(count, 0);
    // 8-bit images are stored one byte per sample; the 16-bit entries are narrowed, so values must
    // stay within 0 to 255 to survive.
    if (g.bitsAllocated == 8) {
        std::vector<Uint8> bytes(pixels.begin(), pixels.end());
        ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
    } else
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const QString path = QDir(TestHomeFolder()).filePath(name);
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// Registers the decoders, then opens the file. A failed open is recorded as a test failure, yet
// the object is still returned, so the result is not null and the caller carries on with an
// unopened image.
std::unique_ptr<CDCMImageObject> Loaded(const QString& path, bool progressive = false)
{
    Decoders();
    auto image = std::make_unique<CDCMImageObject>(path);
    EXPECT_TRUE(image->Open(progressive, false)) << path.toStdString();
    return image;
}

// Copies the raw bytes of the loaded Pixel Data, because the pointer DCMTK hands out belongs to
// the element and is of no use once the dataset is replaced. Without pixel data the result is an
// empty vector.
std::vector<std::uint8_t> LoadedPixelBytes(CDCMImageObject& image)
{
    const Uint8* bytes = nullptr;
    unsigned long count = 0;
    image.GetLoadedDataset()->findAndGetUint8Array(DCM_PixelData, bytes, &count);
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + count) : std::vector<std::uint8_t>{};
}
} // namespace

// --- windowing ----------------------------------------------------------------------

TEST(DCMImageWindowing, FirstWindowChoice)
{
    EnvironmentGuard guard;
    Generated ct;
    ct.center = 40;
    ct.width = 400;
    // Eight values for sixteen pixels: the other eight are zeros, so the range is 0 to 700.
    ct.pixels = {0, 100, 200, 300, 400, 500, 600, 700};
    const QString path = WriteDataset(ct, "ct.dcm");

    // The settings mode is what the environment hook answers; the last three fields are the window
    // and the window mode the image must then report.
    struct Case {
        std::int32_t settingsMode;
        std::int32_t center, width, mode;
    };
    // Mode 0 takes the window in the file and mode 2 the custom pair of the environment. Mode 1
    // depends on the pixels and is checked after the loop.
    const Case cases[] = {
        {0, 40, 400, WindowModeFile},
        {2, 50, 350, WindowModeExplicit},
    };
    for (const Case& c : cases) {
        ImageEnvironment env;
        env.defaultWindowMode = [m = c.settingsMode] { return m; };
        env.customWindow = [] { return std::pair<std::int32_t, std::int32_t>{50, 350}; };
        SetImageEnvironment(env);
        CDicomSeries series;
        auto image = Loaded(path);
        image->parent = &series;
        // Loaded opened the image without a series. Unloading and opening again makes the first
        // window choice happen a second time, now with the parent set.
        image->Unload();
        ASSERT_TRUE(image->Open(false, false));
        std::int32_t center = 0, width = 0;
        image->GetWindow(0, center, width);
        EXPECT_EQ(center, c.center) << c.settingsMode;
        EXPECT_EQ(width, c.width) << c.settingsMode;
        EXPECT_EQ(image->GetWindowMode(), c.mode) << c.settingsMode;
        EXPECT_EQ(series.windowMode, 3); // the series records nothing
        image->parent = nullptr;
    }

    // Full dynamic: DCMTK's min-max window of the pixels.
    ImageEnvironment env;
    env.defaultWindowMode = [] { return 1; };
    SetImageEnvironment(env);
    auto image = Loaded(path);
    std::int32_t center = 0, width = 0;
    image->GetWindow(0, center, width);
    EXPECT_EQ(image->GetWindowMode(), WindowModeFullDynamic);
    // With pixels from 0 to 700 the centre is 701 / 2 = 350.5, cut to 350, and the width is 700 −
    // 0 + 1 = 701.
    EXPECT_EQ(center, 350); // DCMTK: (min + max + 1) / 2 and max − min + 1
    EXPECT_EQ(width, 701);
}

TEST(DCMImageWindowing, SeriesWindowAndResets)
{
    Generated g;
    // Ten values and six padded zeros: the range is 0 to 100, and there is no window in the file.
    g.pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    auto image = Loaded(WriteDataset(g, "nowindow.dcm"));
    CDicomSeries series;
    image->parent = &series;

    // With the last argument true the window is also written to the series; the call further down
    // passes false and leaves the series alone.
    image->SetWindow(40, 0, true);
    // The image raises a width of 0 to 1 for its own use, while the series keeps the 0 that was
    // asked for.
    EXPECT_EQ(image->GetCurrentWindow().width, 1);
    EXPECT_EQ(series.windowWidth, 0);
    EXPECT_EQ(series.windowMode, 2);
    const std::int32_t mode = image->GetWindowMode();
    image->SetWindow(40, 0, false); // same values: nothing changes
    EXPECT_EQ(image->GetWindowMode(), mode);

    // No file window: a reset shows the whole range and calls it the file window.
    image->ResetWindow(true);
    std::int32_t center = 0, width = 0;
    image->GetWindow(0, center, width);
    EXPECT_EQ(image->GetWindowMode(), WindowModeFile);
    // From the range 0 to 100: 101 / 2 = 50.5, cut to 50, and 100 − 0 + 1 = 101.
    EXPECT_EQ(center, 50);
    EXPECT_EQ(width, 101);
    EXPECT_EQ(series.windowMode, 0);
    // The series is declared after the image and so is destroyed first; the pointer must be
    // cleared before that.
    image->parent = nullptr;
}

TEST(DCMImageWindowing, PetStartsInvertedAndSeriesInversionApplies)
{
    // The modality alone decides here: the pixels are zeros and the photometric interpretation is
    // the ordinary MONOCHROME2.
    Generated pet;
    pet.modality = "PT";
    auto image = Loaded(WriteDataset(pet, "pet.dcm"));
    EXPECT_TRUE(image->IsInverted());

    // A progressively loaded PET series stays inverted in every chunk, also
    // after the loader's final window choice.
    pet.frames = 25;
    auto multi = Loaded(WriteDataset(pet, "pet25.dcm"));
    // Loaded has already opened the file in one go, so the image is unloaded and opened again to
    // have its frames arrive in chunks of the new size.
    multi->SetChunkSize(10);
    multi->Unload();
    ASSERT_TRUE(multi->Open(true, false));
    multi->WaitForLoader();
    EXPECT_TRUE(multi->IsInverted());
    // With a chunk size of 10 the first chunk holds 11 frames, so the chunks are 0 to 10, 11 to 20
    // and 21 to 24, and these three frames look into one chunk each.
    for (std::uint32_t frame : {1u, 12u, 24u}) {
        // The lock is held for as long as the frame image pointers are used, so the image cannot
        // replace them in between.
        const auto lock = multi->LockImages();
        ASSERT_NE(multi->GetFrameImage(frame).second, nullptr);
        EXPECT_EQ(multi->GetFrameImage(frame).second->getPolarity(), EPP_Reverse) << frame;
    }

    Generated mr;
    mr.modality = "MR";
    const QString path = WriteDataset(mr, "mr.dcm");
    CDicomSeries series;
    series.inversion = 1;
    // Built by hand instead of through Loaded, because the parent must be set before Open for the
    // series' inversion to count in the first display.
    auto other = std::make_unique<CDCMImageObject>(path);
    other->parent = &series;
    ASSERT_TRUE(other->Open(false, false));
    EXPECT_TRUE(other->IsInverted());
    other->parent = nullptr;
}

// Slopes below 0.1 keep the file as it is: windows and pixel values are in
// true units.
TEST(DCMImageWindowing, SmallSlopeKeepsDatasetAndTrueValues)
{
    Generated g;
    g.slope = 0.05;
    g.intercept = 0;
    g.center = 2000;
    g.width = 4000;
    // In true units these are 0, 50, 2000 and 3276.75; the other twelve pixels are padded zeros.
    g.pixels = {0, 1000, 40000, 65535};
    auto image = Loaded(WriteDataset(g, "slope.dcm"));
    EXPECT_EQ(image->GetDefaultWindow(), (WindowLevel{2000, 4000}));
    std::int32_t center = 0, width = 0;
    image->GetWindow(0, center, width);
    EXPECT_EQ(center, 2000);
    EXPECT_EQ(width, 4000);
    // Both the dataset used for display and the one of the file object must still carry the slope
    // as written, not a rescaled replacement.
    for (DcmDataset* ds : {image->GetLoadedDataset(), image->GetFileFormat()->getDataset()}) {
        OFString slope;
        ds->findAndGetOFString(DCM_RescaleSlope, slope);
        EXPECT_DOUBLE_EQ(std::stod(slope.c_str()), 0.05);
    }
    std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
    ASSERT_TRUE(image->GetPixelValue(0, 1, 0, samples, v1, v2, v3));
    EXPECT_EQ(v1, 50); // 1000 × 0.05
    ASSERT_TRUE(image->GetPixelValue(0, 2, 0, samples, v1, v2, v3));
    EXPECT_EQ(v1, 2000);
    // The window is applied in full precision: 40000 stored is the window centre.
    const FrameBitmap bitmap = image->RenderFrameBitmap(0, {});
    ASSERT_GT(bitmap.size, 0u);
    // Bytes per bitmap row, rounded up to a multiple of four: 4 pixels × 3 bytes = 12, which needs
    // no padding.
    const std::uint32_t row = ((4 * 3 + 3) / 4) * 4;
    const std::uint8_t* top = bitmap.bits.get() + 3 * row; // bottom row first
    // The window 2000/4000 spans about 0 to 4000. The third pixel is 2000 and lands mid-grey,
    // while the second is 50, about 50 / 4000 × 255 = 3, far below the limit of 40.
    EXPECT_NEAR(top[2 * 3], 128, 1);
    EXPECT_LT(top[1 * 3], 40);
}

// --- corpus -------------------------------------------------------------------------

// Every file of the corpus that holds pixel data renders its first and last
// frame, loaded at once and progressively, except the few that are broken on
// purpose, which fail cleanly.
TEST(DCMImageCorpus, EveryDecodableImageRenders)
{
    // Broken on purpose: a codestream header announcing billions of pixels.
    const QStringList undecodable = {QStringLiteral("JPEG2000-embedded-sequence-delimiter.dcm")};
    // Counts the corpus files that hold an image, so the check at the end can tell a full run from
    // one that found no files.
    int rendered = 0;
    const QStringList names = QDir(PydicomCorpusFolder()).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = QDir(PydicomCorpusFolder()).filePath(name);
        {
            // The probe lives in its own scope, so its copy of the file is released before the
            // image opens it. Files that DCMTK cannot load, or that have no rows, columns or pixel
            // data, are skipped and not counted.
            DcmFileFormat probe;
            // Images only: pixel data with an image pixel module.
            if (probe.loadFile(path.toUtf8().constData()).bad() || !probe.getDataset()->tagExists(DCM_PixelData) ||
                !probe.getDataset()->tagExists(DCM_Rows) || !probe.getDataset()->tagExists(DCM_Columns))
                continue;
        }
        SCOPED_TRACE(name.toStdString());
        for (const bool progressive : {false, true}) {
            Decoders();
            CDCMImageObject image(path);
            const bool opened = image.Open(progressive, false);
            // After a progressive open the last frame may not be decoded yet; both the frame count
            // and the rendering below need the finished load.
            image.WaitForLoader();
            if (undecodable.contains(name)) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(image.RenderFrameBitmap(0, {}).size, 0u);
                continue;
            }
            EXPECT_TRUE(opened);
            if (!opened)
                continue;
            const std::uint32_t frames = image.GetFrameCount();
            ASSERT_GE(frames, 1u);
            // For a single-frame image both entries are frame 0, which is then rendered twice.
            for (std::uint32_t frame : {0u, frames - 1}) {
                const FrameBitmap bitmap = image.RenderFrameBitmap(frame, {});
                // Three bytes per pixel with rows padded to four bytes: a width of 5 gives 15
                // bytes, padded to 16.
                EXPECT_EQ(bitmap.size, ((image.GetWidth() * 3 + 3) / 4) * 4 * image.GetHeight()) << frame;
            }
        }
        ++rendered;
    }
    // A floor and not an exact count; it makes the test fail when the corpus folder is empty or
    // missing, where the loop would pass without checking anything.
    EXPECT_GE(rendered, 45);
}

TEST(DCMImageCorpus, BrokenFilesFailCleanly)
{
    // Whether a given file opens is left open. What is checked is that the answers agree: an
    // opened image renders something, and one that did not open gives an empty bitmap.
    for (const char* name :
         {"MR_truncated.dcm", "badVR.dcm", "meta_missing_tsyntax.dcm", "no_meta.dcm", "rtplan_truncated.dcm",
          "JPEG2000-embedded-sequence-delimiter.dcm", "rtplan.dcm", "test-SR.dcm"}) {
        SCOPED_TRACE(name);
        Decoders();
        CDCMImageObject image(CorpusFile(QString::fromLatin1(name)));
        const bool opened = image.Open(false, false);
        if (opened)
            EXPECT_NE(image.RenderFrameBitmap(0, {}).size, 0u);
        else
            EXPECT_EQ(image.RenderFrameBitmap(0, {}).size, 0u);
        // Open is called a second time in either case; only a success after an earlier failure
        // breaks the expectation.
        EXPECT_FALSE(image.Open(false, false) && !opened); // a failure stays a failure
    }
    CDCMImageObject missing(QDir(TestHomeFolder()).filePath("does-not-exist.dcm"));
    EXPECT_FALSE(missing.Open(false, false));
}

// Modality-transformed values read through the object equal pydicom's own
// decoding for each transfer syntax the two share; compressed lossless files
// equal their uncompressed original.
TEST(DCMImageCorpus, PixelValuesMatchPydicom)
{
    // The script prints one JSON object keyed by path. Each value is a flat list in row order with
    // the samples of a pixel side by side, taken from the last frame of a multi-frame file.
    // Truncation towards zero matches a C++ conversion to an integer, so rescaled fractions
    // compare equal.
    const char* script = R"PY(
import json, sys
import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut, convert_color_space
out = {}
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    a = ds.pixel_array
    if ds.SamplesPerPixel == 1:
        a = apply_modality_lut(a, ds)
    elif ds.PhotometricInterpretation.startswith('YBR'):
        a = convert_color_space(a, ds.PhotometricInterpretation, 'RGB')
    if int(getattr(ds, 'NumberOfFrames', 1) or 1) > 1:
        a = a[-1]
    out[path] = np.trunc(a).astype('int64').ravel().tolist()
print(json.dumps(out))
)PY";
    const char* files[] = {"CT_small.dcm",
                           "MR_small.dcm",
                           "MR_small_bigendian.dcm",
                           "MR_small_implicit.dcm",
                           "image_dfl.dcm",
                           "MR_small_RLE.dcm",
                           "rtdose.dcm",
                           "rtdose_rle.dcm",
                           "SC_rgb_rle.dcm",
                           "SC_rgb_rle_16bit_2frame.dcm",
                           "SC_rgb_rle_32bit_2frame.dcm",
                           "SC_rgb_small_odd.dcm"};
    QStringList paths;
    for (const char* f : files)
        paths << CorpusFile(QString::fromLatin1(f));
    // Python is started once for the whole list of files. If it fails or prints something that is
    // not JSON, the object is empty and the next check ends the test.
    const QJsonObject reference =
        QJsonDocument::fromJson(RunReferencePython(QString::fromLatin1(script), paths)).object();
    ASSERT_FALSE(reference.isEmpty());
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        auto image = Loaded(path);
        const QJsonArray expected = reference.value(path).toArray();
        // The last frame, to match the one the script keeps.
        const std::uint32_t frame = image->GetFrameCount() - 1;
        const std::int32_t w = static_cast<std::int32_t>(image->GetWidth()),
                           h = static_cast<std::int32_t>(image->GetHeight());
        std::int32_t samples = 0, v[3];
        // This first read is there to learn the number of samples, which the size check needs
        // before the list is indexed.
        ASSERT_TRUE(image->GetPixelValue(frame, 0, 0, samples, v[0], v[1], v[2]));
        ASSERT_EQ(expected.size(), qsizetype(w) * h * samples);
        // Values that do not fit 32 signed bits are compared as DCMTK reads them.
        int mismatches = 0;
        // The list index is (y × w + x) × samples + s: for w = 64, x = 3, y = 2, three samples and
        // s = 1 it is (128 + 3) × 3 + 1 = 394. Mismatches are counted, so a wrongly decoded file
        // gives one failure and not one per pixel.
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                ASSERT_TRUE(image->GetPixelValue(frame, x, y, samples, v[0], v[1], v[2]));
                for (int s = 0; s < samples; ++s)
                    if (static_cast<std::int32_t>(expected[(qsizetype(y) * w + x) * samples + s].toInteger()) != v[s])
                        ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }

    auto original = Loaded(CorpusFile("MR_small.dcm"));
    for (const char* name : {"MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm"}) {
        SCOPED_TRACE(name);
        auto compressed = Loaded(CorpusFile(QString::fromLatin1(name)));
        std::vector<std::int32_t> a, b;
        std::int32_t x = 0, y = 0, w = 64, h = 64;
        ASSERT_TRUE(original->GetPixelValues(0, x, y, w, h, a));
        // The rectangle is set again, so the second read starts from the same values whatever the
        // first call left in the variables.
        x = 0, y = 0, w = 64, h = 64;
        ASSERT_TRUE(compressed->GetPixelValues(0, x, y, w, h, b));
        EXPECT_EQ(a, b);
    }
}

// --- frames ---------------------------------------------------------------------------

// The frame counts an image announces to its series as its chunks arrive.
struct AnnouncedFrames {
    // Installs a hook that captures this object, so it must stay in place and outlive the image it
    // watches. The tests therefore declare it before the image.
    AnnouncedFrames()
    {
        ImageEnvironment env;
        env.announceFrames = [this](CDicomSeries* s) {
            std::lock_guard lock(mutex);
            // Sticky: one announcement for a foreign series is enough to keep the flag set.
            otherSeries = otherSeries || s != &series;
            counts.push_back(watched->GetFrameCount());
        };
        SetImageEnvironment(env);
    }
    // Must be called before Open, because the hook reads the frame count through the watched
    // pointer, which is null until then.
    void Watch(CDCMImageObject& image)
    {
        image.parent = &series;
        watched = &image;
    }
    // Returns a copy taken under the lock, so the caller can compare it while the hook is free to
    // append.
    std::vector<std::uint32_t> Counts()
    {
        std::lock_guard lock(mutex);
        return counts;
    }

    CDicomSeries series;
    std::mutex mutex;
    std::vector<std::uint32_t> counts;
    bool otherSeries = false;
    CDCMImageObject* watched = nullptr;
};

TEST(DCMImageFrames, ProgressiveLoadAnnouncesEveryChunk)
{
    // Declared before the announcement recorder, so the hook is removed only after the image and
    // the recorder have been destroyed in that order.
    EnvironmentGuard guard;
    Generated g;
    g.rows = g.columns = 8;
    g.bitsAllocated = 8;
    g.frames = 2500;
    // Each frame is filled with its number modulo 251, which fits a byte. Since 251 does not
    // divide the distance between chunks, a frame read from the wrong chunk shows a different
    // value: frame 1500 holds 245, frame 500 holds 249.
    for (int f = 0; f < g.frames; ++f)
        for (int i = 0; i < 64; ++i)
            g.pixels.push_back(static_cast<std::uint16_t>(f % 251));
    const QString path = WriteDataset(g, "frames2500.dcm");

    AnnouncedFrames announced;
    Decoders();
    CDCMImageObject image(path);
    announced.Watch(image);
    ASSERT_TRUE(image.Open(true, false));
    // Read straight after Open, while the loader may already have added more, so only a lower
    // bound can be checked.
    const std::uint32_t first = image.GetFrameCount();
    image.WaitForLoader();
    EXPECT_GE(first, 1u);
    EXPECT_FALSE(announced.otherSeries);
    // The first chunk has one frame more than the 1000 of a later one: 1001, then 2001, then the
    // remaining 499 make 2500. The second 2500 is a closing announcement that brings no new
    // frames.
    EXPECT_EQ(announced.Counts(), (std::vector<std::uint32_t>{1001, 2001, 2500, 2500}));
    EXPECT_EQ(image.GetFrameCount(), 2500u);
    // Frame 1500 comes from the second chunk and holds its own pixels.
    std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
    ASSERT_TRUE(image.GetPixelValue(1500, 3, 3, samples, v1, v2, v3));
    EXPECT_EQ(v1, 1500 % 251);
    // Frames that do not exist answer nothing instead of a chunk past its end.
    EXPECT_EQ(image.GetFrameImage(2500).second, nullptr);
    EXPECT_EQ(image.RenderFrameBitmap(2600, {}).size, 0u);
    image.parent = nullptr;
}

TEST(DCMImageFrames, FramesNotDecodedYetAnswerNothing)
{
    Generated g;
    g.rows = g.columns = 8;
    g.bitsAllocated = 8;
    g.frames = 30;
    const QString path = WriteDataset(g, "frames30.dcm");
    auto image = Loaded(path, true);
    image->SetChunkSize(10);
    image->Unload();
    ASSERT_TRUE(image->Open(true, false));
    // Runs against the live loader on purpose and goes ten frames past the end. A frame may be
    // absent at this moment, but one that is answered must have an index inside its own chunk.
    for (std::uint32_t f = 0; f < 40; ++f) {
        const auto [within, img] = image->GetFrameImage(f);
        if (img != nullptr) {
            EXPECT_LT(within, img->getFrameCount()) << f;
        }
    }
    image->WaitForLoader();
    EXPECT_EQ(image->GetFrameCount(), 30u);
    EXPECT_NE(image->GetFrameImage(29).second, nullptr);
    EXPECT_EQ(image->GetFrameImage(30).second, nullptr);
    std::int32_t samples = 0, v = 0;
    // Column 8 is one past the last of 0 to 7. The three value outputs may share a variable
    // because the call is expected to fail.
    EXPECT_FALSE(image->GetPixelValue(0, 8, 0, samples, v, v, v));
}

// Large frames come in chunks of at most kMaxChunkBytes decoded, so a loader
// let go of ends soon; each frame is still found in its own chunk.
TEST(DCMImageFrames, LargeFramesComeInSmallerChunksAndEachFrameIsFound)
{
    EnvironmentGuard guard;
    Generated g;
    g.rows = g.columns = 1024; // 2 MiB a frame: 16 frames a chunk
    g.frames = 36;
    // Each frame is filled with its own number, so a pixel tells which frame it was really read
    // from.
    for (int f = 0; f < g.frames; ++f)
        g.pixels.insert(g.pixels.end(), std::size_t(g.rows) * g.columns, static_cast<std::uint16_t>(f));
    const QString path = WriteDataset(g, "frames36large.dcm");
    g.pixels.clear();

    AnnouncedFrames announced;
    Decoders();
    CDCMImageObject image(path);
    announced.Watch(image);
    ASSERT_TRUE(image.Open(true, false));
    image.WaitForLoader();
    // One frame and then 16 make 17, another 16 make 33, and the last three make 36, announced
    // once more at the end.
    EXPECT_EQ(announced.Counts(), (std::vector<std::uint32_t>{17, 33, 36, 36}));
    ASSERT_EQ(image.GetFrameCount(), 36u);
    // Frames 16 and 17, and 32 and 33, lie on the two sides of a chunk border, where an index that
    // is off by one would show.
    for (const std::uint32_t frame : {1u, 16u, 17u, 32u, 33u, 35u}) {
        std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
        ASSERT_TRUE(image.GetPixelValue(frame, 7, 7, samples, v1, v2, v3)) << frame;
        EXPECT_EQ(v1, static_cast<std::int32_t>(frame)) << frame;
    }
    image.parent = nullptr;
}

// An image lets go of its loader in the middle of a chunk without waiting for
// the decode: the loader, held at the chunk until the test lets it go, ends
// on its own and never touches the image again (the destroyed image's memory
// is scribbled over; the reloaded one keeps only its new load's frames).
TEST(DCMImageFrames, LettingGoOfALoaderInTheMiddleWaitsForNoDecode)
{
    EnvironmentGuard guard;
    Generated g;
    g.rows = g.columns = 8;
    g.bitsAllocated = 8;
    g.frames = 30;
    for (int f = 0; f < g.frames; ++f)
        for (int i = 0; i < 64; ++i)
            g.pixels.push_back(static_cast<std::uint16_t>(f));
    const QString path = WriteDataset(g, "frames30held.dcm");
    Decoders();

    enum class LetGo { Destroyed, Unloaded, LoadedAgain };
    for (const LetGo letGo : {LetGo::Destroyed, LetGo::Unloaded, LetGo::LoadedAgain}) {
        SCOPED_TRACE(static_cast<int>(letGo));
        // Flags shared by the test thread and the held loader. They are atomic because both
        // threads use them without a lock.
        struct Hold {
            std::atomic<bool> reached{false};
            std::atomic<bool> released{false};
            std::atomic<bool> left{false};
            std::atomic<int> announced{0};
        };
        // Shared ownership: the gate and the environment hook keep copies, so the flags stay alive
        // for a loader that runs on after the test has left the loop body.
        const auto hold = std::make_shared<Hold>();
        // The second chunk's decode is held: the first one is in by then.
        CDCMImageObject::ChunkGate().Set([hold](int pass, const CTestGate::StopRequested&) {
            // Passes are counted from 0, so pass 1 is the second chunk; the others go straight
            // through.
            if (pass != 1)
                return;
            hold->reached = true;
            // The time limit keeps the loader from being held for good if the test ends without
            // releasing it.
            WaitFor([&] { return hold->released.load(); }, std::chrono::minutes(2));
            hold->left = true;
        });
        // Runs on an early return too, and the order matters: release the held loader, wait until
        // none is running, and only then remove the gate that loader is standing in. As the first
        // guard declared it runs last, after the image is gone.
        const auto cleanUp = qScopeGuard([hold] {
            hold->released = true;
            WaitFor([] { return CDCMImageObject::RunningFrameLoaders() == 0; });
            CDCMImageObject::ChunkGate().Set({});
        });
        CDicomSeries series;
        ImageEnvironment env;
        env.announceFrames = [hold](CDicomSeries*) { ++hold->announced; };
        SetImageEnvironment(env);

        // The storage is allocated apart from the object, so it stays valid after the destructor
        // has run and can be overwritten. An ordinary delete would hand it back at once.
        void* memory = ::operator new(sizeof(CDCMImageObject));
        const auto freeMemory = qScopeGuard([memory] { ::operator delete(memory); });
        auto* image = new (memory) CDCMImageObject(path);
        bool destroyed = false;
        // Destroys the image if the switch below did not, also when an assertion leaves early; the
        // flag prevents a second destructor call. It is declared after the memory guard and
        // therefore runs before the storage is freed.
        const auto destroy = qScopeGuard([&] {
            if (!destroyed)
                image->~CDCMImageObject();
        });
        image->parent = &series;
        image->SetChunkSize(10);
        ASSERT_TRUE(image->Open(true, false));
        // Once the gate is reached the first chunk is in and the second cannot proceed, so the
        // count of 11 (10 plus the extra first frame) is stable.
        ASSERT_TRUE(WaitFor([&] { return hold->reached.load(); }));
        EXPECT_EQ(image->GetFrameCount(), 11u);

        // Taken while the loader is held; a higher number later would mean that the abandoned
        // loader still announced frames.
        const int announcedBefore = hold->announced.load();
        switch (letGo) {
        case LetGo::Destroyed:
            image->~CDCMImageObject();
            destroyed = true;
            // Fills the dead object with a fixed pattern, so a loader that still used it would
            // find garbage instead of plausible old members.
            std::memset(memory, 0xA5, sizeof(CDCMImageObject));
            break;
        case LetGo::Unloaded:
            image->Unload();
            break;
        case LetGo::LoadedAgain:
            // The new loader passes the gate after the held one.
            image->Unload();
            ASSERT_TRUE(image->Open(true, false));
            break;
        }
        // Must be checked before the release below: afterwards the loader leaves the gate anyway
        // and the flag says nothing about waiting.
        EXPECT_FALSE(hold->left) << "letting go waited for the held decode";

        hold->released = true;
        // The count covers the loaders of the whole process, including one that no longer belongs
        // to an image, which WaitForLoader could not be asked about here.
        ASSERT_TRUE(WaitFor([] { return CDCMImageObject::RunningFrameLoaders() == 0; }));
        EXPECT_TRUE(hold->left);
        switch (letGo) {
        case LetGo::Destroyed:
            EXPECT_EQ(hold->announced.load(), announcedBefore);
            break;
        case LetGo::Unloaded:
            EXPECT_EQ(hold->announced.load(), announcedBefore);
            EXPECT_FALSE(image->IsLoaded());
            // With the decoded chunks gone, the count is the 30 frames of the file and no longer
            // the 11 that had arrived.
            EXPECT_EQ(image->GetFrameCount(), 30u);
            break;
        case LetGo::LoadedAgain: {
            image->WaitForLoader();
            ASSERT_EQ(image->GetFrameCount(), 30u);
            // Frames 10 and 11, and 20 and 21, are neighbours across a chunk border. Each must
            // hold its own number, so a chunk added by the abandoned loader would shift the
            // values.
            for (const std::uint32_t frame : {1u, 10u, 11u, 20u, 21u, 29u}) {
                std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
                ASSERT_TRUE(image->GetPixelValue(frame, 3, 3, samples, v1, v2, v3)) << frame;
                EXPECT_EQ(v1, static_cast<std::int32_t>(frame)) << frame;
            }
            break;
        }
        }
        // A destroyed image must not be written to; its storage now holds only the fill pattern.
        if (!destroyed)
            image->parent = nullptr;
    }
}

// --- transforms and filters ---------------------------------------------------------------

TEST(DCMImageFilters, FiltersWorkOnAPrivateCopy)
{
    Generated g;
    g.rows = g.columns = 16;
    // Reversed polarity, a slope, an intercept and a window together: if a filter applied one of
    // them a second time to its burned pixels, the comparison with the earlier display would fail.
    g.photometric = "MONOCHROME1";
    g.slope = 2;
    g.intercept = -100;
    g.center = 100;
    g.width = 200;
    g.frames = 3;
    for (int i = 0; i < 16 * 16 * 3; ++i)
        g.pixels.push_back(static_cast<std::uint16_t>(i % 97));
    auto image = Loaded(WriteDataset(g, "filter.dcm"), true);
    const std::vector<std::uint8_t> before = LoadedPixelBytes(*image);
    // The display before filtering is kept as the reference for both the pixel values and the
    // later output.
    const auto display = image->GetOutputImage();
    ASSERT_TRUE(display);

    ASSERT_TRUE(image->FilterBlur(0.0f)); // identity box: the burned pixels are the display
    EXPECT_TRUE(image->IsFiltered());
    EXPECT_EQ(LoadedPixelBytes(*image), before);
    EXPECT_EQ(image->GetFrameCount(), 3u);
    std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
    for (int x = 0; x < 16; ++x) {
        // On a filtered image the pixel value is the displayed grey byte and no longer the
        // rescaled stored value.
        ASSERT_TRUE(image->GetPixelValue(0, x, 0, samples, v1, v2, v3));
        EXPECT_EQ(v1, display->data[x]) << x;
    }
    // Shown as burned: no second inversion, no rescale, identity window.
    const auto after = image->GetOutputImage();
    ASSERT_TRUE(after);
    // The first 256 bytes are the 16 × 16 pixels of the frame.
    EXPECT_EQ(std::vector<std::uint8_t>(after->data.begin(), after->data.begin() + 256),
              std::vector<std::uint8_t>(display->data.begin(), display->data.begin() + 256));

    // An unsupported edge kind and a negative blur size are refused; the valid edge filter after
    // them still works on the image filtered before.
    EXPECT_FALSE(image->FilterEdge(EdgeUnsupported, 0));
    EXPECT_FALSE(image->FilterBlur(-2.0f));
    EXPECT_TRUE(image->FilterEdge(EdgeCanny, 20));

    ASSERT_TRUE(image->Flip(true));
    // One reset drops both the filter and the mirror, and brings back rescaled values from the
    // file.
    ASSERT_TRUE(image->ResetTransform());
    EXPECT_FALSE(image->IsFiltered());
    EXPECT_FALSE(image->IsTransformed());
    ASSERT_TRUE(image->GetPixelValue(0, 5, 0, samples, v1, v2, v3));
    // Pixel 5 of the first row is stored as 5, so its true value is 5 × 2 − 100 = −90.
    EXPECT_EQ(v1, 5 * 2 - 100);
}

TEST(DCMImageFilters, ColourEdgeFiltersAreRefused)
{
    auto image = Loaded(CorpusFile("SC_rgb_small_odd.dcm"));
    // A refusal must leave the image unfiltered; the dilation at the end shows that colour is not
    // refused by the filters in general.
    EXPECT_FALSE(image->FilterEdge(EdgeCanny, 10));
    EXPECT_FALSE(image->FilterEdge(EdgeSobel, 0));
    EXPECT_FALSE(image->IsFiltered());
    EXPECT_TRUE(image->FilterMorhological(MorphDilation, 1));
}

TEST(DCMImageTransforms, TurnsAndMirrors)
{
    Generated g;
    g.rows = 2;
    g.columns = 4;
    // The rows are 1 2 3 4 and 5 6 7 8. After one left turn they read 4 8, 3 7, 2 6, 1 5: two
    // columns and four rows.
    g.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    auto image = Loaded(WriteDataset(g, "turn.dcm"));
    std::int32_t s = 0, v = 0, u = 0;
    ASSERT_TRUE(image->Rotate(true));
    EXPECT_EQ(image->GetWidth(), 2u);
    EXPECT_EQ(image->GetHeight(), 4u);
    EXPECT_FLOAT_EQ(image->rect.right, 2.0f);
    EXPECT_FLOAT_EQ(image->rect.bottom, 4.0f);
    ASSERT_TRUE(image->GetPixelValue(0, 0, 0, s, v, u, u));
    EXPECT_EQ(v, 4); // a left turn brings the top-right pixel to the top left
    // Three more left turns complete a full circle. The orientation is the original one again, but
    // the pixel data still counts as transformed until a reset.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(image->Rotate(true));
    EXPECT_FALSE(image->IsTransformed());
    EXPECT_TRUE(image->IsPixelDataTransformed());
    ASSERT_TRUE(image->Flip(true));
    ASSERT_TRUE(image->GetPixelValue(0, 0, 0, s, v, u, u));
    // The first row is now mirrored to 4 3 2 1, so 4 is again at the top left, this time without a
    // turn.
    EXPECT_EQ(v, 4);
    ASSERT_TRUE(image->Flip(true));
    EXPECT_FALSE(image->IsTransformed());
    ASSERT_TRUE(image->ResetTransform());
    EXPECT_FALSE(image->IsPixelDataTransformed());

    // Same file, never opened: transforms are refused and leave no trace in the orientation flags.
    CDCMImageObject unloaded(image->GetPath());
    EXPECT_FALSE(unloaded.Flip(true));
    EXPECT_FALSE(unloaded.Rotate(true));
    EXPECT_FALSE(unloaded.IsFlippedHorizontally());
}

TEST(DCMImageTransforms, RestoringTheOrientationRestoresThePixelSpacing)
{
    // Rows 0.5 mm apart, columns 0.25 mm: a quarter turn swaps the two, and
    // going back to the file's orientation must swap them back.
    Generated g;
    g.rows = 2;
    g.columns = 4;
    g.pixelSpacing = "0.5\\0.25";
    auto image = Loaded(WriteDataset(g, "restore-spacing.dcm"));
    // The address is remembered, because a reset must update this geometry in place and not put a
    // new one in its stead.
    const FrameGeometry* shared = image->GetSharedGeometry();
    ASSERT_NE(shared, nullptr);
    const struct {
        const char* name;
        std::function<void(CDCMImageObject&)> transform;
    } cases[] = {
        {"left turn", [](CDCMImageObject& i) { i.Rotate(true); }},
        {"right turn", [](CDCMImageObject& i) { i.Rotate(false); }},
        {"mirror then turn",
         [](CDCMImageObject& i) {
             i.Flip(true);
             i.Rotate(true);
         }},
    };
    // The cases share one image, so each starts from the state the previous reset left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.transform(*image);
        ASSERT_TRUE(image->ResetTransform());
        // The pair is x first, the distance between columns, then y. The DICOM attribute has them
        // the other way round, so "0.5\0.25" is read as 0.25 and 0.5.
        const auto [x, y] = image->GetPixelSpacing(nullptr);
        EXPECT_FLOAT_EQ(x, 0.25f);
        EXPECT_FLOAT_EQ(y, 0.5f);
        EXPECT_EQ(image->GetSharedGeometry(), shared); // views keep pointers to it
        EXPECT_EQ(shared->columns, 4);
        EXPECT_EQ(shared->rows, 2);
    }
}

// --- colour rendering ---------------------------------------------------------------------

TEST(DCMImageRendering, ColourWindowAndInversionOnBytes)
{
    auto image = Loaded(CorpusFile("SC_rgb_small_odd.dcm"));
    const FrameBitmap plain = image->RenderFrameBitmap(0, {});
    ASSERT_GT(plain.size, 0u);
    // The window is given in the render options, for this one rendering; the next step can
    // therefore start from the image's own window.
    FrameRenderOptions windowed;
    windowed.windowCenter = 100;
    windowed.windowWidth = 56;
    const FrameBitmap dark = image->RenderFrameBitmap(0, windowed);
    // Goes over the whole buffer, so the window must hold for each colour byte alike, and for
    // padding at the row ends if the width leaves any.
    for (std::uint32_t i = 0; i < plain.size; ++i)
        ASSERT_EQ(dark.bits[i], ApplyWindowLevel8(plain.bits[i], 100, 56));
    // For colour bytes the full range is fixed: centre 128 and width 256, whatever the pixels
    // hold. It leaves the bytes as they are, which the comparison after the inversion relies on.
    image->SetFullDynamicWindowLevel(false);
    std::int32_t c = 0, w = 0;
    image->GetWindow(0, c, w);
    EXPECT_EQ(c, 128);
    EXPECT_EQ(w, 256);
    ASSERT_TRUE(image->Invert(true, false));
    const FrameBitmap inverted = image->RenderFrameBitmap(0, {});
    // The complement is computed as an int and must be cut back to a byte: 0x0F gives 0xF0.
    for (std::uint32_t i = 0; i < plain.size; ++i)
        ASSERT_EQ(inverted.bits[i], static_cast<std::uint8_t>(~plain.bits[i]));
}

// Grey rows are the bitmap's blue bytes, top row first, under every display
// override; a colour frame stays a bitmap.
TEST(DCMImageRendering, GreyRowsAreTheBitmapTurnedTopDown)
{
    auto mono = Loaded(CorpusFile("CT_small.dcm"));
    FrameRenderOptions windowed;
    windowed.windowCenter = 40;
    windowed.windowWidth = 400;
    FrameRenderOptions inverted;
    inverted.invert = true;
    FrameRenderOptions dynamic;
    dynamic.fullDynamic = true;
    // The options are copied, so setting greyRows for the second rendering does not reach the next
    // pass. Both renderings differ in that flag alone.
    for (FrameRenderOptions options : {FrameRenderOptions{}, windowed, inverted, dynamic}) {
        const FrameBitmap bitmap = mono->RenderFrameBitmap(0, options);
        options.greyRows = true;
        const FrameBitmap grey = mono->RenderFrameBitmap(0, options);
        ASSERT_GT(bitmap.size, 0u);
        ASSERT_TRUE(grey.grey);
        // Grey rows are packed, one byte per pixel and no padding, unlike the bitmap rows.
        ASSERT_EQ(grey.size, grey.width * grey.height);
        ASSERT_EQ(grey.width, bitmap.width);
        // Row length with its padding, taken from the bitmap itself.
        const std::uint32_t step = bitmap.size / bitmap.height;
        int mismatches = 0;
        // Grey row y is bitmap row height − 1 − y: with 128 rows, grey row 0 is compared with
        // bitmap row 127. In the bitmap, pixel x starts at byte 3 × x, and its first byte is the
        // blue one.
        for (std::uint32_t y = 0; y < grey.height; ++y)
            for (std::uint32_t x = 0; x < grey.width; ++x)
                mismatches += grey.bits[y * grey.width + x] != bitmap.bits[(grey.height - 1 - y) * step + 3 * x];
        EXPECT_EQ(mismatches, 0);
    }

    auto colour = Loaded(CorpusFile("SC_rgb_small_odd.dcm"));
    FrameRenderOptions greyRows;
    greyRows.greyRows = true;
    const FrameBitmap bitmap = colour->RenderFrameBitmap(0, greyRows);
    EXPECT_FALSE(bitmap.grey);
    EXPECT_EQ(bitmap.size, ((bitmap.width * 3 + 3) / 4) * 4 * bitmap.height);
}

// --- colour JPEG ---------------------------------------------------------------------------

namespace {

// A multiple of 8, so the image is made of whole JPEG blocks and needs no edge filling.
constexpr Uint16 kJpegSide = 16;
constexpr std::array<int, 3> kJpegColour = {200, 60, 30}; // far from itself through a wrong transform

// A baseline JPEG of one flat colour: `rgb` keeps the samples as they are
// (the encoder marks it with an Adobe segment and the ids 'R', 'G', 'B'),
// otherwise it is YCbCr with a JFIF segment and the ids 1, 2, 3.
std::vector<Uint8> EncodeFlatJpeg(bool rgb)
{
    DJCodecParameter parameter(rgb ? ECC_lossyRGB : ECC_lossyYCbCr, EDC_never, EUC_default, EPC_default);
    DJCompressIJG8Bit encoder(parameter, EJM_baseline, 95);
    std::vector<Uint8> pixels;
    for (int i = 0; i < kJpegSide * kJpegSide; ++i)
        for (int c : kJpegColour)
            pixels.push_back(static_cast<Uint8>(c));
    Uint8* out = nullptr;
    Uint32 length = 0;
    EXPECT_TRUE(encoder.encode(kJpegSide, kJpegSide, EPI_RGB, 3, pixels.data(), out, length).good());
    std::vector<Uint8> stream(out, out + length);
    // The encoder allocates the buffer and leaves it to the caller, so it is copied into a vector
    // and freed here.
    delete[] out;
    return stream;
}

// The defaults change nothing. The tests use the edits to take away, one by one, the marks by
// which a decoder can tell RGB samples from YCbCr.
struct StreamEdit {
    bool dropJfif = false;
    bool dropAdobe = false;
    std::optional<Uint8> adobeTransform; // adds an Adobe segment with this flag
    std::optional<std::array<Uint8, 3>> ids;
};

// The stream with its header segments edited; the entropy-coded data is kept.
std::vector<Uint8> EditStream(const std::vector<Uint8>& in, const StreamEdit& edit)
{
    // The start marker is written first, and a new Adobe segment goes right behind it. Its length
    // of 14 counts the two length bytes, five letters, two version bytes, four flag bytes and the
    // transform. The dropAdobe switch only affects segments of the input, not this one.
    std::vector<Uint8> out = {0xFF, 0xD8};
    if (edit.adobeTransform)
        out.insert(out.end(), {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00,
                               *edit.adobeTransform});
    std::array<Uint8, 3> oldIds{};
    std::size_t pos = 2;
    // Walks the segments behind the start marker; a step needs four bytes, two for the marker and
    // two for the length.
    while (pos + 4 <= in.size()) {
        const Uint8 marker = in[pos + 1];
        // The length is big-endian and includes its own two bytes but not the marker, so a segment
        // takes 2 + length bytes.
        const std::size_t length = (std::size_t(in[pos + 2]) << 8) | in[pos + 3];
        std::vector<Uint8> segment(in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + 2 + length));
        Uint8* payload = segment.data() + 4;
        // Baseline frame header: after precision, height, width and component count (six bytes)
        // come three bytes per component, so the ids are at 6, 9 and 12. The old ones are
        // remembered for the scan header.
        if (marker == 0xC0 && edit.ids)
            for (int k = 0; k < 3; ++k) {
                oldIds[k] = payload[6 + 3 * k];
                payload[6 + 3 * k] = (*edit.ids)[k];
            }
        // Scan header: a count, then an id and a table byte per component, so the ids are at 1, 3
        // and 5. They must follow the change in the frame header, or the scan would name
        // components that do not exist.
        if (marker == 0xDA && edit.ids)
            for (int k = 0; k < payload[0]; ++k)
                for (int j = 0; j < 3; ++j)
                    if (payload[1 + 2 * k] == oldIds[j]) {
                        payload[1 + 2 * k] = (*edit.ids)[j];
                        // Stops at the first match, so a new id that equals a later old one is not
                        // replaced again.
                        break;
                    }
        const bool drop = (marker == 0xE0 && edit.dropJfif) || (marker == 0xEE && edit.dropAdobe);
        if (!drop)
            out.insert(out.end(), segment.begin(), segment.end());
        pos += 2 + length;
        // Entropy-coded data follows the scan header and has no segment lengths, so the rest is
        // copied as it is, end marker included.
        if (marker == 0xDA) {
            out.insert(out.end(), in.begin() + std::ptrdiff_t(pos), in.end());
            break;
        }
    }
    return out;
}

// Wraps the stream as the only fragment of a compressed dataset. The photometric label is written
// as given and may contradict the stream, which is what the callers want to test.
QString WriteJpegDataset(std::vector<Uint8> stream, const char* photometric, const QString& name)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, photometric);
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_Rows, kJpegSide);
    ds->putAndInsertUint16(DCM_Columns, kJpegSide);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // DICOM values have an even length, so an odd stream gets one zero byte after its end marker.
    if (stream.size() % 2)
        stream.push_back(0);
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB))); // empty offset table
    auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    fragment->putUint8Array(stream.data(), static_cast<Uint32>(stream.size()));
    sequence->insert(fragment);
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // Ownership moves along: the items belong to the sequence, the sequence to the pixel data and
    // the pixel data to the dataset, so nothing is deleted here.
    pixelData->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
    ds->insert(pixelData);
    const QString path = QDir(TestHomeFolder()).filePath(name);
    // Saved in the syntax the pixels are already in, so the stream goes into the file without
    // being decoded or encoded again.
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_JPEGProcess1).good());
    return path;
}

} // namespace

// The colour model of a JPEG stream comes from its own JFIF or Adobe segment
// or its component ids; only a stream without any of these follows the
// dataset's Photometric Interpretation.
TEST(DCMImageRendering, ColourJpegFollowsTheStreamsOwnColourModel)
{
    // The two streams hold the same flat colour, one as RGB samples and one as YCbCr, so a correct
    // reading of either gives the same result.
    const std::vector<Uint8> rgb = EncodeFlatJpeg(true);
    const std::vector<Uint8> ycbcr = EncodeFlatJpeg(false);
    const std::array<Uint8, 3> zeroBased = {0, 1, 2};
    struct Case {
        const char* name;
        QString path;
        std::uint32_t x, y;
        std::array<int, 3> expected;
    };
    // The edits read as drop JFIF, drop Adobe, transform to add, new ids. The generated files are
    // written while this table is built and are read in the loop after it.
    const Case cases[] = {
        {"no segment, ids 0 1 2, RGB samples",
         WriteJpegDataset(EditStream(rgb, {false, true, std::nullopt, zeroBased}), "RGB", "j_ids012.dcm"), 8, 8,
         kJpegColour},
        {"no segment, ids R G B",
         WriteJpegDataset(EditStream(rgb, {false, true, std::nullopt, std::nullopt}), "RGB", "j_idsrgb.dcm"), 8, 8,
         kJpegColour},
        {"Adobe transform 0", WriteJpegDataset(rgb, "RGB", "j_adobe0.dcm"), 8, 8, kJpegColour},
        {"JFIF, labelled RGB", WriteJpegDataset(ycbcr, "RGB", "j_jfif.dcm"), 8, 8, kJpegColour},
        {"Adobe transform 1, ids 0 1 2",
         WriteJpegDataset(EditStream(ycbcr, {true, false, 1, zeroBased}), "RGB", "j_adobe1.dcm"), 8, 8, kJpegColour},
        {"no segment, ids 1 2 3, labelled RGB",
         WriteJpegDataset(EditStream(ycbcr, {true, false, std::nullopt, std::nullopt}), "RGB", "j_ids123.dcm"), 8, 8,
         kJpegColour},
        {"no segment, ids 0 1 2, labelled YBR_FULL_422",
         WriteJpegDataset(EditStream(ycbcr, {true, false, std::nullopt, zeroBased}), "YBR_FULL_422", "j_ybr012.dcm"), 8,
         8, kJpegColour},
        // RGB samples, no segment, ids 0 1 2: a slide tile on a light grey background.
        {"corpus RGB file without transform", CorpusFile("SC_jpeg_no_color_transform.dcm"), 128, 128, {244, 244, 244}},
        // Photometric RGB over YCbCr samples; 10-row bands, blue in rows 40 to 49.
        {"mislabelled corpus file", CorpusFile("SC_rgb_jpeg_lossy_gdcm.dcm"), 50, 44, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        auto image = Loaded(c.path);
        std::int32_t samples = 0, r = 0, g = 0, b = 0;
        ASSERT_TRUE(image->GetPixelValue(0, c.x, c.y, samples, r, g, b)) << c.name;
        ASSERT_EQ(samples, 3) << c.name;
        // JPEG is lossy, so two steps of difference are allowed per channel; reading the samples
        // in the wrong colour model would miss by far more.
        EXPECT_NEAR(r, c.expected[0], 2) << c.name << ": " << r << "," << g << "," << b;
        EXPECT_NEAR(g, c.expected[1], 2) << c.name << ": " << r << "," << g << "," << b;
        EXPECT_NEAR(b, c.expected[2], 2) << c.name << ": " << r << "," << g << "," << b;
    }
}

// --- codec registration -------------------------------------------------------------------

TEST(CodecRegistration, ReleasingTheOwnerRemovesDecoders)
{
    const std::string path = CorpusFile("JPEG2000.dcm").toStdString();
    // The file is loaded afresh on each call, because a dataset that has been decoded once keeps
    // the result and would answer yes without a decoder. Loading itself needs no codec and must
    // succeed either way.
    auto decodes = [&] {
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(path.c_str()).good());
        return file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good();
    };
    // The registrations are the process's: the ones the other tests hold
    // (Decoders()) are made again at the end, as they were found.
    const bool registeredBefore = decodes();
    const auto restore = qScopeGuard([registeredBefore] {
        static std::optional<CDecoderRegistration> again;
        // The old registration has to go before the new one is made: releasing one removes the
        // decoders for the whole process, so the other order would leave none. The object is
        // static so that the decoders last beyond this test.
        again.reset();
        if (registeredBefore)
            again.emplace();
    });
    {
        auto first = std::make_unique<CDecoderRegistration>();
        EXPECT_TRUE(decodes());
        auto second = std::make_unique<CDecoderRegistration>();
        first.reset(); // deregisters everything although `second` still exists
        EXPECT_FALSE(decodes());
    }
    // The second owner is gone as well by now, and its release must not bring anything back.
    EXPECT_FALSE(decodes());
    // Kept for the process (the image fixtures' encoders are the same ones):
    // destroying it would deregister them under every later test.
    static CEncoderRegistration encoders;
    {
        // Registering works again after a complete removal. This one ends with its block, before
        // the restoring guard runs, so its release cannot take away the decoders made there.
        CDecoderRegistration again;
        EXPECT_TRUE(decodes());
    }
}
