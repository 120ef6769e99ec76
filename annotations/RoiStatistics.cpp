/*
 * Computes pixel figures such as mean, deviation and median for the region under an annotation and
 * formats them for its information box. Start captures the shape and the settings on the calling
 * thread, ends the previous worker and launches a new one. The worker reads the pixels, computes,
 * publishes under m_mutex and then gives the notice; a stop request seen before publishing ends it
 * without a result. Area, width and height come from the shape instead and survive publication.
 * FormatText works from a locked copy, so it does not wait for a computation to end.
 */
#include "annotations/RoiStatistics.h"

#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationSettings.h"
#include "annotations/SplineFitting.h"
#include "foundation/ResourceText.h"
#include "objects/ImageObject.h"
#include "platform/HookRegistry.h"
#include "resources/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

std::mutex g_hookMutex;
std::function<StatisticsReadyNotice(const CAnnotationObject&)> g_readyHook;
StatisticsThreadFactory g_threadFactory;
const HookDeclaration kDeclared{"SetStatisticsReadyHook", [] {
                                    std::lock_guard lock(g_hookMutex);
                                    return bool(g_readyHook);
                                }};

StatisticsReadyNotice ReadyNotice(const CAnnotationObject& annotation)
{
    std::function<StatisticsReadyNotice(const CAnnotationObject&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_readyHook;
    }
    // Outside the lock: the hook looks at the windows.
    return hook ? hook(annotation) : StatisticsReadyNotice{};
}

// The factory is copied under the lock and called outside it, so a factory may itself set hooks
// without a deadlock. Without one, std::jthread passes its own stop token to body, which Stop
// relies on.
std::jthread StartThread(std::function<void(std::stop_token)> body)
{
    StatisticsThreadFactory factory;
    {
        std::lock_guard lock(g_hookMutex);
        factory = g_threadFactory;
    }
    if (factory)
        return factory(std::move(body));
    return std::jthread(std::move(body));
}

// Calls counted across every record: while dragging, a shape whose long side
// is m units is recomputed only every 5·⌊m/1000⌋ calls. UI thread only.
int g_throttleCounter = 0;

constexpr std::uint32_t kGeometryFlags = RoiStatistics::kArea | RoiStatistics::kWidth | RoiStatistics::kHeight;

} // namespace

// Returns true only if at least one pixel value was collected. After a stop, values may hold part
// of the region, so the result must be checked before they are used.
bool ReadRegionPixels(const PixelRegion& region, std::vector<std::int32_t>& values, std::stop_token stop)
{
    values.clear();
    if (region.shape == PixelRegion::Shape::None || region.image == nullptr || region.frame < 0)
        return false;
    FloatRect box = region.box;
    if (region.shape == PixelRegion::Shape::Polygon) {
        if (region.polygon.empty())
            return false;
        // Starts at the first vertex, not at zero, which would pull the image origin into the
        // bounding box.
        box = {region.polygon[0].x, region.polygon[0].y, region.polygon[0].x, region.polygon[0].y};
        for (const FloatPoint& v : region.polygon) {
            box.left = std::min(box.left, v.x);
            box.top = std::min(box.top, v.y);
            box.right = std::max(box.right, v.x);
            box.bottom = std::max(box.bottom, v.y);
        }
    }
    // Far outside any image: nothing to read (and no integer overflow).
    constexpr float kLimit = 1.0e9f;
    // Written as a negated conjunction so that a NaN edge fails too. With edges below 1e9 the
    // differences do not exceed 2e9, which fits 32 bits.
    if (!(std::fabs(box.left) < kLimit && std::fabs(box.top) < kLimit && std::fabs(box.right) < kLimit &&
          std::fabs(box.bottom) < kLimit))
        return false;
    // The whole-pixel rectangle asked for; the image clips it and says what it read.
    const std::int32_t askedWidth = static_cast<std::int32_t>(box.right - box.left);
    const std::int32_t askedHeight = static_cast<std::int32_t>(box.bottom - box.top);
    // The casts cut toward zero: a box from 10.7 to 20.2 asks for 9 pixels starting at 10.
    // GetPixelValues may change these four, while askedWidth and askedHeight keep the request.
    std::int32_t x = static_cast<std::int32_t>(box.left), y = static_cast<std::int32_t>(box.top);
    std::int32_t w = askedWidth, h = askedHeight;
    std::vector<std::int32_t> all;
    if (!region.image->GetPixelValues(static_cast<std::uint32_t>(region.frame), x, y, w, h, all))
        return false;
    if (region.shape == PixelRegion::Shape::Box) {
        values = std::move(all);
        return !values.empty();
    }
    values.reserve(all.size());
    // The values lie row by row, w to a row, so index has to advance for rejected pixels as well.
    std::size_t index = 0;
    if (region.shape == PixelRegion::Shape::Ellipse) {
        // Semi-axes from the whole-pixel box asked for, centre from the exact one.
        const double a = askedWidth / 2.0, b = askedHeight / 2.0;
        // Centre and semi-axes ignore the clipping, so an ellipse partly outside the image is cut
        // and not squeezed. A box from −10 with width 20 gives a = 10 and cx = 0; if the image
        // begins at 0, just the right half is tested.
        const double cx = box.left + a, cy = box.top + b;
        for (std::int32_t r = y; r < y + h; ++r) {
            if (stop.stop_requested())
                return false;
            const double dy = (r - cy) * (r - cy) / (b * b);
            for (std::int32_t c = x; c < x + w; ++c, ++index)
                if ((c - cx) * (c - cx) / (a * a) + dy <= 1.0)
                    values.push_back(all[index]);
        }
        return !values.empty();
    }
    for (std::int32_t r = y; r < y + h; ++r) {
        for (std::int32_t c = x; c < x + w; ++c, ++index) {
            if (stop.stop_requested())
                return false;
            const FloatPoint corner{static_cast<float>(c), static_cast<float>(r)};
            if (IsPointInPolygon(corner, region.polygon.data(), region.polygon.size()))
                values.push_back(all[index]);
        }
    }
    return !values.empty();
}

void SetStatisticsReadyHook(std::function<StatisticsReadyNotice(const CAnnotationObject& annotation)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_readyHook = std::move(hook);
}

void SetStatisticsThreadFactory(StatisticsThreadFactory factory)
{
    std::lock_guard lock(g_hookMutex);
    g_threadFactory = std::move(factory);
}

RoiStatistics::RoiStatistics(const CAnnotationObject* owner, bool showSize) : owner(owner), showSize(showSize) {}

RoiStatistics::~RoiStatistics()
{
    // The worker uses this object through its captured pointer, so it has to end before the
    // members are destroyed.
    Stop();
}

// Blocks until the worker has left. A caller must not hold m_mutex here, because the worker may be
// waiting for it in Publish and the join would never return.
void RoiStatistics::Stop()
{
    if (worker.joinable()) {
        worker.request_stop();
        worker.join();
    }
}

// Unlike Stop, lets the computation finish and publish. A thread that is already done stays
// joinable until it is joined.
void RoiStatistics::Wait()
{
    if (worker.joinable())
        worker.join();
}

RoiValues RoiStatistics::Values() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

void RoiStatistics::SetArea(float area)
{
    // Publish keeps this value and its flag, so the area may be set before, during or after a
    // computation.
    std::lock_guard lock(m_mutex);
    m_values.area = area;
    m_values.validFlags |= kArea;
}

void RoiStatistics::Start(bool tracking)
{
    const FloatRect r = owner->GetRect();
    const float extent = std::max(std::fabs(r.right - r.left), std::fabs(r.bottom - r.top));
    // A long side of 2500 units gives a threshold of 5 · 2 = 10: after a reset, nine calls return
    // early and the tenth computes. Below 1000 the threshold is 0 and dragging is not throttled. A
    // skipped call leaves a running worker alone.
    ++g_throttleCounter;
    if (tracking && g_throttleCounter < 5 * static_cast<int>(extent / 1000.0f))
        return;
    g_throttleCounter = 0;

    const settings::Annotation& s = AnnotationSettings();
    Enabled enabled;
    enabled.minMax = s.showInfoBoxMinMax;
    enabled.mean = s.showInfoBoxMean;
    enabled.standardDeviation = s.showInfoBoxSDev;
    enabled.median = s.showInfoBoxMedian;
    enabled.sum = s.showInfoBoxSum;
    StatisticsReadyNotice notice = ReadyNotice(*owner);
    // The worker reads the shape as it is now, never the one the user edits.
    PixelRegion region = owner->CaptureRegion();

    // One writer at a time: the previous computation ends before the next begins.
    Stop();
    // Stored at once on the calling thread, so the size is current even before the pixels have
    // been read.
    if (showSize) {
        const auto [sx, sy] = owner->PixelSpacing();
        std::lock_guard lock(m_mutex);
        m_values.width = std::fabs(r.right - r.left) * sx;
        m_values.height = std::fabs(r.bottom - r.top) * sy;
        m_values.validFlags |= kWidth | kHeight;
    }
    try {
        worker = StartThread(
            [this, region = std::move(region), enabled, tracking, notice = std::move(notice)](std::stop_token stop) {
                std::vector<std::int32_t> pixels;
                // With no figure enabled the pixels are not read at all; collected is then false
                // and Publish clears the old pixel figures.
                const bool collected = enabled.Any() && ReadRegionPixels(region, pixels, stop);
                RoiValues computed;
                if (collected && !ComputeValues(pixels, enabled, tracking, stop, computed))
                    return;
                pixels = {};
                // A stop during reading also leaves collected false, just like an empty region.
                // Without this test Publish would wipe the last figures.
                if (stop.stop_requested())
                    return;
                Publish(computed, collected, tracking, enabled);
                // Called after Publish and outside m_mutex, so the receiver can read the new
                // values at once.
                if (notice && !stop.stop_requested())
                    notice();
            });
    } catch (const std::system_error&) {
        // No thread: the figures of the last computation stay.
        worker = std::jthread();
    }
}

bool RoiStatistics::ComputeValues(std::vector<std::int32_t>& v, const Enabled& enabled, bool tracking,
                                  std::stop_token stop, RoiValues& out)
{
    const std::size_t n = v.size();
    if (n == 0)
        return true;
    // 64 bits are needed: 70000 pixels of 50000 add up to 3.5e9, beyond the 32-bit limit.
    std::int64_t sum = 0;
    std::int32_t minimum = v[0], maximum = v[0];
    for (const std::int32_t x : v) {
        if (stop.stop_requested())
            return false;
        sum += x;
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
    }
    // Double throughout: 16-bit values and their squares lose everything that
    // matters in single precision (50000 and 50002 have a deviation of 1).
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    double squares = 0.0;
    if (enabled.standardDeviation) {
        for (const std::int32_t x : v) {
            if (stop.stop_requested())
                return false;
            const double d = x - mean;
            squares += d * d;
        }
    }
    out.sum = sum;
    if (enabled.mean) {
        out.mean = static_cast<float>(mean);
        out.validFlags |= kMean;
    }
    if (enabled.standardDeviation) {
        const double variance = squares / static_cast<double>(n);
        out.standardDeviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
        out.validFlags |= kStandardDeviation;
    }
    if (enabled.minMax) {
        out.minimum = minimum;
        out.maximum = maximum;
        out.validFlags |= kMinimum | kMaximum;
    }
    if (enabled.sum)
        out.validFlags |= kSum;
    if (stop.stop_requested())
        return false;
    // Comes last because nth_element reorders v, with a stop test just before it because the
    // selection cannot be interrupted. For {4, 1, 3, 2} the middle is index 2, which receives 3;
    // the largest value before it is 2, so the median is 2.5.
    if (!tracking && enabled.median) {
        const auto middle = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(v.begin(), middle, v.end());
        if (n % 2 == 1) {
            out.median = static_cast<float>(*middle);
        } else {
            // The two middle values added in 64 bits: two large ones overflow 32.
            const std::int64_t below = *std::max_element(v.begin(), middle);
            out.median = static_cast<float>(0.5 * static_cast<double>(below + *middle));
        }
        out.validFlags |= kMedian;
    }
    return true;
}

void RoiStatistics::Publish(const RoiValues& computed, bool collected, bool tracking, const Enabled& enabled)
{
    std::lock_guard lock(m_mutex);
    RoiValues next = collected ? computed : RoiValues{};
    // Area, width and height belong to the shape, not to the pixels.
    next.area = m_values.area;
    next.width = m_values.width;
    next.height = m_values.height;
    next.validFlags = (next.validFlags & ~kGeometryFlags) | (m_values.validFlags & kGeometryFlags);
    if (collected && tracking && enabled.median) {
        // While dragging the median keeps its value.
        next.median = m_values.median;
        // The old flag comes along with the old value, so a median that was not computed before is
        // not marked valid now.
        next.validFlags |= m_values.validFlags & kMedian;
    }
    m_values = next;
}

QString RoiStatistics::FormatText() const
{
    const settings::Annotation& s = AnnotationSettings();
    if (s.showInfoBoxNameOnly)
        return QString();
    const RoiValues v = Values();
    // Demands all the given bits, so minimum and maximum appear together or not at all.
    const auto has = [&](std::uint32_t flags) { return (v.validFlags & flags) == flags; };
    QString text;
    if (has(kMean) && s.showInfoBoxMean)
        text += ResourceText(IDS_MEAN_LABEL, QStringLiteral("Mean:")) + FormatPlainNumber(v.mean) + QLatin1Char(' ');
    if (has(kMedian) && s.showInfoBoxMedian)
        text += ResourceText(IDS_MEDIAN_LABEL, QStringLiteral("Median:")) + FormatPlainNumber(v.median);
    // Breaks only between non-empty lines: with the sum alone enabled, the text does not begin
    // with an empty line.
    const auto appendLine = [&text](const QString& line) {
        if (!text.isEmpty() && !line.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    };
    QString line;
    if (has(kStandardDeviation) && s.showInfoBoxSDev)
        line += ResourceText(IDS_SDEV_LABEL, QStringLiteral("SDev:")) + FormatPlainNumber(v.standardDeviation) +
                QLatin1Char(' ');
    if (has(kSum) && s.showInfoBoxSum)
        line += ResourceText(IDS_SUM_LABEL, QStringLiteral("Sum:")) + QString::number(v.sum);
    appendLine(line);
    line.clear();
    if (has(kMinimum | kMaximum) && s.showInfoBoxMinMax)
        line = ResourceText(IDS_MAX_LABEL, QStringLiteral("Max:")) + QString::number(v.maximum) + QLatin1Char(' ') +
               ResourceText(IDS_MIN_LABEL, QStringLiteral("Min:")) + QString::number(v.minimum);
    appendLine(line);
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    const std::int32_t unit = owner->GetUnits();
    // The perimeter is read from the owner, not from the worker's figures; it and the area are
    // appended whichever pixel figures are enabled.
    text += ResourceText(IDS_PERIMETER_LABEL, QStringLiteral("P:")) + FormatMeasure(owner->value, unit, 1) +
            QLatin1Char('\n');
    text += ResourceText(IDS_AREA_LABEL, QStringLiteral("Area:")) + FormatMeasure(v.area, unit, 2) + QChar(0x00B2);
    if (showSize)
        text += QLatin1Char('\n') + ResourceText(IDS_WIDTH_LABEL, QStringLiteral("W:")) +
                FormatMeasure(v.width, unit, 1) + QLatin1Char(' ') +
                ResourceText(IDS_HEIGHT_LABEL, QStringLiteral("H:")) + FormatMeasure(v.height, unit, 1);
    return text;
}
