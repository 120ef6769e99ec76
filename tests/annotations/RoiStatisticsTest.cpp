// Statistics of the pixels inside rectangles, ellipses and closed curves.
#include "annotations/MCurveObject.h"
#include "annotations/MEllipseObject.h"
#include "annotations/MRectObject.h"
#include "annotations/SplineFitting.h"
#include "platform/PostedCall.h"
#include "tests/annotations/AnnotationTestSupport.h"
#include "tests/support/Corpus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Tests of the statistics install a hook and a thread factory through free functions, so both
// outlive the test that set them. The fixture clears them at the end, and its Attach helper hands
// out annotations whose figures are already computed.
class Statistics : public SettingsReset
{
protected:
    void TearDown() override
    {
        // The hooks capture locals of the test body by reference, and those locals are gone once
        // the body returns. Left installed, a hook would be used by the next test with dangling
        // references.
        SetStatisticsReadyHook({});
        SetStatisticsThreadFactory({});
        SettingsReset::TearDown();
    }

    // Sets the shape before the annotation joins the image, then starts the calculation and waits
    // for it. Callers can therefore read the figures and the text at once. The pointer is shared,
    // so a test may let the image or its own reference go first.
    template <class T> std::shared_ptr<T> Attach(TestImage& image, FloatRect r)
    {
        auto a = std::make_shared<T>();
        a->rect = {r.left, r.top, r.right, r.bottom};
        image->AddAnnotation(a, 0, false, false);
        a->Recalculate(false);
        // The figures come from a worker. Without this wait a test would race with it and might
        // read them before they are published.
        a->statistics.Wait();
        return a;
    }
};

// Runs the calculation directly on a list of values, with no image, annotation or worker involved.
// With tracking set it computes as during a drag, which leaves the median out.
RoiValues Compute(std::vector<std::int32_t> values, bool tracking = false)
{
    RoiValues out;
    EXPECT_TRUE(RoiStatistics::ComputeValues(values, {}, tracking, {}, out));
    return out;
}

} // namespace

TEST_F(Statistics, Values)
{
    // The sum is 40 over 8 values, so the mean is 5. The squared deviations add up to
    // 9+1+1+1+0+0+4+16 = 32, and 32/8 = 4 gives a deviation of 2: the division is by n, not n − 1.
    // The two middle values, 4 and 5, give the median 4.5.
    const RoiValues v = Compute({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(v.minimum, 2);
    EXPECT_EQ(v.maximum, 9);
    EXPECT_FLOAT_EQ(v.mean, 5.0f);
    EXPECT_DOUBLE_EQ(v.standardDeviation, 2.0);
    EXPECT_FLOAT_EQ(v.median, 4.5f);
    EXPECT_EQ(v.sum, 40);
    // The input is not sorted: in order it is 1, 3, 5, and with an odd count the middle value is
    // the median itself.
    EXPECT_FLOAT_EQ(Compute({5, 1, 3}).median, 3.0f);
    // 16-bit values: single precision would lose the whole deviation.
    EXPECT_DOUBLE_EQ(Compute({50000, 50002}).standardDeviation, 1.0);
    // The two middle values of an even count are added in 64 bits.
    EXPECT_FLOAT_EQ(Compute({2000000000, 2000000000, 1, 2100000000}).median, 2.0e9f);
    // validFlags tells which figures may be read. During a drag the median bit stays clear while
    // the mean bit is set.
    const RoiValues dragging = Compute({5, 1, 3}, true);
    EXPECT_EQ(dragging.validFlags & RoiStatistics::kMedian, 0u);
    EXPECT_NE(dragging.validFlags & RoiStatistics::kMean, 0u);
}

TEST_F(Statistics, TextFollowsTheSettings)
{
    TestImage row = MakeTestImage({.columns = 8, .rows = 1, .pixels = {2, 4, 4, 4, 5, 5, 7, 9}});
    auto rect = Attach<CMRectObject>(row, {0, 0, 8, 1});
    // The size lines end every text expected for this rectangle: 2 × (8 + 1) = 18 around and 8 × 1
    // = 8 inside. They do not depend on the statistics switches.
    const QString sizes = QStringLiteral("P:18.00 px\nArea:8.00 px\u00B2\nW:8.00 px H:1.00 px");
    EXPECT_EQ(rect->GetText(), QStringLiteral("Mean:5.00 Median:4.50\nSDev:2.00 Sum:40\nMax:9 Min:2\n") + sizes);

    struct Case {
        bool mean, sd, minMax, median, sum;
        const char16_t* lines;
    };
    // Mean and median share a line, and so do deviation and sum. A line disappears when both its
    // figures are off. When only the left one is shown, the space after it stays, as in "SDev:2.00
    // " before the line break.
    const Case cases[] = {
        {false, false, false, false, false, u""},
        {false, false, false, true, false, u"Median:4.50\n"},
        {false, true, false, false, false, u"SDev:2.00 \n"}, // from the mean, though it is not shown
        {true, false, true, false, true, u"Mean:5.00 \nSum:40\nMax:9 Min:2\n"},
    };
    for (const Case& c : cases) {
        Annotation().SetShowInfoBoxMean(c.mean);
        Annotation().SetShowInfoBoxSDev(c.sd);
        Annotation().SetShowInfoBoxMinMax(c.minMax);
        Annotation().SetShowInfoBoxMedian(c.median);
        Annotation().SetShowInfoBoxSum(c.sum);
        // The switches are changed first and the figures computed again afterwards, so the text is
        // built from a calculation that ran under the new settings.
        rect->Recalculate(false);
        rect->statistics.Wait();
        EXPECT_EQ(rect->GetText(), QString::fromUtf16(c.lines) + sizes);
    }

    TestImage wide = MakeTestImage({.columns = 2, .rows = 1, .pixels = {50000, 50002}});
    // The last case left the deviation and the median switched off. The text expected below shows
    // both, so the settings go back to their defaults first.
    SettingsReset::SetUp();
    auto pair = Attach<CMRectObject>(wide, {0, 0, 2, 1});
    // (50000 + 50002) / 2 = 50001, each value lies 1 away from it, and the sum 100002 no longer
    // fits in 16 bits.
    EXPECT_TRUE(pair->GetText().startsWith(QStringLiteral("Mean:50001.00 Median:50001.00\nSDev:1.00 Sum:100002")));

    // Nothing under the shape: only the size lines.
    auto outside = Attach<CMEllipseObject>(wide, {10, 10, 20, 20});
    // The box is 10 by 10, so the ellipse is a circle of radius 5: 2π·5 = 31.42 around and π·25 =
    // 78.54 inside. The image is only 2 by 1 pixels, so no pixel lies under it.
    EXPECT_EQ(outside->GetText(), QStringLiteral("P:31.42 px\nArea:78.54 px\u00B2"));
}

TEST_F(Statistics, MatchNumpyOnACtImage)
{
    const QString path = CorpusFile(QStringLiteral("CT_small.dcm"));
    ASSERT_FALSE(path.isEmpty());
    TestImage ct = OpenTestImage(path);
    // The edges are fractional on purpose. Origin and size are cut to whole pixels separately: x
    // starts at 20 and the width is int(49.9) = 49, y starts at 30 and the height is int(59.5) =
    // 59. The last column is thus 68, not 69 or 70.
    const FloatRect box{20.3f, 30.6f, 70.2f, 90.1f};
    auto rect = Attach<CMRectObject>(ct, box);
    auto ellipse = Attach<CMEllipseObject>(ct, box);
    // A curve is defined by points instead of a rectangle, so it is built here step by step rather
    // than through Attach. It has to be closed to enclose pixels.
    auto curve = std::make_shared<CMCurveObject>();
    curve->open = false;
    ct->AddAnnotation(curve, 0, false, false);
    curve->SetPoints({{30.25f, 40.5f}, {90.5f, 35.25f}, {100.75f, 95.5f}, {60.5f, 110.25f}, {25.5f, 80.75f}});
    curve->Recalculate(false);
    curve->statistics.Wait();

    // The script gets the flattened outline, not the control points. The comparison therefore
    // covers the choice of pixels and the figures, while the curve fitting has tests of its own.
    std::vector<FloatPoint> p, c1, c2, polygon;
    curve->GetCurveData(p, c1, c2);
    FlattenCurve(p, c1, c2, 10, polygon);
    // Nine significant digits are enough to bring a single precision number back exactly, so the
    // script tests the pixels against the very same vertices.
    QStringList vertices;
    for (const FloatPoint& v : polygon)
        vertices << QString::number(v.x, 'g', 9) + QLatin1Char(',') + QString::number(v.y, 'g', 9);

    // The same pixels chosen by the same rules: the whole-pixel box, the
    // ellipse inscribed in it, the even-odd test of each pixel's corner point
    // against the curve's polygon (single precision, as the program does).
    static const char* const script = R"PY(
import json, sys
import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
ds = pydicom.dcmread(sys.argv[1])
img = np.asarray(apply_modality_lut(ds.pixel_array, ds), dtype=np.int64)
left, top, right, bottom = (float(v) for v in sys.argv[2].split(','))
x, y, w, h = int(left), int(top), int(right - left), int(bottom - top)
box = img[y:y + h, x:x + w]
a, b = w / 2.0, h / 2.0
cx, cy = np.float32(left) + a, np.float32(top) + b
cols = np.arange(x, x + w, dtype=np.float64)
rows = np.arange(y, y + h, dtype=np.float64)
inside = ((cols[None, :] - cx) ** 2 / (a * a) + (rows[:, None] - cy) ** 2 / (b * b)) <= 1.0
ellipse = box[inside]
poly = np.array([[float(c) for c in v.split(',')] for v in sys.argv[3].split(';')], dtype=np.float32)
px0, py0 = int(poly[:, 0].min()), int(poly[:, 1].min())
pw, ph = int(poly[:, 0].max() - poly[:, 0].min()), int(poly[:, 1].max() - poly[:, 1].min())
gx, gy = np.meshgrid(np.arange(px0, px0 + pw, dtype=np.float32), np.arange(py0, py0 + ph, dtype=np.float32))
crossings = np.zeros(gx.shape, dtype=np.int64)
for i in range(len(poly)):
    p, q = poly[i], poly[(i + 1) % len(poly)]
    lo, hi = (p, q) if p[1] <= q[1] else (q, p)
    near = (np.abs(gy.astype(np.float64) - float(lo[1])) <= 2.220446049250313e-16) | \
           (np.abs(gy.astype(np.float64) - float(hi[1])) <= 2.220446049250313e-16)
    ty = np.where(near, gy + np.float32(1.1920929e-7), gy).astype(np.float32)
    skip = (ty > hi[1]) | (lo[1] > ty) | (gx > max(lo[0], hi[0]))
    left_of = gx < min(lo[0], hi[0])
    with np.errstate(divide='ignore', invalid='ignore'):
        dxp = gx - lo[0]
        sp = np.where(np.abs(lo[0] - gx) <= np.float32(1.1754944e-38), np.float32(3.4028235e38),
                      (ty - lo[1]) / np.where(dxp == 0, np.float32(1), dxp)).astype(np.float32)
    se = np.float32(3.4028235e38) if abs(lo[0] - hi[0]) <= 1.1754944e-38 else np.float32((hi[1] - lo[1]) / (hi[0] - lo[0]))
    crossings += (~skip & (left_of | (sp >= se))).astype(np.int64)
curve = img[py0:py0 + ph, px0:px0 + pw][(crossings % 2) == 1]
def stats(v):
    return {'min': int(v.min()), 'max': int(v.max()), 'mean': float(v.mean()), 'sd': float(v.std()),
            'median': float(np.median(v)), 'sum': int(v.sum()), 'count': int(v.size)}
print(json.dumps({'rect': stats(box), 'ellipse': stats(ellipse), 'curve': stats(curve)}))
)PY";
    const QString boxText = QStringLiteral("%1,%2,%3,%4")
                                .arg(double(box.left), 0, 'g', 9)
                                .arg(double(box.top), 0, 'g', 9)
                                .arg(double(box.right), 0, 'g', 9)
                                .arg(double(box.bottom), 0, 'g', 9);
    // The script receives the image path, the box as four numbers and the vertices joined by
    // semicolons, in that order, and answers with one JSON object.
    const QJsonObject reference =
        QJsonDocument::fromJson(RunReferencePython(QString::fromUtf8(script), {path, boxText, vertices.join(';')}))
            .object();
    // Output that is no JSON object gives an empty object here. Stopping keeps the failure from
    // being reported as a series of wrong figures.
    ASSERT_FALSE(reference.isEmpty());
    const auto compare = [&](const char* name, const RoiValues& v) {
        SCOPED_TRACE(name);
        const QJsonObject r = reference.value(QLatin1String(name)).toObject();
        // More than 100 pixels must have been chosen, so a match cannot come from an empty or tiny
        // selection. A missing entry reads as 0 and fails here too. The assertion leaves only this
        // lambda, so the other shapes are still compared.
        ASSERT_GT(r.value("count").toInt(), 100);
        EXPECT_EQ(v.minimum, r.value("min").toInt());
        EXPECT_EQ(v.maximum, r.value("max").toInt());
        EXPECT_NEAR(v.mean, r.value("mean").toDouble(), 1e-3);
        // The tolerance is relative, one part in a million of the reference, while the mean above
        // is held to an absolute 0.001.
        EXPECT_NEAR(v.standardDeviation, r.value("sd").toDouble(), 1e-6 * r.value("sd").toDouble());
        EXPECT_FLOAT_EQ(v.median, float(r.value("median").toDouble()));
        EXPECT_EQ(v.sum, r.value("sum").toInteger());
    };
    compare("rect", rect->statistics.Values());
    compare("ellipse", ellipse->statistics.Values());
    compare("curve", curve->statistics.Values());
}

TEST_F(Statistics, DraggingALongShapeRecomputesEveryTenthMove)
{
    // Each pixel holds its column number, so mean and median depend only on where the rectangle
    // lies horizontally: moving it by 30 columns raises both by 30.
    std::vector<std::uint16_t> columns(2600 * 150);
    for (std::size_t i = 0; i < columns.size(); ++i)
        columns[i] = static_cast<std::uint16_t>(i % 2600);
    TestImage image = MakeTestImage({.columns = 2600, .rows = 150, .pixels = columns});
    std::atomic<int> notices{0};
    // The hook is called with the annotation and returns the notice to run when figures are ready.
    // The counter is atomic because a notice may run on the worker's thread while the test reads
    // it.
    SetStatisticsReadyHook([&](const CAnnotationObject&) { return [&] { ++notices; }; });

    auto rect = Attach<CMRectObject>(image, {10, 10, 2510, 110}); // 2500 × 100
    ASSERT_EQ(notices, 1);
    // The rectangle covers columns 10 to 2509, so the median is (10 + 2509) / 2 = 1259.5.
    EXPECT_FLOAT_EQ(rect->statistics.Values().median, 1259.5f);
    // The point lies far from every edge, so the drag moves the whole rectangle instead of
    // resizing it.
    TrackInfo info{.point = {1000, 50}, .tolerance = 5};
    ASSERT_EQ(rect->BeginTrack(info), 1);
    for (int move = 1; move <= 30; ++move) {
        info.point = {1000.0f + move, 50};
        rect->Track(info);
        rect->statistics.Wait();
        // One notice came from Attach. Moves 1 to 9 add none, move 10 makes it 2 and move 30 makes
        // it 4. Waiting after each move settles the count before it is checked.
        EXPECT_EQ(notices, 1 + move / 10) << move;
    }
    // While dragging the median keeps its value; the mean follows.
    EXPECT_FLOAT_EQ(rect->statistics.Values().median, 1259.5f);
    // After 30 moves the columns are 40 to 2539, and (40 + 2539) / 2 = 1289.5.
    EXPECT_FLOAT_EQ(rect->statistics.Values().mean, 1289.5f);
    // Ending the drag computes once more, this time with the median: that is the fifth notice, and
    // the median catches up with the mean.
    rect->EndTrack(info);
    rect->statistics.Wait();
    EXPECT_EQ(notices, 5);
    EXPECT_FLOAT_EQ(rect->statistics.Values().median, 1289.5f);
}

TEST_F(Statistics, ReadyNoticeReachesALiveViewOnTheUiThread)
{
    TestImage row = MakeTestImage({.columns = 8, .rows = 1, .pixels = {2, 4, 4, 4, 5, 5, 7, 9}});
    // A plain object takes the place of the view. The guarded pointer turns null when the object
    // is destroyed, which the last part of the test relies on.
    auto view = std::make_unique<QObject>();
    QPointer<QObject> active = view.get();
    std::vector<std::thread::id> repaints;
    // What an image view installs: a queued call to the view that was active.
    SetStatisticsReadyHook([&](const CAnnotationObject&) {
        // The target is copied when the hook runs, so the notice belongs to the view active at
        // that moment, even if another becomes active before it is delivered.
        QPointer<QObject> target = active;
        return [target, &repaints] {
            PostCall(target, [&repaints](QObject*) { repaints.push_back(std::this_thread::get_id()); });
        };
    });
    auto rect = Attach<CMRectObject>(row, {0, 0, 8, 1});
    // The figures are ready, but the repaint is only queued. It runs when this thread processes
    // its events, never directly from the worker.
    EXPECT_TRUE(repaints.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(repaints.size(), 1u);
    EXPECT_EQ(repaints[0], std::this_thread::get_id());

    rect->Recalculate(false);
    // Waiting first makes sure that the second notice is already queued when its view is destroyed
    // below.
    rect->statistics.Wait();
    view.reset(); // the view closed before the notice arrived
    QCoreApplication::processEvents();
    // The count stays at 1: the call queued for the destroyed view is dropped.
    EXPECT_EQ(repaints.size(), 1u);
}

TEST_F(Statistics, NoThreadKeepsTheLastFigures)
{
    TestImage row = MakeTestImage({.columns = 8, .rows = 1, .pixels = {2, 4, 4, 4, 5, 5, 7, 9}});
    auto rect = Attach<CMRectObject>(row, {0, 0, 8, 1});
    const QString before = rect->GetText();
    // This is the error std::jthread raises when the system cannot start another thread. The
    // factory is replaced only after Attach, so there are earlier figures to keep.
    SetStatisticsThreadFactory([](std::function<void(std::stop_token)>) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    rect->rect = {0, 0, 4, 1};
    EXPECT_NO_THROW(rect->Recalculate(false));
    // The first four pixels alone would give 2 + 4 + 4 + 4 = 14. The sum is still 40, that of the
    // whole row, because no worker ran for the new shape.
    EXPECT_EQ(rect->statistics.Values().sum, 40);
    EXPECT_TRUE(rect->GetText().startsWith(QStringLiteral("Mean:5.00 Median:4.50\nSDev:2.00 Sum:40")));
    EXPECT_NE(rect->GetText(), before); // the size lines follow the shape
}

TEST_F(Statistics, AnnotationsAndImagesGoWhileWorkersRun)
{
    // The image is large so that the workers are likely to be still busy when the annotations and
    // the image are released below.
    std::vector<std::uint16_t> pixels(1500 * 1500);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(i * 7919 % 4096);
    const QString path = WriteTestImage({.columns = 1500, .rows = 1500, .pixels = pixels});
    // Even rounds release the image while both annotations are attached; odd rounds remove the
    // ellipse first. Each order is run twice.
    for (int round = 0; round < 4; ++round) {
        TestImage image = OpenTestImage(path);
        auto ellipse = std::make_shared<CMEllipseObject>();
        ellipse->rect = {0, 0, 1500, 1500};
        image->AddAnnotation(ellipse, 0, false, false);
        auto curve = std::make_shared<CMCurveObject>();
        curve->open = false;
        image->AddAnnotation(curve, 0, false, false);
        curve->SetPoints({{10, 10}, {1400, 20}, {1300, 1400}, {30, 1300}});
        // There is deliberately no wait after these calls, so the steps that follow overlap with
        // running workers.
        ellipse->Recalculate(false);
        curve->Recalculate(false);
        // The text is read while the workers publish.
        for (int i = 0; i < 50; ++i)
            EXPECT_FALSE(ellipse->GetText().isEmpty());
        if (round % 2) {
            // The annotation goes first: its destructor ends its worker.
            image->RemoveAnnotation(ellipse, 0);
            ellipse.reset();
        }
        // The image goes (the curve lives on, as in a selection): it detaches
        // its annotations and their workers end before its pixels go.
        image.image.reset();
        EXPECT_EQ(curve->GetOwner(), nullptr);
        // Without an owner there are no pixels to read. The calculation must still finish, so that
        // the wait returns, and must leave the mean marked as not valid.
        curve->Recalculate(false);
        curve->statistics.Wait();
        EXPECT_EQ(curve->statistics.Values().validFlags & RoiStatistics::kMean, 0u);
    }
}
