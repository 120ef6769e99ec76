#pragma once
// Statistics of the pixel values inside a rectangle, ellipse or closed curve
// (minimum, maximum, mean, standard deviation, median, sum), computed on a
// worker thread of their own, and the size figures shown beside them.
//
// Each computation works on a copy of the shape taken when it starts, adds up
// privately and publishes its results under a lock only when it was not
// stopped; a new computation starts only after the previous one has ended.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class CAnnotationObject;

// Called on the worker when fresh results were published, so the view that
// was active when the computation started repaints. Must be safe to call from
// any thread (the views post a queued call guarded by a QPointer).
using StatisticsReadyNotice = std::function<void()>;
// Installed once at start-up: answers, on the UI thread when a computation
// for `annotation` starts, the notice for the views that show it (empty when
// none does).
void SetStatisticsReadyHook(std::function<StatisticsReadyNotice(const CAnnotationObject& annotation)> hook);

// How computations get their thread. Tests replace it with one that refuses,
// as the system does when it runs out of threads (std::system_error).
using StatisticsThreadFactory = std::function<std::jthread(std::function<void(std::stop_token)> body)>;
// An empty factory restores the plain std::jthread.
void SetStatisticsThreadFactory(StatisticsThreadFactory factory);

struct RoiValues {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    float mean = 0.0f;
    double standardDeviation = 0.0; // population
    float median = 0.0f;
    std::int64_t sum = 0;
    float area = 0.0f;   // squared pixel-spacing units
    float width = 0.0f;  // pixel-spacing units (rectangles)
    float height = 0.0f; // pixel-spacing units (rectangles)
    std::uint32_t validFlags = 0;
};

class RoiStatistics
{
public:
    enum Flag : std::uint32_t {
        kMinimum = 0x1,
        kMaximum = 0x2,
        kMean = 0x4,
        kStandardDeviation = 0x8,
        kMedian = 0x10,
        kSum = 0x20,
        kArea = 0x40,
        kWidth = 0x80,
        kHeight = 0x100,
    };

    // owner: the annotation that embeds the record; showSize: width and
    // height lines (rectangles).
    RoiStatistics(const CAnnotationObject* owner, bool showSize);
    RoiStatistics(const RoiStatistics&) = delete;
    RoiStatistics& operator=(const RoiStatistics&) = delete;
    // Stops and joins a running computation.
    ~RoiStatistics();

    // Starts a computation (UI thread). While the user drags (tracking) large
    // shapes are recomputed only every few calls and the median keeps its
    // value. When no thread can be started the previous figures stay.
    void Start(bool tracking);
    // Asks a running computation to stop and waits for it.
    void Stop();
    // Waits until a running computation has ended.
    void Wait();

    RoiValues Values() const;
    // The owner's area, written by its recalculation.
    void SetArea(float area);
    bool ShowsSize() const { return showSize; }

    // The statistics lines of the owner's information-box text, then its
    // perimeter and area (and width and height when showSize).
    QString FormatText() const;

    // The pure computation of one set of values (what a worker does).
    // Answers false when stopped. tracking leaves the median out.
    struct Enabled {
        bool minMax = true;
        bool mean = true;
        bool standardDeviation = true;
        bool median = true;
        bool sum = true;
        bool Any() const { return minMax || mean || standardDeviation || median || sum; }
    };
    static bool ComputeValues(std::vector<std::int32_t>& values, const Enabled& enabled, bool tracking,
                              std::stop_token stop, RoiValues& out);

private:
    void Publish(const RoiValues& computed, bool collected, bool tracking, const Enabled& enabled);

    const CAnnotationObject* owner;
    bool showSize;
    mutable std::mutex m_mutex; // m_values
    RoiValues m_values;
    std::jthread worker;
};
