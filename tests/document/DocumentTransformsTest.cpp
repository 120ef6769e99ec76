// Mirrors, turns, restore, resize and the filter commands of the document:
// the shown image changes at once, the rest of its series in the background
// and in command order; what is refused leaves the image and the observers
// alone.
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "resources/ResourceIds.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>

namespace {

using Result = CQuorvantisDoc::TransformResult;

// The document is declared first and so destroyed last, after the frame and the observer. TearDown
// therefore has to cut both links while all three still exist.
class Transforms : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Waits first, so that no pass is at work while the observer and the frame are taken away.
        document.WaitForSeriesTransforms();
        document.Detach(&observer);
        document.SetFrame(nullptr);
    }

    // Loads the folder and shows its `shown`-th object (0-based, series order).
    void Open(const QString& folder, int objects, int shown = 0)
    {
        // A failed assertion leaves this helper but not the test that called it; the image list
        // then stays empty and a later access by index throws.
        ASSERT_TRUE(LoadTestFolder(document, folder, objects));
        document.SetFrame(&frame);
        // Attached after loading, so the notices of the load itself are not in the counts the
        // tests check.
        document.Attach(&observer);
        auto* container = dynamic_cast<CDicomContainer*>(document.GetMainContainer().get());
        ASSERT_NE(container, nullptr);
        // Takes the series of the container's first object, so the test folder should hold a
        // single series; images of another one would not be in the list.
        CDicomSeries* series = GetParentSeries(container->GetFirstObject());
        ASSERT_NE(series, nullptr);
        images = series->GetObjects();
        Show(shown);
    }
    // Opens the image and puts it straight into the cell, as if the user had moved to it. The
    // document is not told, and finds the image when it next asks the frame for the active view.
    void Show(int index)
    {
        auto* image = dynamic_cast<CDCMImageObject*>(images.at(std::size_t(index)).get());
        ASSERT_TRUE(image->Open(false, false));
        View().shown = image;
    }
    // The frame keeps its single layout in these tests, so the first cell is also the active and
    // the main view.
    CFakeView& View() { return *frame.cells.front(); }
    // Null when the cell is empty or shows something that is not an image.
    CImageObject* Current() { return dynamic_cast<CImageObject*>(View().shown); }
    CDCMImageObject* Image(int index) { return dynamic_cast<CDCMImageObject*>(images.at(std::size_t(index)).get()); }
    // Runs the queued UI tasks too, so the notice after the passes arrives.
    void Settle()
    {
        // The passes come first: the notice they leave in the UI queue might not be there yet if
        // the queue were drained before they ended.
        document.WaitForSeriesTransforms();
        ASSERT_TRUE(DrainUntil([] { return PendingUIThreadTaskCount() == 0; }));
    }
    using Orientation = std::tuple<bool, bool, int>;
    // Mirror flags and quarter turns together, so that two images can be compared in one step and
    // a wrong order of commands shows up in the difference.
    static Orientation OrientationOf(const CImageObject* image)
    {
        return {image->IsFlippedHorizontally(), image->IsFlippedVertically(), image->GetQuarterTurns()};
    }

    CQuorvantisDoc document;
    CFakeFrame frame;
    CRecordingObserver observer;
    // Shared ownership keeps the images alive after the document has closed, which
    // ClosingDuringAPassStopsIt needs in order to count the filtered ones.
    std::vector<std::shared_ptr<CDicomObject>> images;
};

} // namespace

TEST_F(Transforms, AnOrdinaryPictureIsFlippedAloneWithOneNotice)
{
    const QString folder = NewTestFolder(QStringLiteral("xf-picture"));
    ASSERT_TRUE(WritePngFile(folder + QStringLiteral("p.png")));
    document.OnOpenDocument({folder + QStringLiteral("p.png")});
    // The type is part of the condition because the loader's threads and tasks can be idle without
    // the picture being the main container.
    ASSERT_TRUE(DrainUntil([&] {
        const auto& main = document.GetMainContainer();
        return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0 && main &&
               main->GetType() == CollectionTypeCommonImage;
    }));
    document.SetFrame(&frame);
    document.Attach(&observer);
    View().shown = document.GetMainContainer().get();
    ASSERT_NE(dynamic_cast<CCommonImageObject*>(Current()), nullptr);

    // Restore has nothing to undo before the first command, and is offered once the mirror has
    // run.
    EXPECT_FALSE(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION));
    EXPECT_EQ(document.RunOrientationCommand(ID_IMAGE_FLIP_HORIZONTAL), Result::Applied);
    EXPECT_TRUE(Current()->IsFlippedHorizontally());
    EXPECT_FALSE(document.IsSeriesTransformRunning());
    // A picture has no series to follow it, so no pass starts and no second notice comes.
    EXPECT_EQ(observer.Count(HintImageChanged), 1);
    EXPECT_TRUE(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION));

    // No filter and no Clear for a plain picture; a filter that arrives
    // anyway changes nothing, silently.
    for (int id : {ID_FILTER_BLUR_AVERAGE, ID_FILTER_BLUR, ID_FILTER_BLUR_MORE, ID_FILTER_BLUR_MOTION,
                   ID_FILTER_BLUR_GAUSSIAN, ID_FILTER_EDGE, ID_FILTER_EDGE_SOBEL, ID_FILTER_EDGE_CANNY,
                   ID_FILTER_EDGE_LOG, ID_FILTER_SHARPEN, ID_FILTER_UNSHARP, ID_FILTER_DILATION, ID_FILTER_EROSION,
                   ID_FILTER_OPENING, ID_FILTER_CLOSING, ID_FILTER_CLEAR})
        EXPECT_FALSE(document.CanRunFilterCommand(id)) << id;
    EXPECT_EQ(document.RunFilterCommand(ID_FILTER_BLUR), Result::Unchanged);
    EXPECT_EQ(observer.Count(HintImageChanged), 1);
}

TEST_F(Transforms, RotatingOneImageTurnsItAtOnceAndTheOther99InTheBackground)
{
    const QString folder = WritePatientsFolder(QStringLiteral("xf-rotate"), 1, 100);
    Open(folder, 100);
    // One file of the series has gone since it was read: it is skipped.
    CDCMImageObject* gone = Image(57);
    // An image already in memory could be turned without its file, and the deletion below would
    // then test nothing.
    ASSERT_FALSE(gone->IsLoaded());
    gone->ReleaseFileFormats();
    ASSERT_TRUE(QFile::remove(gone->GetPath()));

    EXPECT_FALSE(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION));
    // Checked before Settle: the shown image has its turn and the first notice when the command
    // returns, whatever the pass has done by then.
    EXPECT_EQ(document.RunOrientationCommand(ID_IMAGE_ROTATE_LEFT), Result::Applied);
    EXPECT_EQ(Image(0)->GetQuarterTurns(), 1);
    EXPECT_EQ(observer.Count(HintImageChanged), 1);
    EXPECT_TRUE(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION));

    Settle();
    // Image 0 must also end at 1. Had the pass turned the shown image again, it would stand at 2.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Image(i)->GetQuarterTurns(), i == 57 ? 0 : 1) << i;
    EXPECT_FALSE(gone->IsLoaded());
    // Once more when the pass has ended, for cells showing other images.
    EXPECT_EQ(observer.Count(HintImageChanged), 2);
}

TEST_F(Transforms, QuickSuccessionsLeaveEveryImageAlike)
{
    // A hundred images of 64 x 64 give the passes work to do while the next commands arrive.
    const QString folder = WritePatientsFolder(QStringLiteral("xf-order"), 1, 100, 64);
    Open(folder, 100);
    // A mirror then a turn is not a turn then a mirror: any image taking
    // them out of order ends differently from the shown one.
    document.RunOrientationCommand(ID_IMAGE_FLIP_HORIZONTAL);
    document.RunOrientationCommand(ID_IMAGE_ROTATE_LEFT);
    // The user moves to an image the passes have not reached yet and
    // mirrors it again: it takes the earlier two first.
    Show(99);
    // The result must not depend on how far the passes have come: whether they have reached image
    // 99 or not, it ends with the three commands in the order given.
    document.RunOrientationCommand(ID_IMAGE_FLIP_HORIZONTAL);
    Settle();

    // The second mirror, asked for on the turned image, is the other axis.
    const Orientation expected = OrientationOf(Image(99));
    // Step by step: the mirror gives (true, false, 0), the turn to the left (true, false, 1), and
    // the second mirror sets the other flag, giving (true, true, 1).
    EXPECT_EQ(expected, Orientation(true, true, 1));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(OrientationOf(Image(i)), expected) << i;

    // Restore brings the whole series back.
    EXPECT_EQ(document.RunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION), Result::Applied);
    Settle();
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(Image(i)->IsTransformed()) << i;
    EXPECT_FALSE(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION));
}

TEST_F(Transforms, ClosingDuringAPassStopsIt)
{
    const QString folder = WritePatientsFolder(QStringLiteral("xf-close"), 1, 200, 128);
    Open(folder, 200);
    // The pass is held at its third image until the close asks it to stop,
    // so the close comes in the middle of the pass however fast it runs.
    struct Hold {
        // Written on the thread of the pass and read by the test, hence atomic.
        std::atomic<bool> held{false};
        std::atomic<bool> stopSeen{false};
    };
    // Shared with the callback, which holds its own reference, so the flags remain valid however
    // long the gate keeps it.
    const auto hold = std::make_shared<Hold>();
    document.SeriesPassGate().Set([hold](int pass, const CTestGate::StopRequested& stopRequested) {
        // The index counts from 0: images 0 and 1 of the pass go through, and index 2 is the one
        // held.
        if (pass < 2)
            return;
        hold->held = true;
        // Must not run UI tasks, because this is the thread of the pass. It answers true when the
        // stop request comes, and false after the default limit of 60 seconds, which leaves
        // stopSeen unset.
        if (WaitWithoutDraining(stopRequested))
            hold->stopSeen = true;
    });
    ASSERT_EQ(document.RunFilterCommand(ID_FILTER_BLUR_MORE), Result::Applied);
    // The shown image is filtered at once, the 199 others by a pass that runs now.
    EXPECT_TRUE(Image(0)->IsFiltered());
    EXPECT_TRUE(document.IsSeriesTransformRunning());
    // Without this wait the close could come before the pass had reached its third image, and the
    // test would no longer cover a close in the middle.
    ASSERT_TRUE(WaitWithoutDraining([&] { return hold->held.load(); }));
    document.OnCloseDocument();
    EXPECT_TRUE(hold->stopSeen) << "the pass was held until the close asked it to stop";
    EXPECT_FALSE(document.IsSeriesTransformRunning());
    EXPECT_FALSE(document.HasRunningThreads());
    // Stopped, not run to its end.
    const auto filtered = std::count_if(images.begin(), images.end(), [](const auto& object) {
        const auto* image = dynamic_cast<const CDCMImageObject*>(object.get());
        return image && image->IsFiltered();
    });
    // How many images were done before the stop is left open; the test requires just that the pass
    // did not finish all 200.
    EXPECT_LT(filtered, 200);
}

TEST_F(Transforms, ImageSizeStep)
{
    const QString folder = WritePatientsFolder(QStringLiteral("xf-size"), 1, 1, 512);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // Width and height are percentages for unit 0 and pixels for unit 1. A refused case lists
        // 512 x 512, the size the image must keep.
        const char* what;
        int unit;
        double width, height;
        bool done;
        std::uint32_t newWidth, newHeight;
    };
    // 33.3 percent of 512 is 170.496, which becomes 170. 10000 percent would be 51200 pixels a
    // side and is refused like the plain 20000, while 16384 still passes. Not-a-number needs its
    // own case because it compares false with any limit, so a simple range check can let it
    // through.
    const Case cases[] = {
        {"percent 50", 0, 50, 50, true, 256, 256},
        {"percent 33.3 truncates", 0, 33.3, 33.3, true, 170, 170},
        {"pixels", 1, 300, 200, true, 300, 200},
        {"largest side", 1, 16384, 1, true, 16384, 1},
        {"zero", 1, 0, 200, false, 512, 512},
        {"20000 pixels", 1, 20000, 200, false, 512, 512},
        {"10000 percent", 0, 10000, 10000, false, 512, 512},
        {"negative", 0, -50, 50, false, 512, 512},
        {"not a number", 1, nan, 200, false, 512, 512},
        {"unknown unit", 2, 300, 200, false, 512, 512},
    };
    Open(folder, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Current()->ResetTransform()); // reloads the file: 512 x 512 again
        ASSERT_EQ(Current()->GetWidth(), 512u);
        // Cleared after the reset, so the count below belongs to the resize alone.
        observer.heard.clear();
        EXPECT_EQ(document.ResizeCurrentImage(c.unit, c.width, c.height), c.done);
        EXPECT_EQ(Current()->GetWidth(), c.newWidth);
        EXPECT_EQ(Current()->GetHeight(), c.newHeight);
        EXPECT_EQ(observer.Count(HintImageChanged), c.done ? 1 : 0);
        // Restoring the orientation brings the file's size back.
        EXPECT_EQ(document.CanRunOrientationCommand(ID_IMAGE_RESTORE_ORIENTATION), c.done);
    }
}

namespace {

// What each filter command must do to the displayed pixels: OpenCV run here
// on them directly, with the command's kernel written out, as a reference
// independent of the product's filter code.
using FrameOp = std::function<cv::Mat(const cv::Mat&)>;

// Correlation with the kernel, borders replicated; a deeper result depth is
// brought back to bytes by saturation.
FrameOp Filter2D(std::vector<float> kernel, int rows, int columns, int depth = -1)
{
    // The matrix built on kernel.data() does not own its numbers, and the vector is gone when this
    // function returns. The clone gives the lambda a copy of its own.
    const cv::Mat k = cv::Mat(rows, columns, CV_32F, kernel.data()).clone();
    return [k, depth](const cv::Mat& s) {
        cv::Mat out;
        // The anchor (-1, -1) is the kernel's centre, and a depth of -1 keeps the depth of the
        // source.
        cv::filter2D(s, out, depth, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        // With a signed 16-bit result, a slope of -40 becomes 0 and one of 300 becomes 255.
        if (depth != -1)
            out.convertTo(out, CV_8U);
        return out;
    };
}

// Rows from top to bottom. Four corners, four edges and the centre make the sum: 4 x 0.0113 + 4 x
// 0.0838 + 0.6193 is 0.9997, so that blur hardly changes the brightness.
std::vector<float> Ring3x3(float corner, float edge, float centre)
{
    return {corner, edge, corner, edge, centre, edge, corner, edge, corner};
}

// The normalised box of (2 radius + 1) pixels a side.
FrameOp Box(int radius)
{
    // Radius 1 gives 3 x 3 weights of 1/9, radius 2 gives 5 x 5 weights of 1/25.
    const int side = 2 * radius + 1;
    return Filter2D(std::vector<float>(std::size_t(side * side), 1.0f / float(side * side)), side, side);
}

FrameOp Morphology(int operation, int iterations)
{
    return [operation, iterations](const cv::Mat& s) {
        // A cross, not a full square: diagonal neighbours do not count in a single step.
        const cv::Mat cross = (cv::Mat_<std::uint8_t>(3, 3) << 0, 1, 0, 1, 1, 1, 0, 1, 0);
        cv::Mat out;
        // OpenCV's default border value keeps pixels outside the image from affecting the result.
        // For opening and closing, the count applies to each half: three iterations of opening are
        // three erosions, then three dilations.
        cv::morphologyEx(s, out, operation, cross, cv::Point(1, 1), iterations, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        return out;
    };
}

// Applies the operations in order to a copy of the displayed picture and hands the bytes back in
// the layout of the source. Each operation must keep the size and the pixel type, as the rows are
// copied back into a buffer of the source's size.
std::vector<std::uint8_t> Expected(const OutputImage8& display, const std::vector<FrameOp>& ops)
{
    std::vector<std::uint8_t> source = display.data;
    // The copy is needed because the first matrix merely points into the local vector.
    cv::Mat image =
        cv::Mat(display.height, display.width, CV_8UC(display.channels), source.data(), std::size_t(display.stride))
            .clone();
    for (const FrameOp& op : ops)
        image = op(image);
    std::vector<std::uint8_t> result(source.size());
    // Copied row by row, since the matrix rows and the picture's stride can differ. Bytes beyond
    // the pixels of a row stay 0, and the comparison of whole buffers includes them.
    for (int y = 0; y < image.rows; ++y)
        std::memcpy(result.data() + std::size_t(y) * std::size_t(display.stride), image.ptr(y),
                    std::size_t(image.cols) * std::size_t(image.elemSize()));
    return result;
}

} // namespace

TEST_F(Transforms, FilterCommandsRunTheirOperationOnTheImageAndItsSeries)
{
    const QString folder = WritePatientsFolder(QStringLiteral("xf-filters"), 1, 3, 24);
    // Canny on a 3 x 3 box blur, thresholds 1 and 3; the edge pixels keep their value.
    const FrameOp canny = [](const cv::Mat& s) {
        cv::Mat blurred, edges;
        cv::blur(s, blurred, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::Canny(blurred, edges, 1.0, 3.0, 3);
        cv::Mat out(s.size(), s.type(), cv::Scalar::all(0));
        // The edge map serves as a mask: pixels off the edges stay 0 in the output.
        s.copyTo(out, edges);
        return out;
    };
    const std::vector<float> sobelY = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
    // The 24 outer weights add up to 4.9044 against -4.9048 in the centre, so an even area comes
    // out as practically black.
    const std::vector<float> laplacianOfGaussian = {
        0.0448f, 0.0468f, 0.0564f,  0.0468f, 0.0448f, //
        0.0468f, 0.3167f, 0.7146f,  0.3167f, 0.0468f, //
        0.0564f, 0.7146f, -4.9048f, 0.7146f, 0.0564f, //
        0.0468f, 0.3167f, 0.7146f,  0.3167f, 0.0468f, //
        0.0448f, 0.0468f, 0.0564f,  0.0468f, 0.0448f,
    };
    struct Case {
        int id;
        std::vector<FrameOp> ops; // what one run of the command does
        // 0 marks a command that takes no count and goes through RunFilterCommand.
        int iterations = 0;       // the count an iteration filter is given
    };
    const Case cases[] = {
        {ID_FILTER_BLUR_AVERAGE, {Filter2D(std::vector<float>(9, 0.1111f), 3, 3)}},
        {ID_FILTER_BLUR_MOTION, {Filter2D(std::vector<float>(9, 0.1111f), 1, 9)}},
        {ID_FILTER_BLUR_GAUSSIAN, {Filter2D(Ring3x3(0.0113f, 0.0838f, 0.6193f), 3, 3)}},
        {ID_FILTER_UNSHARP, {Filter2D(Ring3x3(-0.1667f, -0.6667f, 4.3333f), 3, 3)}},
        {ID_FILTER_SHARPEN, {Filter2D(Ring3x3(-0.08335f, -0.33335f, 2.6668f), 3, 3)}},
        {ID_FILTER_BLUR, {Box(1)}},
        {ID_FILTER_BLUR_MORE, {Box(2)}},
        {ID_FILTER_EDGE_SOBEL, {Filter2D(sobelY, 3, 3, CV_16S)}},
        {ID_FILTER_EDGE_CANNY, {canny}},
        {ID_FILTER_EDGE_LOG, {Filter2D(laplacianOfGaussian, 5, 5)}},
        {ID_FILTER_EDGE, {Morphology(cv::MORPH_GRADIENT, 2)}, 2},
        {ID_FILTER_DILATION, {Morphology(cv::MORPH_DILATE, 1)}, 1},
        {ID_FILTER_EROSION, {Morphology(cv::MORPH_ERODE, 4)}, 4},
        {ID_FILTER_OPENING, {Morphology(cv::MORPH_OPEN, 3)}, 3},
        {ID_FILTER_CLOSING, {Morphology(cv::MORPH_CLOSE, 100)}, 100},
    };
    bool opened = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Opened once for the whole table. Opening again would load the folder and attach the
        // observer a second time; the later cases start from a reset instead.
        if (!opened) {
            Open(folder, 3);
            opened = true;
        }
        // Start from the image as loaded, shown image and its neighbour alike.
        ASSERT_TRUE(Image(0)->ResetTransform());
        // Showing an image opens it, and image 2 was never shown, so it is opened here before its
        // picture is taken.
        ASSERT_TRUE(Image(2)->Open(false, false));
        ASSERT_TRUE(Image(2)->ResetTransform());
        observer.heard.clear();
        // Taken before the command, as the input for the reference operations.
        const auto shown = Image(0)->GetOutputImage();
        const auto other = Image(2)->GetOutputImage();
        ASSERT_TRUE(shown && other);

        EXPECT_TRUE(document.CanRunFilterCommand(c.id));
        EXPECT_FALSE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
        ASSERT_EQ(c.iterations ? document.RunIterationFilter(c.id, c.iterations) : document.RunFilterCommand(c.id),
                  Result::Applied);
        // Counted before Settle: the second notice, which follows the pass, comes through the UI
        // queue and has not been delivered yet.
        EXPECT_EQ(observer.Count(HintImageChanged), 1);
        Settle();
        EXPECT_EQ(Image(0)->GetOutputImage()->data, Expected(*shown, c.ops));
        EXPECT_EQ(Image(2)->GetOutputImage()->data, Expected(*other, c.ops));
        EXPECT_TRUE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
    }
    // NoImage stands for a refused request here, although an image is shown.
    EXPECT_EQ(document.RunIterationFilter(ID_FILTER_OPENING, 0), Result::NoImage) << "no count, no run";
    EXPECT_EQ(document.RunIterationFilter(ID_FILTER_BLUR, 3), Result::NoImage) << "not an iteration filter";
}

TEST_F(Transforms, SmoothingAndSharpeningKeepTheBrightnessOfAFlatImage)
{
    // 24 x 24 pixels of 100 shown through the window 100/200: grey 127 or 128.
    const QString folder = NewTestFolder(QStringLiteral("xf-flat"));
    {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        // One buffer serves all three identifiers, because the dataset copies each string as it is
        // inserted.
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
        ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid));
        ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid));
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, 24);
        ds->putAndInsertUint16(DCM_Columns, 24);
        // All 16 bits are used and unsigned, matching the Uint16 array below; its length is given
        // in values, not in bytes.
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertString(DCM_WindowCenter, "100");
        ds->putAndInsertString(DCM_WindowWidth, "200");
        const std::vector<Uint16> pixels(24 * 24, 100);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        ASSERT_TRUE(
            file.saveFile((folder + QStringLiteral("flat.dcm")).toLocal8Bit().constData(), EXS_LittleEndianExplicit)
                .good());
    }
    Open(folder, 1);
    // Averages the pixel bytes of each row and leaves out any padding the stride adds.
    auto mean = [](const OutputImage8& picture) {
        double sum = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width * picture.channels; ++x)
                sum += picture.data[std::size_t(y) * picture.stride + std::size_t(x)];
        return sum / (double(picture.width) * picture.height * picture.channels);
    };
    const double loaded = mean(*Current()->GetOutputImage());
    // Guards the comparison below: a picture that had loaded black would stay black under each
    // filter and pass.
    ASSERT_GT(loaded, 100.0);
    // Edge filters are absent because they turn an even area black rather than keep its grey.
    for (int id : {ID_FILTER_BLUR_AVERAGE, ID_FILTER_BLUR, ID_FILTER_BLUR_MORE, ID_FILTER_BLUR_MOTION,
                   ID_FILTER_BLUR_GAUSSIAN, ID_FILTER_SHARPEN, ID_FILTER_UNSHARP}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Current()->ResetTransform());
        ASSERT_EQ(document.RunFilterCommand(id), Result::Applied);
        Settle();
        // Two percent of about 127 is some 2.5 grey levels, enough for rounding and for weights
        // that add up to 0.9997.
        EXPECT_NEAR(mean(*Current()->GetOutputImage()), loaded, loaded * 0.02);
    }
}

TEST_F(Transforms, BlurTwiceBlursTwiceAndClearUndoesFiltersAndTurns)
{
    const QString folder = WritePatientsFolder(QStringLiteral("xf-clear"), 1, 3, 24);
    Open(folder, 3);
    const auto loaded = Image(0)->GetOutputImage();

    // The second run must start from the result of the first. Working from the loaded pixels again
    // would give a single Box(1).
    document.RunFilterCommand(ID_FILTER_BLUR);
    document.RunFilterCommand(ID_FILTER_BLUR);
    EXPECT_EQ(Image(0)->GetOutputImage()->data, Expected(*loaded, {Box(1), Box(1)}));
    document.RunOrientationCommand(ID_IMAGE_ROTATE_RIGHT);
    Settle();
    // Makes sure that the pass reached a neighbour, so the checks after Clear have something to
    // prove there.
    ASSERT_TRUE(Image(1)->IsFiltered());

    ASSERT_TRUE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
    EXPECT_EQ(document.RunFilterCommand(ID_FILTER_CLEAR), Result::Applied);
    Settle();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Image(i)->IsFiltered()) << i;
        EXPECT_FALSE(Image(i)->IsTransformed()) << i;
    }
    // Compares the pixels too, since cleared flags alone would not show that the picture is back.
    EXPECT_EQ(Image(0)->GetOutputImage()->data, loaded->data);
    EXPECT_FALSE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
}

TEST_F(Transforms, AFilterTheImageRefusesFailsWithoutANotice)
{
    // Canny works on one channel: a colour image refuses it.
    const QString folder = NewTestFolder(QStringLiteral("xf-colour"));
    ASSERT_TRUE(QFile::copy(CorpusFile("SC_rgb_small_odd.dcm"), folder + QStringLiteral("rgb.dcm")));
    Open(folder, 1);
    // The command is offered for the colour image all the same; the refusal comes when it runs, as
    // Failed.
    ASSERT_TRUE(document.CanRunFilterCommand(ID_FILTER_EDGE_CANNY));
    EXPECT_EQ(document.RunFilterCommand(ID_FILTER_EDGE_CANNY), Result::Failed);
    EXPECT_EQ(observer.Count(HintImageChanged), 0);
    EXPECT_FALSE(Current()->IsFiltered());
}

TEST_F(Transforms, WithoutAnImageNothingRuns)
{
    // The frame has a view, but its cell is empty. The observer is never attached here, and
    // TearDown still detaches it.
    document.SetFrame(&frame);
    for (int id : {ID_IMAGE_FLIP_HORIZONTAL, ID_IMAGE_ROTATE_LEFT, ID_IMAGE_RESTORE_ORIENTATION})
        EXPECT_FALSE(document.CanRunOrientationCommand(id)) << id;
    EXPECT_FALSE(document.CanRunImageCommand());
    EXPECT_FALSE(document.CanRunFilterCommand(ID_FILTER_BLUR));
    EXPECT_EQ(document.RunOrientationCommand(ID_IMAGE_ROTATE_LEFT), Result::NoImage);
    EXPECT_EQ(document.RunFilterCommand(ID_FILTER_BLUR), Result::NoImage);
    // 10 x 10 pixels would be an acceptable size, so the refusal can come from the missing image
    // alone.
    EXPECT_FALSE(document.ResizeCurrentImage(1, 10, 10));
}
