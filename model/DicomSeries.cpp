/*
 * Keeps the objects of a series sorted by key, refuses the same file twice and derives from the
 * frames a map of plane distance to frame. Adding, removing and resorting run under the series'
 * mutex, clear the cached slice map and raise m_generation, by which a map built outside the lock
 * is recognised as outdated. Slow work such as header reading or preloading walks a snapshot of
 * the children instead of holding the mutex. The sort order and the builder of MPR series come
 * from hooks that the application sets.
 */
#include "model/DicomSeries.h"

#include "foundation/Processors.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/ImageObjectServices.h"
#include "model/TreeLevelImpl.h"
#include "model/TreeLevelText.h"
#include "model/TreeNavigation.h"
#include "platform/HookRegistry.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

// One mutex guards both hooks. It and the hooks are function-local statics, so they exist from
// their first use, even when a setter runs during static initialisation.
std::mutex& HookMutex()
{
    static std::mutex m;
    return m;
}

std::function<int()>& SortSource()
{
    static std::function<int()> source;
    return source;
}

MPRSeriesFactory& MprFactory()
{
    static MPRSeriesFactory factory;
    return factory;
}

// Each entry pairs the name of a setter with a check that tells, at the moment it is asked,
// whether that hook holds a function.
const HookDeclaration kDeclared[] = {
    {"SetSortSeriesBySource",
     [] {
         std::lock_guard lock(HookMutex());
         return bool(SortSource());
     }},
    {"SetMPRSeriesFactory",
     [] {
         std::lock_guard lock(HookMutex());
         return bool(MprFactory());
     }},
};

// The type code is tested before the static_cast, because the child list is typed by the base
// class. A node that is no DICOM object gives null; the pointer itself must not be null.
CDicomObject* AsObject(const std::shared_ptr<CCollectionObject>& node)
{
    return IsDicomObjectType(node->GetType()) ? static_cast<CDicomObject*>(node.get()) : nullptr;
}

// The interface is no base of CDicomObject, so only a dynamic_cast can find it. Null means that
// the object is not an image, and callers treat it as a single frame or skip it.
const IImageObjectServices* ImageServices(const CCollectionObject* node)
{
    return dynamic_cast<const IImageObjectServices*>(node);
}

// The first frame's geometry: the first per-frame entry, else the shared one.
const FrameGeometry* FirstGeometry(const CDicomObject& object)
{
    return object.GetImagePlane(0);
}

} // namespace

template class TTreeLevel<CDicomObject>;

void SetSortSeriesBySource(std::function<int()> source)
{
    std::lock_guard lock(HookMutex());
    SortSource() = std::move(source);
}

int CurrentSortSeriesBy()
{
    // The function is copied under the lock and called after its release. A source that itself
    // touches the hooks would otherwise block on the mutex, which is not recursive.
    std::function<int()> source;
    {
        std::lock_guard lock(HookMutex());
        source = SortSource();
    }
    if (source)
        return source();
    // The browser section exists once the settings were loaded at start-up.
    if (const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser())
        return browser->sortSeriesBy;
    return 0;
}

void SetMPRSeriesFactory(MPRSeriesFactory factory)
{
    std::lock_guard lock(HookMutex());
    MprFactory() = std::move(factory);
}

CDicomSeries::CDicomSeries(DcmItem* dataset)
    : CDicomSeries(dataset, dataset ? treetext::CodePages(dataset) : std::vector<int>{})
{
}

// As with the patient, the base gets a reference to `objects` before that member is constructed. A
// null dataset leaves the members at their defaults, `rect` included.
CDicomSeries::CDicomSeries(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly)
    : TTreeLevel(CollectionTypeSeries, objects)
{
    if (!dataset)
        return;
    rect = BaseRect{0.0f, 0.0f, 1000.0f, 1000.0f};
    seriesInstanceUid = treetext::Plain(dataset, DCM_SeriesInstanceUID);
    // A probe with a UID matches only series with that UID: the other
    // compared attributes count only without one.
    if (identityOnly && !seriesInstanceUid.isEmpty())
        return;
    description = treetext::Decoded(dataset, DCM_SeriesDescription, codePages);
    // The value goes through a local variable, so seriesNumber keeps its default when the element
    // is missing or cannot be read as a number.
    Sint32 number = -1;
    if (dataset->findAndGetSint32(DCM_SeriesNumber, number).good())
        seriesNumber = number;
    if (identityOnly)
        return;
    seriesTime = treetext::Plain(dataset, DCM_SeriesTime);
    seriesDate = treetext::Plain(dataset, DCM_SeriesDate);
    modality = treetext::Decoded(dataset, DCM_Modality, codePages);
}

// Resetting a std::jthread requests a stop and then joins. The preload looks at the request only
// between two objects, so this can wait for the load of one whole object.
CDicomSeries::~CDicomSeries()
{
    // Threads that walk the series end before its objects go.
    preloadThread.reset();
    reconstructionThread.reset();
    mprAxial.reset();
    mprCoronal.reset();
    mprSagittal.reset();
}

bool CDicomSeries::IsSameSeries(const CDicomSeries* a, const CDicomSeries* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // With two UIDs nothing else counts, so differing descriptions do not split a series. This is
    // what lets an identity probe stop reading after its UID.
    if (!a->seriesInstanceUid.isEmpty() && !b->seriesInstanceUid.isEmpty())
        return a->seriesInstanceUid == b->seriesInstanceUid;
    // At least one UID is empty here. If just one is, the first comparison already fails;
    // description and number therefore decide only between two series without a UID.
    return a->seriesInstanceUid == b->seriesInstanceUid && a->description == b->description &&
           a->seriesNumber == b->seriesNumber;
}

// The caller holds the series' mutex. An object with the same Instance Number and path as a filed
// one is not inserted: the filed one is returned and the new one is released unless the caller
// shares it. Callers must therefore go on with the returned pointer, not with the one they passed
// in.
CDicomObject* CDicomSeries::InsertUnlocked(std::shared_ptr<CDicomObject> object, CollectionKey key)
{
    // The key's number is the object's Instance Number.
    FiledIdentity identity{key.number, object->GetPath()};
    if (auto known = m_filedObjects.find(identity); known != m_filedObjects.end()) {
        // The path is compared again: an object may have been given another
        // path after it was filed, and then it is no longer the same file.
        CDicomObject* existing = known->second;
        if (IsDicomObjectType(existing->GetType()) && existing->GetPath() == identity.path)
            return existing;
    }
    object->parent = this;
    // The raw pointer is taken before the shared pointer is moved into the multimap, after which
    // `object` is null.
    CDicomObject* inserted = object.get();
    // The assignment replaces an entry left by an object whose path has changed since. That older
    // object stays in the series and only loses its place in the index.
    if (IsDicomObjectType(inserted->GetType()))
        m_filedObjects.insert_or_assign(std::move(identity), inserted);
    // A multimap inserts after the equivalent keys: ties keep arrival order.
    objects.emplace(std::move(key), std::move(object));
    m_sliceMapCache.clear();
    ++m_generation;
    return inserted;
}

// The caller holds the series' mutex, and the node must still be alive because its type and path
// are read. The index holds raw pointers, so an entry left behind would dangle.
void CDicomSeries::ForgetUnlocked(const CollectionKey& key, const CCollectionObject* node)
{
    if (!IsDicomObjectType(node->GetType()))
        return;
    const auto* object = static_cast<const CDicomObject*>(node);
    auto known = m_filedObjects.find(FiledIdentity{key.number, object->GetPath()});
    // Another object may be filed under the same number and path by now, so the entry goes only
    // when it points to this very object.
    if (known != m_filedObjects.end() && known->second == object) {
        m_filedObjects.erase(known);
        return;
    }
    // The path changed since the object was filed: find its entry by identity.
    std::erase_if(m_filedObjects, [object](const auto& entry) { return entry.second == object; });
}

// Returns null for null, otherwise the object that stands in the series afterwards, which may be
// an earlier one for the same file. The sort setting is also read before the lock, since it may
// call the application's hook.
CDicomObject* CDicomSeries::AddObject(std::shared_ptr<CDicomObject> object)
{
    if (!object)
        return nullptr;
    // The key is built before the lock: it reads only the object.
    CollectionKey key = MakeObjectKey(*object, CurrentSortSeriesBy());
    std::lock_guard lock(Mutex());
    return InsertUnlocked(std::move(object), std::move(key));
}

void CDicomSeries::Resort()
{
    const int sortSeriesBy = CurrentSortSeriesBy();
    // One lock over copy, emptying and re-insertion: no reader sees the series
    // half filled.
    std::lock_guard lock(Mutex());
    // These shared pointers keep the objects alive while the multimap, which may be their only
    // other owner, is emptied.
    std::vector<std::shared_ptr<CCollectionObject>> entries;
    entries.reserve(objects.size());
    for (auto& entry : objects)
        entries.push_back(entry.second);
    objects.clear();
    m_filedObjects.clear();
    m_sliceMapCache.clear();
    ++m_generation;
    // The entries are walked in their old order, so objects whose new keys are equal keep their
    // order relative to each other.
    for (auto& node : entries)
        if (CDicomObject* object = AsObject(node))
            InsertUnlocked(std::static_pointer_cast<CDicomObject>(node), MakeObjectKey(*object, sortSeriesBy));
}

CDicomObject* CDicomSeries::GetNextObject(const CDicomObject* object) const
{
    return static_cast<CDicomObject*>(Neighbour(object, true));
}

CDicomObject* CDicomSeries::GetPreviousObject(const CDicomObject* object) const
{
    return static_cast<CDicomObject*>(Neighbour(object, false));
}

// The position counts from 1 in key order. An object that is not in the series also gives 1, so
// the answer does not prove membership.
std::uint32_t CDicomSeries::GetObjectNumber(const CDicomObject* object) const
{
    std::lock_guard lock(Mutex());
    std::uint32_t number = 1;
    for (const auto& entry : objects) {
        if (entry.second.get() == object)
            return number;
        ++number;
    }
    return 1;
}

// The index counts from 0, unlike GetObjectNumber. Multimap iterators cannot jump, so the cost
// grows with the index; a loop over the whole series is better served by GetObjects.
CDicomObject* CDicomSeries::GetObjectAt(std::uint64_t index) const
{
    std::lock_guard lock(Mutex());
    if (index >= objects.size())
        return nullptr;
    auto it = objects.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return AsObject(it->second);
}

std::vector<std::shared_ptr<CDicomObject>> CDicomSeries::GetObjects() const
{
    return ChildList();
}

std::uint32_t CDicomSeries::GetFrameCount() const
{
    std::uint32_t count = 0;
    for (const auto& node : ChildSnapshot()) {
        const IImageObjectServices* image = ImageServices(node.get());
        // A report or another object without image services counts as one frame: an image of 20
        // frames and one report give 21.
        count += image ? image->GetFrameCount() : 1;
    }
    return count;
}

bool CDicomSeries::HasMultiFrameImage() const
{
    for (const auto& node : ChildSnapshot()) {
        const IImageObjectServices* image = ImageServices(node.get());
        if (image && image->IsMultiFrame())
            return true;
    }
    return false;
}

// An object with its own frame list answers at once when its nearest frame lies within the
// tolerance, while objects with only a shared geometry compete across the series. With distance 10
// and tolerance 2, shared geometries at 9 and 10.5 give the one at 10.5. The comparison is strict,
// so a tolerance of 0 finds nothing.
FrameRef CDicomSeries::FindClosestFrame(double planeDistance, double tolerance) const
{
    CDicomObject* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& node : ChildSnapshot()) {
        CDicomObject* object = AsObject(node);
        if (!object)
            continue;
        const FrameGeometryList& frames = object->GetFrameGeometries();
        if (!frames.empty()) {
            double smallest = std::numeric_limits<double>::infinity();
            std::int32_t frame = -1;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // Entries of the list may be null. They are skipped but still counted, so `frame`
                // stays the true frame index.
                if (!frames[i])
                    continue;
                const double d = std::fabs(frames[i]->planeDistance - planeDistance);
                if (d < smallest) {
                    smallest = d;
                    frame = static_cast<std::int32_t>(i);
                }
            }
            if (frame >= 0 && smallest < tolerance)
                return {object, frame};
        } else if (const FrameGeometry* geometry = object->GetSharedGeometry()) {
            const double d = std::fabs(geometry->planeDistance - planeDistance);
            if (d < bestDistance) {
                bestDistance = d;
                best = object;
            }
        }
    }
    if (best && bestDistance < tolerance)
        return {best, 0};
    return {};
}

void CDicomSeries::RecalculateAnnotations()
{
    for (const auto& node : ChildSnapshot())
        if (auto* image = dynamic_cast<IImageObjectServices*>(node.get()))
            image->UpdateAnnotations();
}

// The first frame of the first object in key order speaks for the whole series. Without an object
// or a geometry the answer is Undetermined.
std::int32_t CDicomSeries::GetOrientation() const
{
    const CDicomObject* object = GetFirstObject();
    const FrameGeometry* geometry = object ? FirstGeometry(*object) : nullptr;
    return geometry ? geometry->orientation : FrameGeometry::Undetermined;
}

// Answers a copy, so the caller can walk it without the mutex. The entries refer to objects
// without owning them and are good only while those objects live.
SliceMap CDicomSeries::GetSliceMap()
{
    std::uint64_t startGeneration = 0;
    {
        std::lock_guard lock(Mutex());
        // An empty cache means "not built", so a series that yields no entries goes through its
        // objects again on each call.
        if (!m_sliceMapCache.empty())
            return m_sliceMapCache;
        // Noted under the same lock as the cache check, so that any later insertion or removal
        // shows as a different number when the map is to be stored.
        startGeneration = m_generation;
    }
    // Built outside the lock: reading headers takes time, and the snapshot keeps
    // the objects alive while they are read.
    const std::int32_t orientation = GetOrientation();
    SliceMap map;
    for (const auto& node : ChildSnapshot()) {
        if (node->GetType() != CollectionTypeDicomImage)
            continue;
        auto* object = static_cast<CDicomObject*>(node.get());
        // The map needs only the frames' geometries, which an object keeps
        // once its header was read (an import reads it when it files the
        // object). Parsing the file again here would hold the data set of
        // every image of the series, asked from the window's command updates
        // on the UI thread. A leaf made from a directory record has read
        // nothing of its file yet and reads it now.
        if (!object->HeaderKeysRead() && !object->LoadFileFormat())
            continue;
        // Frames in another orientation, such as a localizer among axial slices, are left out
        // because their distances run along another axis. Two frames at the same distance share
        // one entry, and the one entered last wins.
        auto enter = [&](const FrameGeometry* geometry, std::int32_t frame) {
            if (geometry && geometry->orientation == orientation)
                map[geometry->planeDistance] = SliceMapEntry{object, frame};
        };
        const FrameGeometryList& frames = object->GetFrameGeometries();
        if (frames.empty()) {
            enter(object->GetSharedGeometry(), 0);
            continue;
        }
        const IImageObjectServices* image = ImageServices(object);
        // The image's own frame count is preferred to the length of the list. For 10 frames and 3
        // list entries, GetImagePlane answers frames 3 to 9 with the shared geometry, if there is
        // one.
        const std::uint32_t frameCount = image ? image->GetFrameCount() : static_cast<std::uint32_t>(frames.size());
        for (std::uint32_t frame = 0; frame < frameCount; ++frame)
            enter(object->GetImagePlane(frame), static_cast<std::int32_t>(frame));
    }
    std::lock_guard lock(Mutex());
    // Objects added or removed meanwhile make this map stale: answer it, keep none.
    if (m_generation == startGeneration && m_sliceMapCache.empty())
        m_sliceMapCache = map;
    return map;
}

void CDicomSeries::ResetSliceMap()
{
    std::lock_guard lock(Mutex());
    m_sliceMapCache.clear();
}

// Needs at least three different plane distances in the series' orientation: slices at 0, 5 and 5
// give two entries and so false. The first call may read file headers, later ones use the cached
// map.
bool CDicomSeries::CanBuildMPR()
{
    return GetSliceMap().size() > 2;
}

// For the series' own orientation the answer is its first object, for another one a derived
// series, hence the common base type. The derived series stays owned by this one.
CCollectionObject* CDicomSeries::GetMPRSeries(std::int32_t orientation, std::int32_t parameter)
{
    if (orientation == GetOrientation())
        return GetFirstObject();
    std::unique_ptr<CDicomSeries>* slot = nullptr;
    switch (orientation) {
    case FrameGeometry::Coronal:
        slot = &mprCoronal;
        break;
    case FrameGeometry::Sagittal:
        slot = &mprSagittal;
        break;
    case FrameGeometry::Axial:
        slot = &mprAxial;
        break;
    default:
        return nullptr;
    }
    // Built once per orientation. `parameter` counts only for that build: a later call with
    // another value gets the existing series until DeleteMPRSeries empties the slot. Without a
    // factory the slot stays null, and the next call tries again.
    if (!*slot) {
        MPRSeriesFactory factory;
        {
            std::lock_guard lock(HookMutex());
            factory = MprFactory();
        }
        if (factory)
            *slot = factory(this, orientation, parameter);
    }
    return slot->get();
}

void CDicomSeries::DeleteMPRSeries(const CDicomSeries* target)
{
    // A null target drops all three derived series; otherwise only the slot that holds the target
    // is emptied.
    for (std::unique_ptr<CDicomSeries>* slot : {&mprCoronal, &mprSagittal, &mprAxial}) {
        if (target && slot->get() != target)
            continue;
        // The slot is emptied before the series is destroyed, so code that runs during the
        // destruction finds null there and not a half-destroyed object.
        std::unique_ptr<CDicomSeries> gone = std::move(*slot);
        gone.reset();
    }
}

bool CDicomSeries::OwnFieldsContain(QStringView text) const
{
    return FieldContains(description, text) || FieldContains(seriesDate, text) || FieldContains(modality, text);
}

// ForgetUnlocked needs the series' mutex held and the child still alive, so both must be true when
// this is called.
void CDicomSeries::OnChildErased(const CollectionKey& key, const CCollectionObject& child)
{
    ForgetUnlocked(key, &child);
    m_sliceMapCache.clear();
    ++m_generation;
}

void CDicomSeries::OnChildrenCleared()
{
    // The index holds raw pointers to the objects that were just dropped, so it has to be emptied
    // together with the children.
    m_filedObjects.clear();
    m_sliceMapCache.clear();
    ++m_generation;
}

std::unique_ptr<std::jthread> StartSeriesPreload(CDicomSeries* series)
{
    // std::jthread passes its own stop token as the first argument. The series is handed over as a
    // raw pointer and must outlive the thread; destroying the returned handle stops and joins it.
    return std::make_unique<std::jthread>(SeriesPreloadThread, series);
}

void SeriesPreloadThread(std::stop_token stop, CDicomSeries* series)
{
    if (!series)
        return;
    LowerThisThreadPriority(PriorityStepPreload);
    // The snapshot keeps every object alive while it loads, even when it is
    // removed from the series meanwhile.
    for (const auto& object : series->GetObjects()) {
        if (stop.stop_requested())
            return;
        // This test only saves a call: LoadFromFile checks again under the object's load mutex, so
        // a view loading the same object does not cause a second load. A failed load is passed
        // over and the next object follows.
        if (!object->IsLoaded())
            object->LoadFromFile(true, false);
    }
}

// The container is found by climbing from `node`, so that node must still hang in the tree; the
// removed objects' own parent links are not used. A tree without a container at its top, or a
// container without an owner, gets no announcement.
void AnnounceRemovedObjects(const CCollectionObject* node,
                            const std::vector<std::shared_ptr<CCollectionObject>>& removedObjects)
{
    if (removedObjects.empty())
        return;
    const CCollectionObject* root = node;
    while (root && root->GetType() != CollectionTypeContainer)
        root = root->GetParent();
    if (!root)
        return;
    IContainerOwner* owner = static_cast<const CDicomContainer*>(root)->GetOwner();
    if (!owner)
        return;
    // The list may also hold nodes of other levels, and only DICOM objects are announced. Its
    // shared pointers keep each object alive during the owner's callback.
    for (const auto& removed : removedObjects)
        if (IsDicomObjectType(removed->GetType()))
            owner->OnObjectRemoved(static_cast<CDicomObject*>(removed.get()));
}
