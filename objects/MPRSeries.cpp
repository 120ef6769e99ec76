#include "objects/MPRSeries.h"

#include "foundation/Processors.h"
#include "foundation/ResourceText.h"
#include "foundation/ThreadPool.h"
#include "model/ContainerOwner.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/SpecificCharacterSet.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "resources/ResourceIds.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>

namespace {

// The largest number of rows or columns a frame may have.
constexpr double kMaxFrameSide = 65535.0;

// A reformatted series: it owns its build thread and a token that outlives
// every notice posted about it only while the series itself lives.
class CReconstructedSeries : public CDicomSeries
{
public:
    ~CReconstructedSeries() override
    {
        // The build's tasks add slices to this series: they end first.
        reconstructionThread.reset();
    }
    std::shared_ptr<const void> alive = std::make_shared<int>(0);
};

Vector3 Normalized(const Vector3& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        return {0.0, 0.0, 0.0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

bool Holds(const Vector3& direction, const Vector3& axis)
{
    return std::fabs(VectorCosine(direction.data(), axis.data())) > 0.5;
}

bool UsableSpacing(double spacing)
{
    return std::isfinite(spacing) && spacing > 0.0;
}

// How new frames are cut from the volume: one line of every source slice,
// laid out as the new frame's rows (its column direction -N) or as its
// columns (its row direction -N), resampled across the slices.
struct SliceLayout {
    bool rowsLayout = true;
    bool lineIsRow = true;    // the line is row i of a source frame, else column i
    std::uint32_t lineLength; // values per line
    std::uint32_t lineCount;  // lines per source frame: E
    double acrossSpacing;     // what the count across the slices is measured in
    Vector3 rowDirection, columnDirection;
    Vector3 stepDirection;
    double stepSpacing; // millimetres between neighbouring lines of a frame
    double lineSpacing; // millimetres between neighbouring values of a line
};

std::optional<SliceLayout> LayoutFor(const FrameGeometry& g, std::int32_t sourceClass, std::int32_t targetClass,
                                     std::uint32_t W, std::uint32_t H)
{
    using FG = FrameGeometry;
    const Vector3 R = Normalized(g.rowDirection), C = Normalized(g.columnDirection), N = Normalized(g.normal);
    const Vector3 minusN{-N[0], -N[1], -N[2]};
    const Vector3 X{1.0, 0.0, 0.0}, Y{0.0, 1.0, 0.0}, Z{0.0, 0.0, 1.0};
    SliceLayout layout;
    if ((sourceClass == FG::Axial && targetClass == FG::Coronal) ||
        (sourceClass == FG::Coronal && targetClass == FG::Axial)) {
        layout.rowsLayout = true;
        layout.lineIsRow = Holds(R, X);
        layout.acrossSpacing = g.rowSpacing;
    } else if (sourceClass == FG::Axial && targetClass == FG::Sagittal) {
        layout.rowsLayout = true;
        layout.lineIsRow = !Holds(R, X);
        layout.acrossSpacing = g.rowSpacing;
    } else if ((sourceClass == FG::Coronal && targetClass == FG::Sagittal) ||
               (sourceClass == FG::Sagittal && targetClass == FG::Coronal)) {
        layout.rowsLayout = false;
        layout.lineIsRow = !Holds(C, Z);
        layout.acrossSpacing = g.columnSpacing;
    } else if (sourceClass == FG::Sagittal && targetClass == FG::Axial) {
        layout.rowsLayout = false;
        layout.lineIsRow = Holds(R, Y);
        layout.acrossSpacing = g.rowSpacing;
    } else
        return std::nullopt;
    // A row runs along R and its neighbours lie one row spacing apart along
    // C; a column the other way round. The spacing always follows the line
    // actually taken, so non-square pixels land where they belong.
    const Vector3 line = layout.lineIsRow ? R : C;
    layout.stepDirection = layout.lineIsRow ? C : R;
    layout.stepSpacing = layout.lineIsRow ? g.rowSpacing : g.columnSpacing;
    layout.lineSpacing = layout.lineIsRow ? g.columnSpacing : g.rowSpacing;
    layout.lineLength = layout.lineIsRow ? W : H;
    layout.lineCount = layout.lineIsRow ? H : W;
    layout.rowDirection = layout.rowsLayout ? line : minusN;
    layout.columnDirection = layout.rowsLayout ? minusN : line;
    return layout;
}

// The plane distance span of the volume (map keys run in descending order).
double VolumeDepth(const SliceMap& map)
{
    return std::fabs(map.begin()->first - map.rbegin()->first);
}

// Rn and Cn of the new frames, or nothing when the volume does not allow a
// sensible frame: fewer than two slices, a spacing that is not a positive
// number, or more rows or columns than a frame can hold.
std::optional<MPRSlicePlan> PlanFor(const SliceLayout& layout, const FrameGeometry& g, std::int32_t sourceClass,
                                    std::int32_t targetClass, const SliceMap& map)
{
    if (map.size() < 2 || !UsableSpacing(g.rowSpacing) || !UsableSpacing(g.columnSpacing) || layout.lineLength == 0 ||
        layout.lineCount == 0)
        return std::nullopt;
    const double across = std::ceil(VolumeDepth(map) / layout.acrossSpacing);
    if (!std::isfinite(across) || across < 1.0 || across > kMaxFrameSide)
        return std::nullopt;
    MPRSlicePlan plan;
    plan.sourceClass = sourceClass;
    plan.targetClass = targetClass;
    plan.S = static_cast<std::uint32_t>(map.size());
    plan.E = layout.lineCount;
    plan.Rn = layout.rowsLayout ? static_cast<std::uint32_t>(across) : layout.lineLength;
    plan.Cn = layout.rowsLayout ? layout.lineLength : static_cast<std::uint32_t>(across);
    return plan;
}

const FrameGeometry* ReferenceGeometry(const SliceMap& map)
{
    const SliceMapEntry& first = map.begin()->second;
    const auto* object = dynamic_cast<const CDicomObject*>(first.object);
    return object ? object->GetImagePlane(static_cast<std::uint32_t>(std::max(first.frame, 0))) : nullptr;
}

// Attributes every new slice inherits from the first source slice.
MPRAttributeList InheritedAttributes(CDicomObject& first)
{
    static const DcmTagKey tags[] = {DCM_PatientName,       DCM_PatientID,       DCM_PatientBirthDate,
                                     DCM_PatientBirthTime,  DCM_PatientSex,      DCM_PatientAge,
                                     DCM_PatientSize,       DCM_StudyDate,       DCM_SeriesDate,
                                     DCM_StudyTime,         DCM_SeriesTime,      DCM_StudyDescription,
                                     DCM_SeriesDescription, DCM_InstitutionName, DCM_ManufacturerModelName,
                                     DCM_AcquisitionTime,   DCM_RepetitionTime,  DCM_EchoTime,
                                     DCM_WindowWidth,       DCM_WindowCenter,    DCM_ImplementationClassUID,
                                     DCM_Modality,          DCM_SeriesNumber,    DCM_StudyInstanceUID,
                                     DCM_StudyID,           DCM_AccessionNumber};
    MPRAttributeList list;
    const auto datasetLock = first.LockLoadedDataset();
    DcmDataset* ds = first.GetLoadedDataset();
    if (ds == nullptr)
        return list;
    // Text values are read in the source's character set; the slices store
    // them as Unicode.
    const std::vector<int> pages = GetCharsetCodePages(ds);
    for (const DcmTagKey& tag : tags) {
        DcmElement* element = nullptr;
        if (ds->findAndGetElement(tag, element, OFFalse).bad() || element == nullptr)
            continue;
        OFString raw;
        element->getOFStringArray(raw, OFFalse);
        list.push_back({DecodeCharsetBytes(raw.c_str(), raw.length(), pages), {tag.getGroup(), tag.getElement()}});
    }
    return list;
}

IContainerOwner* OwnerOf(const CCollectionObject* object)
{
    const CDicomContainer* container = GetParentContainer(object);
    return container ? container->GetOwner() : nullptr;
}

// The status-bar job of one reformatting, finished when it goes unless
// handed to the build thread.
class Job
{
public:
    Job()
    {
        const ImageEnvironment& env = GetImageEnvironment();
        if (env.startJob)
            m_id = env.startJob(ResourceText(IDS_CREATING_MPR_SERIES, QStringLiteral("Creating MPR series")), 0);
    }
    ~Job() { Finish(); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    QString Release() { return std::exchange(m_id, QString()); }
    void Finish()
    {
        const ImageEnvironment& env = GetImageEnvironment();
        if (!m_id.isEmpty() && env.finishJob)
            env.finishJob(m_id);
        m_id.clear();
    }

private:
    QString m_id;
};

// Buffers of one slice build, kept by a pool thread from slice to slice so
// that each slice does not map fresh pages for them.
struct SliceScratch {
    std::vector<std::int32_t> matrix, frame, line;
};

bool BuildSlice(std::int32_t index, CDicomSeries* series, const MPRSlicePlan& plan, const MPRAttributeList& attributes,
                SliceScratch& scratch);

struct BuildState {
    SeriesNoticePoster poster;
    std::weak_ptr<const void> alive;
    CDicomSeries* series = nullptr;
    MPRSlicePlan plan;
    MPRAttributeList attributes;
    std::uint32_t builtIndex = 0;
    QString jobId;
};

void BackgroundBuild(std::stop_token stop, const BuildState& state)
{
    const ImageEnvironment& env = GetImageEnvironment();
    // The processors this process may use (its affinity mask), not the machine's.
    const unsigned hardware = UsableProcessorCount();
    // About half the machine; one or two hardware threads ask for 0 or for
    // "all", which the pool turns into 2 or the hardware count.
    thread_pool pool(static_cast<int>(hardware / 2 - 1), false, -1);
    for (std::uint32_t i = 0; i < state.plan.E; ++i) {
        if (stop.stop_requested())
            break;
        if (i == state.builtIndex)
            continue;
        pool.Submit([&state, i](const std::atomic<bool>& stopped) {
            if (stopped.load())
                return;
            thread_local SliceScratch scratch;
            BuildSlice(static_cast<std::int32_t>(i), state.series, state.plan, state.attributes, scratch);
            if (state.poster && IsMPRNoticeSlice(i, state.plan.E))
                state.poster(state.series, state.alive);
        });
    }
    try {
        pool.Start();
    } catch (const std::system_error&) {
        pool.RequestStop();
    }
    while (!pool.IsFinished()) {
        if (stop.stop_requested())
            pool.RequestStop();
        if (env.updateJob)
            env.updateJob(state.jobId, pool.GetExpected(), pool.GetCompleted());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (env.finishJob)
        env.finishJob(state.jobId);
    pool.RequestStop();
    // The pool's destructor waits for the tasks that are still running.
}

} // namespace

double VectorCosine(const double a[3], const double b[3])
{
    const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const double bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    const double product = aa * bb;
    if (product == 0.0)
        return 0.0;
    return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / std::sqrt(product);
}

void ResampleBilinear(const std::int32_t* src, std::uint32_t srcWidth, std::uint32_t srcHeight, std::int32_t* dst,
                      std::uint32_t dstWidth, std::uint32_t dstHeight)
{
    if (dstHeight == 0 || dstWidth == 0 || src == nullptr || dst == nullptr)
        return;
    const float xStep = dstWidth > 1 ? static_cast<float>(srcWidth - 1) / static_cast<float>(dstWidth - 1) : 0.0f;
    const float yStep = dstHeight > 1 ? static_cast<float>(srcHeight - 1) / static_cast<float>(dstHeight - 1) : 0.0f;
    const std::uint64_t srcCount = std::uint64_t(srcWidth) * srcHeight;
    auto at = [&](std::uint64_t index) { return index < srcCount ? src[index] : 0; };
    // Horizontal neighbours and weights are the same for every row.
    std::vector<std::uint32_t> x0(dstWidth), x1(dstWidth);
    std::vector<float> wx(dstWidth);
    for (std::uint32_t x = 0; x < dstWidth; ++x) {
        const float sx = static_cast<float>(x) * xStep;
        x0[x] = static_cast<std::uint32_t>(std::floor(sx));
        x1[x] = static_cast<std::uint32_t>(std::ceil(sx));
        wx[x] = sx - static_cast<float>(x0[x]);
    }
    // Same widths: every wx is 0 and each value blends two whole rows. The
    // terms with wx vanish exactly, so this is the general formula, faster.
    const bool rowsOnly = dstWidth == srcWidth && (dstWidth == 1 || xStep == 1.0f);
    for (std::uint32_t y = 0; y < dstHeight; ++y) {
        const float sy = static_cast<float>(y) * yStep;
        const auto y0 = static_cast<std::uint64_t>(std::floor(sy));
        const auto y1 = static_cast<std::uint64_t>(std::ceil(sy));
        const float wy = sy - static_cast<float>(y0);
        const double oneMinusWy = 1.0 - static_cast<double>(wy);
        std::int32_t* out = dst + std::uint64_t(y) * dstWidth;
        if (rowsOnly && (y0 + 1) * srcWidth <= srcCount) {
            const std::int32_t* row0 = src + y0 * srcWidth;
            const std::int32_t* row1 = (y1 + 1) * srcWidth <= srcCount ? src + y1 * srcWidth : nullptr;
            for (std::uint32_t x = 0; x < dstWidth; ++x) {
                const float p10 = row1 ? static_cast<float>(row1[x]) : 0.0f;
                out[x] = static_cast<std::int32_t>(static_cast<double>(static_cast<float>(row0[x])) * oneMinusWy +
                                                   static_cast<double>(p10 * wy));
            }
            continue;
        }
        for (std::uint32_t x = 0; x < dstWidth; ++x) {
            const float p00 = static_cast<float>(at(y0 * srcWidth + x0[x]));
            const float p01 = static_cast<float>(at(y0 * srcWidth + x1[x]));
            const float p10 = static_cast<float>(at(y1 * srcWidth + x0[x]));
            const float p11 = static_cast<float>(at(y1 * srcWidth + x1[x]));
            const double oneMinusWx = 1.0 - static_cast<double>(wx[x]);
            const double value = static_cast<double>(p01 * wx[x]) * oneMinusWy +
                                 static_cast<double>(p00) * oneMinusWx * oneMinusWy +
                                 static_cast<double>(p10 * wy) * oneMinusWx + static_cast<double>(p11 * wx[x] * wy);
            out[x] = static_cast<std::int32_t>(value);
        }
    }
}

std::shared_ptr<CDCMImageObject> MakeDCMImageObject()
{
    return std::make_shared<CDCMImageObject>(QString());
}

bool IsMPRNoticeSlice(std::uint32_t index, std::uint32_t E)
{
    return (index != 0 && index % 100 == 0) || index + 1 == E;
}

bool BuildMPRSlice(std::int32_t index, CDicomSeries* series, const MPRSlicePlan& plan,
                   const MPRAttributeList& attributes)
{
    SliceScratch scratch;
    return BuildSlice(index, series, plan, attributes, scratch);
}

namespace {

bool BuildSlice(std::int32_t index, CDicomSeries* series, const MPRSlicePlan& plan, const MPRAttributeList& attributes,
                SliceScratch& scratch)
{
    if (series == nullptr || series->sourceSeries == nullptr || index < 0 ||
        static_cast<std::uint32_t>(index) >= plan.E || plan.sourceClass == plan.targetClass)
        return false;
    CDicomSeries* source = series->sourceSeries;
    // Holds the source's objects while their lines are read, even when one is
    // removed from the series meanwhile.
    const auto holding = source->GetObjects();
    const SliceMap map = source->GetSliceMap();
    if (map.empty() || map.size() != plan.S)
        return false;
    auto* first = dynamic_cast<CDCMImageObject*>(map.begin()->second.object);
    const FrameGeometry* g = ReferenceGeometry(map);
    if (first == nullptr || g == nullptr)
        return false;
    const std::optional<SliceLayout> layout =
        LayoutFor(*g, plan.sourceClass, plan.targetClass, first->GetWidth(), first->GetHeight());
    if (!layout || layout->lineCount != plan.E || layout->lineLength != (layout->rowsLayout ? plan.Cn : plan.Rn))
        return false;

    const std::uint64_t S = plan.S, Rn = plan.Rn, Cn = plan.Cn;
    const std::uint64_t lineLength = layout->lineLength;
    try {
        scratch.matrix.resize(S * lineLength);
        scratch.frame.resize(Rn * Cn);
    } catch (const std::bad_alloc&) {
        scratch = {};
        return false;
    }
    std::int32_t* matrix = scratch.matrix.data();
    std::vector<std::int32_t>& line = scratch.line;
    std::uint64_t k = 0;
    for (const auto& [distance, entry] : map) {
        auto* image = dynamic_cast<CDCMImageObject*>(entry.object);
        const auto f = static_cast<std::uint32_t>(std::max(entry.frame, 0));
        const bool fetched = image != nullptr && (layout->lineIsRow ? image->GetRowValues(f, index, line)
                                                                    : image->GetColumnValues(f, index, line));
        // A slice of another size than the first gives a line of another
        // length: the slice cannot be built from it.
        if (!fetched || line.size() != lineLength)
            return false;
        if (layout->rowsLayout)
            std::copy(line.begin(), line.end(), matrix + k * lineLength);
        else
            for (std::uint64_t r = 0; r < lineLength; ++r)
                matrix[r * S + k] = line[r];
        ++k;
    }
    if (layout->rowsLayout)
        ResampleBilinear(matrix, plan.Cn, plan.S, scratch.frame.data(), plan.Cn, plan.Rn);
    else
        ResampleBilinear(matrix, plan.S, plan.Rn, scratch.frame.data(), plan.Cn, plan.Rn);

    const float physical = layout->lineIsRow ? first->GetPhysicalHeight() : first->GetPhysicalWidth();
    const double thickness = static_cast<double>(physical / static_cast<float>(plan.E));
    const double step = index * layout->stepSpacing;
    const double position[3] = {g->position[0] + step * layout->stepDirection[0],
                                g->position[1] + step * layout->stepDirection[1],
                                g->position[2] + step * layout->stepDirection[2]};
    // Rows (or columns) across the slices lie the volume's depth / (n - 1)
    // apart; a single one keeps the spacing it was counted in.
    const std::uint64_t acrossCount = layout->rowsLayout ? Rn : Cn;
    const double across =
        acrossCount > 1 ? VolumeDepth(map) / static_cast<double>(acrossCount - 1) : layout->acrossSpacing;
    const double rowSpacing = layout->rowsLayout ? across : layout->lineSpacing;
    const double columnSpacing = layout->rowsLayout ? layout->lineSpacing : across;

    std::shared_ptr<CDCMImageObject> object = MakeDCMImageObject();
    object->CreateFromPixels(attributes, first, index, scratch.frame.data(), static_cast<std::uint16_t>(Rn),
                             static_cast<std::uint16_t>(Cn), layout->rowDirection.data(),
                             layout->columnDirection.data(), position, thickness, rowSpacing, columnSpacing);
    series->AddObject(std::move(object));
    return true;
}

} // namespace

std::unique_ptr<CDicomSeries> CreateMPRSeries(CDicomSeries* source, FrameGeometry::FrameOrientation target,
                                              std::int32_t sliceIndex)
{
    if (source == nullptr)
        return nullptr;
    IContainerOwner* owner = OwnerOf(source->GetFirstObject());
    SeriesNoticePoster poster = owner ? owner->ActiveFrameNoticePoster() : SeriesNoticePoster();
    Job job;
    auto series = std::make_unique<CReconstructedSeries>();
    series->reconstructed = true;
    series->sourceSeries = source;
    series->parent = source->GetParent();
    const SliceMap map = source->GetSliceMap();
    if (map.empty())
        return nullptr;
    auto* first = dynamic_cast<CDicomObject*>(map.begin()->second.object);
    if (first == nullptr)
        return nullptr;
    for (const auto& [distance, entry] : map)
        if (auto* object = dynamic_cast<CDicomObject*>(entry.object))
            object->Open(false, false);
    const FrameGeometry* g = ReferenceGeometry(map);
    if (g == nullptr)
        return nullptr;
    const std::int32_t sourceClass = g->orientation;
    if (sourceClass == target)
        return nullptr;
    auto* firstImage = dynamic_cast<CDCMImageObject*>(first);
    if (firstImage == nullptr)
        return nullptr;
    const std::optional<SliceLayout> layout =
        LayoutFor(*g, sourceClass, target, firstImage->GetWidth(), firstImage->GetHeight());
    const std::optional<MPRSlicePlan> plan = layout ? PlanFor(*layout, *g, sourceClass, target, map) : std::nullopt;
    if (!plan)
        return nullptr;

    MPRAttributeList attributes = InheritedAttributes(*first);
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    attributes.push_back(
        {QString::fromLatin1(uid), {DCM_SeriesInstanceUID.getGroup(), DCM_SeriesInstanceUID.getElement()}});
    series->seriesInstanceUid = QString::fromLatin1(uid);

    const std::int64_t index = sliceIndex == -1 ? plan->E / 2 : sliceIndex;
    if (index < 0 || index >= static_cast<std::int64_t>(plan->E))
        return nullptr;
    if (!BuildMPRSlice(static_cast<std::int32_t>(index), series.get(), *plan, attributes))
        return nullptr;
    if (owner != nullptr) {
        BuildState state{std::move(poster),     series->alive,
                         series.get(),          *plan,
                         std::move(attributes), static_cast<std::uint32_t>(index),
                         job.Release()};
        series->reconstructionThread = std::make_unique<std::jthread>(
            [state = std::move(state)](std::stop_token stop) { BackgroundBuild(stop, state); });
    }
    return series;
}

void InstallMPRSeriesFactory()
{
    SetMPRSeriesFactory([](CDicomSeries* source, int orientation, int parameter) {
        return CreateMPRSeries(source, static_cast<FrameGeometry::FrameOrientation>(orientation), parameter);
    });
}
