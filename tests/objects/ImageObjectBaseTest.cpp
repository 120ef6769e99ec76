/*
 * Builds small DICOM images, either as files written into the test's folder or straight from pixel
 * arrays, opens them and checks what the image object reports and draws. The helpers write a plain
 * ultrasound image or an enhanced MR image whose shared and per-frame groups are filled by
 * callbacks, and a fake annotation records the calls made on it. The tests cover annotations,
 * calibration, frame timing, computed images, windows per frame, the copy used for decoding and
 * the drawing order. The image environment is global to the program, so a test that installs one
 * resets it when it ends. Decoders are registered before a file is opened.
 */
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"

#include "model/DicomLists.h"
#include "model/DicomSeries.h"
#include "model/FrameGeometry.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrds.h>

#include "tests/support/ImageFixtures.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace {
// An annotation that records what the image asks of it.
class FakeAnnotation : public IImageAnnotation
{
public:
    // The box and the line flag are fixed here, and the hit test, the rectangle test and the
    // calibration lookup work from them. The other fields start empty, so what they hold later
    // comes from calls made on this object.
    explicit FakeAnnotation(AnnotationRect box = {}, bool line = false) : box(box), line(line) {}
    // Keeps the last owner and frame it was given, which lets a test tell the copies on different
    // frames apart.
    void SetOwner(CImageObject* image, std::int32_t f) override { owner = image, frame = f; }
    void Flip(bool horizontal) override { flips.push_back(horizontal); }
    void Rotate(bool left) override { turns.push_back(left); }
    // The arguments are dropped: the tests count the calls, not the axes.
    void ApplyImageFlips(bool, bool) override { ++unflipped; }
    void Recalculate(bool) override { ++recalculated; }
    // The edges belong to the box and the tolerance is ignored, so a hit depends on the box alone.
    // A hit gives 1 and a miss -1, for example -1 for {20, 20} against a box from 5 to 15.
    std::int32_t HitTest(AnnotationPoint p, float) override
    {
        return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom ? 1 : -1;
    }
    // Copies the box and the line flag but not the owner, the frame or the recorded calls, so a
    // clone starts with frame -1 until SetOwner is called on it.
    std::shared_ptr<IImageAnnotation> Clone() const override { return std::make_shared<FakeAnnotation>(box, line); }
    // Containment includes the edges: a box equal to the rectangle counts as inside.
    bool IsInsideRect(const AnnotationRect& r) const override
    {
        return box.left >= r.left && box.right <= r.right && box.top >= r.top && box.bottom <= r.bottom;
    }
    bool IsLineMeasurement() const override { return line; }

    AnnotationRect box;
    bool line;
    CImageObject* owner = nullptr;
    std::int32_t frame = -1;
    std::vector<bool> flips, turns;
    int unflipped = 0, recalculated = 0;
};

// One ultrasound region in pixel coordinates, from corner (x0, y0) to corner (x1, y1). The one
// delta is written for both axes, so a test region has the same step across and down even where
// its units differ.
struct Region {
    std::uint16_t unitsX, unitsY;
    std::uint32_t x0, y0, x1, y1;
    double delta;
};

// Writes an uncompressed 8-bit ultrasound image of 20 rows by 30 columns with every pixel 7, and
// returns its path. The file holds no Pixel Spacing, so a calibration can come from the regions
// alone. Writing a second image under the same name replaces the first.
QString WriteImage(const QString& name, int frames, const std::vector<Region>& regions = {},
                   const char* recommendedRate = nullptr)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_Modality, "US");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 20);
    ds->putAndInsertUint16(DCM_Columns, 30);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    // A null rate leaves the attribute out, while "0" writes it with the value zero; these are two
    // different cases for a reader.
    if (recommendedRate)
        ds->putAndInsertString(DCM_RecommendedDisplayFrameRate, recommendedRate);
    for (const Region& r : regions) {
        AddUltrasoundRegion(ds, {r.unitsX, r.unitsY, r.x0, r.y0, r.x1, r.y1, r.delta, r.delta});
    }
    // The product starts as a std::size_t so that it is not computed in int. Three frames, for
    // example, make 20 * 30 * 3 = 1800 bytes.
    std::vector<Uint8> pixels(std::size_t(20) * 30 * frames, 7);
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const QString path = QDir(TestHomeFolder()).filePath(name);
    // An ASSERT needs a function that returns void, so a failed save is recorded here and the path
    // is returned all the same.
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// The static is built on the first call and lives until the program ends, so repeated calls
// register nothing twice and the decoders stay available to later tests.
void RegisterDecoders()
{
    static CDecoderRegistration decoders;
}

// Loads the whole file at once, without the progressive loader, so every frame can be queried on
// return. A failed open marks the test as failed but still hands back the image.
std::unique_ptr<CDCMImageObject> Open(const QString& path)
{
    RegisterDecoders();
    auto image = std::make_unique<CDCMImageObject>(path);
    EXPECT_TRUE(image->Open(false, false));
    return image;
}
} // namespace

// Follows annotations through adding, hit testing, removal and the turns and mirrors of the image.
// The annotation added on frame 3 must appear on all ten frames, each copy knowing its own frame
// and owner.
TEST(ImageObjectBase, AnnotationsPerFrame)
{
    auto image = Open(WriteImage("ten.dcm", 10));
    auto first = std::make_shared<FakeAnnotation>(AnnotationRect{0, 0, 10, 10});
    // The first flag puts the annotation on every frame. Frame 3 holds the object passed in, which
    // is why the later checks on that frame can compare with `first` itself.
    image->AddAnnotation(first, 3, true, false);
    for (std::int32_t f = 0; f < 10; ++f) {
        const AnnotationCollection* list = image->GetFrameAnnotations(static_cast<std::uint32_t>(f));
        ASSERT_NE(list, nullptr) << f;
        ASSERT_EQ(list->size(), 1u) << f;
        EXPECT_EQ(static_cast<FakeAnnotation&>(*list->front()).frame, f);
        EXPECT_EQ(static_cast<FakeAnnotation&>(*list->front()).owner, image.get());
    }
    // Frames count from 0, so 10 is one past the last. Asking for it or removing from it must also
    // leave no empty entry behind in the annotations, which the count shows.
    EXPECT_EQ(image->GetFrameAnnotations(10), nullptr);
    EXPECT_FALSE(image->RemoveAnnotation(first, 10));
    EXPECT_EQ(image->annotations.count(10), 0u);

    // The later of two overlapping annotations is found first; info boxes only on request.
    auto second = std::make_shared<FakeAnnotation>(AnnotationRect{5, 5, 15, 15});
    // Without the first flag the annotation goes on frame 3 alone.
    image->AddAnnotation(second, 3, false, false);
    // The boxes run from 0 to 10 and from 5 to 15. Point {6, 6} lies in both and tells their
    // order, {1, 1} lies in the first alone, and {20, 20} in neither.
    EXPECT_EQ(image->HitTestAnnotation(3, {6, 6}, 1.0f, false), second);
    EXPECT_EQ(image->HitTestAnnotation(3, {1, 1}, 1.0f, false), first);
    EXPECT_EQ(image->HitTestAnnotation(3, {20, 20}, 1.0f, false), nullptr);
    EXPECT_TRUE(image->RemoveAnnotation(second, 3));
    // The second removal finds nothing and must say so instead of reporting success again.
    EXPECT_FALSE(image->RemoveAnnotation(second, 3));

    // Mirrors and turns reach every annotation with the caller's argument.
    ASSERT_TRUE(image->Rotate(true));
    ASSERT_TRUE(image->Flip(true));
    EXPECT_TRUE(image->IsFlippedVertically()); // turned a quarter: the other axis
    // Comparing whole vectors checks the number of calls as well as the argument: one mirror and
    // one turn reached the annotation, no more.
    EXPECT_EQ(first->flips, std::vector<bool>{true});
    EXPECT_EQ(first->turns, std::vector<bool>{true});
    image->UpdateAnnotations();
    EXPECT_EQ(first->recalculated, 1);
    ASSERT_TRUE(image->ResetTransform());
    // The count of one shows that the reset made this call once and that the turn and the mirror
    // before it made none.
    EXPECT_EQ(first->unflipped, 1);
    EXPECT_FALSE(image->IsTransformed());
}

// Checks which region, if any, gives an annotation its spacing, and how a calibration set by hand
// ranks against the regions.
TEST(ImageObjectBase, UltrasoundRegionsCalibrate)
{
    const std::vector<Region> regions = {
        {3, 3, 0, 0, 9, 9, 0.01},   // centimetres both ways
        {4, 7, 10, 0, 29, 19, 0.5}, // seconds across, cm/s down (Doppler)
        {5, 5, 0, 10, 9, 19, 2.0},  // equal units other than cm: never used
    };
    auto image = Open(WriteImage("us.dcm", 1, regions));
    CDicomSeries series;
    // The regions count as a calibration source only while the image has a parent series; the last
    // check takes the parent away and expects source 0.
    image->parent = &series;
    EXPECT_EQ(image->GetCalibrationSource(), 5);
    // All three regions are kept in file order, including the one whose units are never used for
    // calibration.
    ASSERT_EQ(image->GetUltrasoundRegions().size(), 3u);
    EXPECT_EQ(image->GetUltrasoundRegions()[1].unitsX, 4u);

    struct Case {
        AnnotationRect box;
        bool line;
        // Zero marks a case where no region applies and the spacing of the plane is expected
        // instead.
        float expected;
    };
    const Case cases[] = {
        {{1, 1, 5, 5}, false, 0.1f},   // 0.01 cm → 0.1 mm
        {{12, 2, 20, 8}, true, 0.5f},  // a distance line in the Doppler region
        {{12, 2, 20, 8}, false, 0.0f}, // a rectangle there gets no region: the plane's spacing
        {{1, 12, 5, 15}, false, 0.0f},
    };
    for (const Case& c : cases) {
        // The annotation is never added to the image: its box and its line flag are enough to
        // choose the region.
        FakeAnnotation a(c.box, c.line);
        const auto spacing = image->GetPixelSpacing(&a);
        if (c.expected > 0)
            EXPECT_FLOAT_EQ(spacing.first, c.expected);
        else
            EXPECT_FLOAT_EQ(spacing.first, 1.0f); // no Pixel Spacing in the file
    }
    // A calibration set by hand wins over the regions, so the source changes from 5 to 1, and the
    // pair comes back even without an annotation. Clearing it must bring the regions back.
    image->SetCalibration(0.3f, 0.4f);
    EXPECT_EQ(image->GetCalibrationSource(), 1);
    EXPECT_EQ(image->GetPixelSpacing(nullptr), (std::pair<float, float>{0.3f, 0.4f}));
    image->ClearCalibration();
    EXPECT_EQ(image->GetCalibrationSource(), 5);
    // The series is declared after the image and so is destroyed first; clearing the parent keeps
    // the image from outliving the object it points to.
    image->parent = nullptr;
    EXPECT_EQ(image->GetCalibrationSource(), 0);
}

// The interval is in milliseconds: a recommended rate of 25 frames per second gives 1000 / 25 =
// 40. A rate of 0 cannot be divided by, so the rate of the environment is used: 1000 / 15, about
// 66.67.
TEST(ImageObjectBase, FrameInterval)
{
    // The destructor puts an empty environment back whichever way the test ends, so that its hook
    // does not reach later tests.
    struct EnvGuard {
        ~EnvGuard() { SetImageEnvironment({}); }
    } guard;
    EXPECT_DOUBLE_EQ(Open(WriteImage("rate25.dcm", 3, {}, "25"))->GetFrameInterval(), 40.0);
    ImageEnvironment env;
    env.framesPerSecond = [] { return 15u; };
    SetImageEnvironment(env);
    EXPECT_NEAR(Open(WriteImage("rate0.dcm", 3, {}, "0"))->GetFrameInterval(), 1000.0 / 15, 1e-9);
}

// Builds an image in memory from a pixel array and reads it back by pixel, by row and by column.
// The sides differ, 256 rows and 512 columns, so a swap of the two would show.
TEST(ImageObjectBase, CreateFromPixels)
{
    // The values run from -1000 to 1999 and then start again. The negative ones check that the
    // pixels are stored as signed numbers.
    std::vector<std::int32_t> pixels(256 * 512);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::int32_t>(i % 3000) - 1000;
    const double row[3] = {1, 0, 0}, column[3] = {0, 1, 0}, position[3] = {-10.5, 2, 30};
    CDCMImageObject image(QString{});
    ASSERT_TRUE(image.CreateFromPixels({{QStringLiteral("CT"), {0x0008, 0x0060}}}, nullptr, 7, pixels.data(), 256, 512,
                                       row, column, position, 1.25));
    EXPECT_EQ(image.GetWidth(), 512u);
    EXPECT_EQ(image.GetHeight(), 256u);
    OFString text;
    image.GetLoadedDataset()->findAndGetOFStringArray(DCM_PixelSpacing, text);
    // No in-plane spacing was passed, so both values default to 1.
    EXPECT_EQ(text, "1\\1");
    image.GetLoadedDataset()->findAndGetOFStringArray(DCM_ImagePositionPatient, text);
    EXPECT_EQ(text, "-10.5\\2\\30");
    std::int32_t samples = 0, v = 0, u = 0;
    // Column 5 of row 0 is element 5 of the array: 5 - 1000 = -995. The image has one sample per
    // pixel, so the last two outputs can share a variable.
    ASSERT_TRUE(image.GetPixelValue(0, 5, 0, samples, v, u, u));
    EXPECT_EQ(v, -995);
    std::vector<std::int32_t> values;
    ASSERT_TRUE(image.GetRowValues(0, 1, values));
    ASSERT_EQ(values.size(), 512u);
    // The pixels lie row after row, so row 1 starts at element 512.
    EXPECT_EQ(values[0], pixels[512]);
    ASSERT_TRUE(image.GetColumnValues(0, 3, values));
    ASSERT_EQ(values.size(), 256u);
    // Row 2 of column 3 is element 2 * 512 + 3 = 1027, which holds 27.
    EXPECT_EQ(values[2], pixels[2 * 512 + 3]);
    // The last row is 255; a row past it must be refused.
    EXPECT_FALSE(image.GetRowValues(0, 256, values));
}

// A decimal of a computed image is the shortest text of its single-precision
// value: it fits the 16 characters of a DS value, and a reader gets back that
// very float (its sign too), whether it reads the text as a float or, as
// DCMTK does, as a double first.
TEST(ImageObjectBase, DecimalStringsFitAndReadBackTheSameFloat)
{
    using limits = std::numeric_limits<float>;
    // The value is a double because that is what the function takes, though the text is made from
    // its float value.
    struct Case {
        double value;
        const char* text; // expected, or null where only the rules apply
    };
    const Case cases[] = {
        {double(0.7f), "0.7"},                       // a float widened to a double
        {-3.0517578011313162e-06, "-3.0517579e-06"}, // float noise of a position, as a double
        {double(-3.0517578e-06f), "-3.0517579e-06"},
        {double(1e20f), "1e+20"},
        {double(123456.789f), "123456.79"},
        {double(limits::denorm_min()), "1e-45"},
        {-double(limits::denorm_min()), "-1e-45"},
        {double(limits::min()), nullptr},
        {-double(limits::min()), "-1.1754944e-38"},
        {double(limits::max()), nullptr},
        {-double(limits::max()), nullptr},
        {-0.0, "-0"},
        {0.0, "0"},
        {1.25, "1.25"},
        {double(1.0f / 3.0f), nullptr},
        {-1234.5678, nullptr},
        {0.70710678118654757, nullptr}, // a direction cosine
        {1e-50, "0"},                   // below the smallest float
    };
    for (const Case& c : cases) {
        // The text is traced so that a failing check names the case.
        const std::string text = DecimalStringText(c.value);
        SCOPED_TRACE(text);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        // A float needs at most nine significant digits. With a sign, a point and an exponent such
        // as e-38 that makes 15 characters, which leaves one to spare.
        EXPECT_LE(text.size(), 16u);
        EXPECT_TRUE(DcmDecimalString::checkStringValue(OFString(text.c_str()), "1").good());
        // The cast sets what must come back: 1e-50 becomes 0, since it is too small for a float.
        const float expected = static_cast<float>(c.value);
        float asFloat = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), asFloat);
        // The parser must use up the whole text, or trailing characters would pass unseen.
        ASSERT_TRUE(error == std::errc() && end == text.data() + text.size());
        // Comparing the bits tells -0 from 0, which == treats as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(asFloat), std::bit_cast<std::uint32_t>(expected));
        DcmDecimalString element(DCM_SliceThickness);
        ASSERT_TRUE(element.putString(text.c_str()).good());
        // Starts at 1, a value that no case expects, so a read that left it untouched would fail
        // the comparison below.
        Float64 read = 1;
        ASSERT_TRUE(element.getFloat64(read).good());
        // This is the longer way back, from text to double to float. Rounding twice must still end
        // at the same float.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(read)), std::bit_cast<std::uint32_t>(expected));
    }
    // What a DS value cannot say is left empty.
    for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
        EXPECT_EQ(DecimalStringText(value), "") << value;
}

// Every decimal the computed image carries is a valid DS value.
TEST(ImageObjectBase, CreateFromPixelsWritesDecimalsOfTheirVr)
{
    // The inputs are doubles whose full text would be too long for a DS value: 0.1 + 0.2, for
    // example, prints as 0.30000000000000004 but must be written as 0.3.
    const std::int32_t pixels[4] = {1, 2, 3, 4};
    const double row[3] = {0.70710678118654757, 0.70710678118654757, 0}, column[3] = {0, 0, -1},
                 position[3] = {-3.0517578011313162e-06, 0.1 + 0.2, 2.0999999999999996};
    CDCMImageObject image(QString{});
    // After the slice thickness come the row spacing and the column spacing, and Pixel Spacing
    // holds them in that order: 0.3, then 0.7.
    ASSERT_TRUE(image.CreateFromPixels({}, nullptr, 1, pixels, 2, 2, row, column, position, double(0.7f), 0.1 * 3,
                                       double(0.7f)));
    DcmDataset* ds = image.GetLoadedDataset();
    OFString text;
    ds->findAndGetOFStringArray(DCM_SliceThickness, text);
    EXPECT_EQ(text, "0.7");
    ds->findAndGetOFStringArray(DCM_ImagePositionPatient, text);
    EXPECT_EQ(text, "-3.0517579e-06\\0.3\\2.1");
    ds->findAndGetOFStringArray(DCM_PixelSpacing, text);
    EXPECT_EQ(text, "0.3\\0.7");
    for (const DcmTagKey& tag :
         {DCM_SliceThickness, DCM_ImagePositionPatient, DCM_ImageOrientationPatient, DCM_PixelSpacing}) {
        // The result is asserted because the check below reads the text, which would otherwise
        // still hold the value of the previous tag.
        ASSERT_TRUE(ds->findAndGetOFStringArray(tag, text).good());
        // "1-n" accepts any number of values but still checks each against the rules of DS, which
        // covers the six orientation values without spelling them out.
        EXPECT_TRUE(DcmDecimalString::checkStringValue(text, "1-n").good()) << tag << " " << text;
    }
}

// Computed pixels read back unchanged whatever their range; they are kept
// once, in the decoded image, and in 16 bits when every value fits there.
TEST(ImageObjectBase, CreateFromPixelsKeepsEveryValue)
{
    // The range of the pixels decides the depth: low and high are the extremes written, and bits
    // is the Bits Allocated expected for them.
    struct Case {
        std::int32_t low, high;
        const char* bits;
    };
    // The first case fills the signed 16-bit range exactly, the last one that still fits. The
    // others go beyond it at both ends and need 32 bits.
    const Case cases[] = {{-32768, 32767, "16"}, {-40000, 70000, "32"}, {-2147483647, 2147483647, "32"}};
    const double row[3] = {1, 0, 0}, column[3] = {0, 1, 0}, position[3] = {0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Eight values for 2 rows of 4, with both extremes among small values, so a shift or a
        // clamp of the range would change some of them.
        std::vector<std::int32_t> pixels = {c.low, c.high, 0, -1, 1, c.low / 2, c.high / 2, 7};
        CDCMImageObject image(QString{});
        ASSERT_TRUE(image.CreateFromPixels({}, nullptr, 0, pixels.data(), 2, 4, row, column, position, 1.0, 0.5, 0.25));
        std::vector<std::int32_t> values, all;
        // The rows are joined in order, which rebuilds the array passed in and lets one comparison
        // cover every pixel.
        for (std::int32_t r = 0; r < 2; ++r) {
            ASSERT_TRUE(image.GetRowValues(0, r, values));
            all.insert(all.end(), values.begin(), values.end());
        }
        EXPECT_EQ(all, pixels);
        DcmDataset* loaded = image.GetLoadedDataset();
        OFString text;
        loaded->findAndGetOFString(DCM_BitsAllocated, text);
        EXPECT_EQ(text, c.bits);
        loaded->findAndGetOFStringArray(DCM_PixelSpacing, text);
        EXPECT_EQ(text, "0.5\\0.25");
        DcmElement* pixelData = nullptr;
        // In both datasets Pixel Data may be missing or present but empty; either way no second
        // copy of the pixels is held.
        for (DcmDataset* ds : {loaded, image.GetFileFormat()->getDataset()}) {
            if (ds->findAndGetElement(DCM_PixelData, pixelData).good()) {
                EXPECT_EQ(pixelData->getLength(), 0u);
            }
        }
    }
}

namespace {

// An enhanced MR image of `frames` 4 x 4 frames of 16-bit pixels, frame f's
// pixels all 80 + f unless `pixel` gives pixel i of frame f, written into the test's folder: the shared groups hold
// what `shared` puts there, each frame's item what `frame` puts there.
QString WriteEnhancedImage(const QString& name, int frames, const std::function<void(DcmItem& shared)>& shared,
                           const std::function<void(DcmItem& frame, int f)>& frame,
                           const std::function<Uint16(int f, int i)>& pixel = {})
{
    // Both callbacks run before the pixels are added and the file is saved, so whatever they put
    // into their items ends up in the file.
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_EnhancedMRImageStorage);
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    DcmItem* sharedItem = nullptr;
    ds->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, sharedItem, 0);
    shared(*sharedItem);
    // The items are made in frame order, so item f of the sequence describes frame f of the pixel
    // data.
    for (int f = 0; f < frames; ++f) {
        DcmItem* frameItem = nullptr;
        ds->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frameItem, f);
        frame(*frameItem, f);
    }
    std::vector<Uint16> pixels;
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < 16; ++i)
            pixels.push_back(pixel ? pixel(f, i) : Uint16(80 + f));
    // The count is in 16-bit values, not bytes: three frames make 48.
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const QString path = QDir(TestHomeFolder()).filePath(name);
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// A group's only item in `item`, made on the first call.
DcmItem& Group(DcmItem& item, const DcmTag& sequence)
{
    // The item stays owned by its sequence, so the reference is good as long as the enclosing item
    // is. A later call with the same tag returns the same item, which lets callers add to a group
    // step by step.
    DcmItem* group = nullptr;
    EXPECT_TRUE(item.findOrCreateSequenceItem(sequence, group, 0).good());
    return *group;
}

// Places the frames 2 mm apart along z: frame 2 gets "-1\-1\4". The distinct positions let a test
// tell which plane each frame was given.
void Position(DcmItem& frame, int f)
{
    Group(frame, DCM_PlanePositionSequence)
        .putAndInsertString(DCM_ImagePositionPatient, ("-1\\-1\\" + std::to_string(2 * f)).c_str());
}

} // namespace

// A window in the shared groups applies to all frames, so three equal entries are expected
// although no frame item holds one.
TEST(ImageObjectBase, PerFrameWindowsOfEnhancedImages)
{
    const QString path = WriteEnhancedImage(
        QStringLiteral("enhanced.dcm"), 3,
        [](DcmItem& shared) {
            DcmItem& voi = Group(shared, DCM_FrameVOILUTSequence);
            voi.putAndInsertString(DCM_WindowCenter, "100.7");
            voi.putAndInsertString(DCM_WindowWidth, "50");
        },
        [](DcmItem& frame, int f) {
            Group(frame, DCM_FrameContentSequence).putAndInsertUint32(DCM_InStackPositionNumber, Uint32(f + 1));
        });

    auto image = Open(path);
    ASSERT_EQ(image->GetFrameWindows().size(), 3u);
    for (const WindowLevel& w : image->GetFrameWindows())
        EXPECT_EQ(w, (WindowLevel{100, 50}));
    std::int32_t center = 0, width = 0;
    image->GetWindow(2, center, width);
    // The centre is cut to a whole number, not rounded: 100.7 becomes 100.
    EXPECT_EQ(center, 100);
    EXPECT_EQ(image->GetWindowMode(), WindowModeFile);
}

// Each frame is drawn with a window, whatever the image and the frame hold:
// its own (a width, with or without a centre), else the image's, else the
// window an image without any is shown with. A centre alone is no window of
// the frame's own. The frames keep their index in the list of windows.
TEST(ImageObjectBase, EveryFrameIsDrawnWithAWindow)
{
    // Frame 0 holds a window of its own, frame 1 no group, frame 2 a centre only.
    const auto frameGroups = [](DcmItem& frame, int f) {
        Position(frame, f);
        if (f == 1)
            return;
        DcmItem& voi = Group(frame, DCM_FrameVOILUTSequence);
        voi.putAndInsertString(DCM_WindowCenter, f == 0 ? "1500" : "1800");
        if (f == 0)
            voi.putAndInsertString(DCM_WindowWidth, "1000");
    };
    // A ramp from 1,000 to 2,500 in every frame.
    const auto ramp = [](int, int i) { return Uint16(1000 + 100 * i); };
    // The shared item carries no window, so a frame without its own has to fall back on the
    // image's window or on the computed one.
    const auto sharedGroups = [](DcmItem& shared) {
        Group(shared, DCM_FrameContentSequence).putAndInsertString(DCM_StackID, "1");
    };
    // Renders one byte per pixel and copies the bytes out, since the bitmap that owns them ends
    // with the lambda. The options are copied first so that the caller's stay unchanged.
    const auto grey = [](CDCMImageObject& image, std::uint32_t frame, const FrameRenderOptions& options) {
        FrameRenderOptions render = options;
        render.greyRows = true;
        const FrameBitmap bitmap = image.RenderFrameBitmap(frame, render);
        return std::vector<std::uint8_t>(bitmap.bits.get(), bitmap.bits.get() + bitmap.size);
    };

    // The same ramp without any window: what an image without one is shown with.
    auto plain = Open(WriteEnhancedImage(
        "enhanced-no-window.dcm", 3, sharedGroups, [](DcmItem& frame, int f) { Position(frame, f); }, ramp));
    ASSERT_TRUE(plain->GetFrameWindows().empty());
    std::int32_t computedCenter = 0, computedWidth = 0;
    plain->GetWindow(0, computedCenter, computedWidth);
    // The computed window must be wider than frame 0's own width of 1000, or the two could not be
    // told apart below.
    ASSERT_GT(computedWidth, 1000);
    const std::vector<std::uint8_t> computedPicture = grey(*plain, 0, {});

    for (const bool imageWindow : {true, false}) {
        SCOPED_TRACE(imageWindow ? "image window 2000/2000" : "no image window");
        const QString path =
            WriteEnhancedImage(imageWindow ? "enhanced-some-windows.dcm" : "enhanced-frame-windows.dcm", 3,
                               sharedGroups, frameGroups, ramp);
        if (imageWindow) {
            // The window is added at the top level of the dataset, outside the functional groups,
            // by loading the finished file and saving it over itself.
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(path.toUtf8().constData()).good());
            file.getDataset()->putAndInsertString(DCM_WindowCenter, "2000");
            file.getDataset()->putAndInsertString(DCM_WindowWidth, "2000");
            ASSERT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        }
        const WindowLevel own{1500, 1000};
        const WindowLevel otherwise =
            imageWindow ? WindowLevel{2000, 2000} : WindowLevel{computedCenter, computedWidth};
        // Frame 2 has a centre of 1800 but no width, so it is expected to match frame 1. Leaving
        // an entry out instead of filling it would shift the frames after it.
        const std::vector<WindowLevel> expected{own, otherwise, otherwise};

        // At once, and as a view opens it: frame 0 first, the rest on the loader.
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(progressive ? "progressive" : "at once");
            auto image = std::make_unique<CDCMImageObject>(path);
            ASSERT_TRUE(image->Open(progressive, false));
            // The later frames may still be loading when Open returns, so the list of windows is
            // complete only after this.
            image->WaitForLoader();
            EXPECT_EQ(image->GetFrameWindows(), expected);
            for (std::uint32_t f = 0; f < 3; ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                std::int32_t center = 0, width = 0;
                image->GetWindow(f, center, width);
                EXPECT_EQ((WindowLevel{center, width}), expected[f]);
                const std::vector<std::uint8_t> drawn = grey(*image, f, {});
                ASSERT_EQ(drawn.size(), 16u);
                const auto [darkest, lightest] = std::minmax_element(drawn.begin(), drawn.end());
                // The ramp covers enough of each window to pass. With 2000/2000, for example, the
                // values 1000 to 2500 fill three quarters of the range from 1000 to 3000, a spread
                // of about 191 grey levels.
                EXPECT_GT(*lightest - *darkest, 128) << "a picture, not a flat grey";
                // A frame that falls back on the computed window must look just like the image
                // without windows. The others are compared with a rendering that is given the
                // expected window outright.
                if (f != 0 && !imageWindow) {
                    EXPECT_EQ(drawn, computedPicture);
                } else {
                    FrameRenderOptions explicitWindow;
                    explicitWindow.windowCenter = expected[f].center;
                    explicitWindow.windowWidth = expected[f].width;
                    EXPECT_EQ(drawn, grey(*image, f, explicitWindow));
                }
            }
        }
    }
}

// An enhanced image whose frames each carry a private sequence beside their
// own position and window, as functional and diffusion series stored as one
// object do: opened, every frame has its own plane and window, and the
// opening puts nothing on the toolkit's log.
TEST(ImageObjectBase, EnhancedImageWithPrivatePerFrameSequencesOpensQuietly)
{
    constexpr int kFrames = 4;
    // A creator at element 0010 reserves elements 1000 to 10FF of its group, which is where the
    // private sequence and its contents are put.
    const DcmTag creator(0x0029, 0x0010, EVR_LO);
    const QString path = WriteEnhancedImage(
        "enhanced-private.dcm", kFrames,
        [](DcmItem& shared) {
            Group(shared, DCM_PlaneOrientationSequence)
                .putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
            Group(shared, DCM_PixelMeasuresSequence).putAndInsertString(DCM_PixelSpacing, "0.5\\0.25");
        },
        [&](DcmItem& frame, int f) {
            // Each frame also gets a position in the stack, counted from 1.
            Group(frame, DCM_FrameContentSequence).putAndInsertUint32(DCM_InStackPositionNumber, Uint32(f + 1));
            Position(frame, f);
            DcmItem& voi = Group(frame, DCM_FrameVOILUTSequence);
            voi.putAndInsertString(DCM_WindowCenter, std::to_string(100 + f).c_str());
            voi.putAndInsertString(DCM_WindowWidth, "50");
            frame.putAndInsertString(creator, "SCANNER PERFRAME");
            DcmItem& values = Group(frame, DcmTag(0x0029, 0x1001, EVR_SQ));
            // A reservation holds only within its own item, so the creator is repeated inside the
            // private sequence's item.
            values.putAndInsertString(creator, "SCANNER PERFRAME");
            // Writes 50 elements, from 1010 to 1041 in hexadecimal, all inside the reserved block.
            for (Uint16 k = 0; k < 50; ++k)
                values.putAndInsertString(DcmTag(0x0029, Uint16(0x1010 + k), EVR_LO), "private value");
        });

    // The capture must start before the file is opened. Reading it back also ends it, so messages
    // of the checks that follow are printed as usual.
    testing::internal::CaptureStderr();
    auto image = Open(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(image->GetFrameGeometries().size(), std::size_t(kFrames));
    ASSERT_EQ(image->GetFrameWindows().size(), std::size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        const FrameGeometry* plane = image->GetImagePlane(std::uint32_t(f));
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(plane->position, (Vector3{-1, -1, 2.0 * f})) << f;
        // The normal of an axial plane is (0, 0, 1), so the distance along it is the z of the
        // position: 6 for frame 3.
        EXPECT_EQ(plane->planeDistance, 2.0 * f) << f;
        EXPECT_EQ(plane->rowSpacing, 0.5) << f;
        EXPECT_EQ(plane->columnSpacing, 0.25) << f;
        EXPECT_EQ(plane->orientation, FrameGeometry::Axial) << f;
        // Every frame has a different centre, so a window taken from the wrong frame would show.
        EXPECT_EQ(image->GetFrameWindows()[std::size_t(f)], (WindowLevel{100 + f, 50})) << f;
    }
}

// The copy an enhanced image decodes its frames from leaves out the frames'
// functional groups, which decoding never reads and which are most of such a
// file: the loaded dataset keeps them, the same sequence at the same place,
// and every frame decodes.
TEST(ImageObjectBase, FramesDecodeFromACopyWithoutThePerFrameGroups)
{
    constexpr int kFrames = 3;
    const QString path = WriteEnhancedImage(
        "enhanced-decoding.dcm", kFrames,
        [](DcmItem& shared) {
            Group(shared, DCM_PixelMeasuresSequence).putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        },
        [](DcmItem& frame, int f) { Position(frame, f); });
    CDCMImageObject image(path);
    // Loading the dataset apart from opening the image gives the test a chance to note its state
    // before the decoding copy is made.
    ASSERT_TRUE(image.LoadFileFormat());
    DcmDataset* loaded = image.GetLoadedDataset();
    DcmElement* frames = nullptr;
    // This pointer is kept to check after the opening that the very same element is still there.
    ASSERT_TRUE(loaded->findAndGetElement(DCM_PerFrameFunctionalGroupsSequence, frames).good());
    std::vector<DcmTagKey> order;
    for (DcmElement* element : ElementsOf(*loaded))
        order.push_back(element->getTag());

    RegisterDecoders();
    ASSERT_TRUE(image.Open(false, false));
    // The dataset of the file format is the one the frames are decoded from, apart from the loaded
    // one.
    DcmDataset* working = image.GetFileFormat()->getDataset();
    EXPECT_FALSE(working->tagExists(DCM_PerFrameFunctionalGroupsSequence));
    EXPECT_TRUE(working->tagExists(DCM_SharedFunctionalGroupsSequence));
    DcmElement* kept = nullptr;
    ASSERT_TRUE(loaded->findAndGetElement(DCM_PerFrameFunctionalGroupsSequence, kept).good());
    // Comparing pointers shows that the sequence is the same object and not a copy put in its
    // place; its parent must also be the loaded dataset again.
    EXPECT_EQ(kept, frames);
    EXPECT_EQ(kept->getParentItem(), loaded);
    std::vector<DcmTagKey> after;
    for (DcmElement* element : ElementsOf(*loaded))
        after.push_back(element->getTag());
    // The order of the tags before and after must match, so the sequence cannot have moved and no
    // element can have been added or lost.
    EXPECT_EQ(after, order);
    EXPECT_EQ(static_cast<DcmSequenceOfItems*>(kept)->card(), static_cast<unsigned long>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        std::int32_t samples = 0, value = 0, unused1 = 0, unused2 = 0;
        // The pixels of frame f are all 80 + f, so 82 in frame 2 shows that the right frame was
        // decoded and not merely some frame.
        ASSERT_TRUE(image.GetPixelValue(std::uint32_t(f), 2, 3, samples, value, unused1, unused2)) << f;
        EXPECT_EQ(value, 80 + f) << f;
        // The positions stand in the per-frame groups, which the decoding copy lacks, so they must
        // come from the loaded dataset.
        EXPECT_EQ(image.GetImagePlane(std::uint32_t(f))->position, (Vector3{-1, -1, 2.0 * f})) << f;
    }
}

// The image draws nothing itself here: it calls the three hooks of the environment, and each notes
// its number in `layers`, which gives the order of the calls.
TEST(ImageObjectBase, DrawingGoesThroughTheDrawingLayer)
{
    // The hooks hold a reference to a local of this test, so they must not stay installed after
    // it.
    struct EnvGuard {
        ~EnvGuard() { SetImageEnvironment({}); }
    } guard;
    std::vector<int> layers;
    ImageEnvironment env;
    env.drawMainLayer = [&](CGraphics*, const GraphicsOptions&, CImageObject&) { layers.push_back(0); };
    env.drawOverlayLayer = [&](CGraphics*, const GraphicsOptions&, CImageObject&) { layers.push_back(1); };
    env.drawAnnotationLayer = [&](CGraphics*, const GraphicsOptions&, CImageObject&) { layers.push_back(2); };
    SetImageEnvironment(env);
    auto* surface = reinterpret_cast<CGraphics*>(&layers); // never dereferenced here
    const auto& options = *reinterpret_cast<const GraphicsOptions*>(&layers);
    // This image is never opened, so Draw has nothing to show and must call none of the hooks.
    CDCMImageObject unloaded(QDir(TestHomeFolder()).filePath("none.dcm"));
    unloaded.Draw(surface, options);
    EXPECT_TRUE(layers.empty());
    auto image = Open(WriteImage("draw.dcm", 1));
    image->Draw(surface, options);
    // The order matters because each layer is painted over the one before: the image, then its
    // overlays, then the annotations.
    EXPECT_EQ(layers, (std::vector<int>{0, 1, 2}));
}
