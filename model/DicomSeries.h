#pragma once
// Series level of the object tree (type code 6): holds the file objects in the
// order of the series sort setting, detects a file added twice, steps through
// its objects, caches a slice map for reformatting and cross references, owns
// the reformatted series made from it and an optional preload thread.
#include "model/FrameGeometry.h"
#include "model/TreeLevel.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

class DcmItem;

struct SliceMapEntry {
    CCollectionObject* object = nullptr;
    std::int32_t frame = -1;
};
// Plane distance (millimetres) → object and frame, by descending distance.
using SliceMap = std::map<double, SliceMapEntry, std::greater<double>>;

struct FrameRef {
    CDicomObject* object = nullptr;
    std::int32_t frame = -1;
};

class CDicomSeries;

// The browser's "sortSeriesBy" value (0..7) that new object keys follow: from
// the installed source when there is one (tests), else from the settings, and
// instance number ascending before the settings are loaded.
void SetSortSeriesBySource(std::function<int()> source);
int CurrentSortSeriesBy();

// Builds a reformatted series of a source series in an orientation (0 coronal,
// 1 sagittal, 2 axial); installed at start-up by the image layer. Answers null
// when the volume cannot be reconstructed.
using MPRSeriesFactory = std::function<std::unique_ptr<CDicomSeries>(CDicomSeries*, int, int)>;
void SetMPRSeriesFactory(MPRSeriesFactory factory);

class CDicomSeries : public TTreeLevel<CDicomObject>
{
public:
    explicit CDicomSeries(DcmItem* dataset = nullptr);
    // The same with the dataset's code pages worked out by the caller. With
    // identityOnly, only what IsSameSeries compares is read: a probe that is
    // never inserted.
    CDicomSeries(DcmItem* dataset, const std::vector<int>& codePages, bool identityOnly = false);
    ~CDicomSeries() override;

    // Two series that both carry a Series Instance UID are the same exactly when
    // the UIDs are equal. Otherwise UID, description and Series Number must all
    // be equal.
    static bool IsSameSeries(const CDicomSeries* a, const CDicomSeries* b);

    // Files the object under a key built from the current sort setting; answers
    // the leaf now in the series (an object already there for the same file and
    // Instance Number wins), null for an empty pointer.
    CDicomObject* AddObject(std::shared_ptr<CDicomObject> object);
    // Re-keys every object by the current sort setting, keeping the relative
    // order of objects whose new keys are equivalent.
    void Resort();

    CDicomObject* GetNextObject(const CDicomObject* object) const;
    CDicomObject* GetPreviousObject(const CDicomObject* object) const;
    // 1-based position in key order; 1 when the object is not in the series.
    std::uint32_t GetObjectNumber(const CDicomObject* object) const;
    CDicomObject* GetObjectAt(std::uint64_t index) const;
    // The objects in key order, copied under the series' mutex.
    std::vector<std::shared_ptr<CDicomObject>> GetObjects() const;

    // Frames of the image objects plus one for every other object.
    std::uint32_t GetFrameCount() const;
    bool HasMultiFrameImage() const;
    FrameRef FindClosestFrame(double planeDistance, double tolerance) const;
    void RecalculateAnnotations();

    // Copy of the cached slice map, built on first use from the image objects
    // whose frames lie in the series' orientation. Dropped whenever the objects
    // change.
    SliceMap GetSliceMap();
    void ResetSliceMap();
    bool CanBuildMPR();
    // Orientation class of the first object's first frame; 3 without one.
    std::int32_t GetOrientation() const;
    // The series' first object for its own orientation, else the cached
    // reformatted series of that orientation, built on first use.
    CCollectionObject* GetMPRSeries(std::int32_t orientation, std::int32_t parameter);
    // Null destroys all three reformatted series; else the one that is that pointer.
    void DeleteMPRSeries(const CDicomSeries* series);

    QString description;
    QString seriesTime;
    QString seriesDate;
    QString seriesInstanceUid;
    QString modality;
    std::int32_t seriesNumber = -1;
    // Series-wide display state shared by its images.
    std::int32_t windowMode = 3; // 0 file window, 1 full dynamic, 2 explicit, 3 none yet
    std::int32_t windowCenter = 0;
    std::int32_t windowWidth = 1;
    std::int32_t inversion = 2; // 0 normal, 1 inverted, 2 not set
    float calibrationX = 1.0f;
    float calibrationY = 1.0f;
    bool calibrated = false;
    CollectionChildren objects;

    std::unique_ptr<CDicomSeries> mprSagittal;
    std::unique_ptr<CDicomSeries> mprCoronal;
    std::unique_ptr<CDicomSeries> mprAxial;
    bool reconstructed = false;
    CDicomSeries* sourceSeries = nullptr;
    // Replacing either thread stops and joins the previous one.
    std::unique_ptr<std::jthread> reconstructionThread;
    std::unique_ptr<std::jthread> preloadThread;

protected:
    bool OwnFieldsContain(QStringView text) const override;
    // Keeps m_filedObjects, the slice map and the generation in step.
    void OnChildErased(const CollectionKey& key, const CCollectionObject& child) override;
    void OnChildrenCleared() override;

private:
    // What makes a filed object the same file as a new one: the Instance
    // Number its key was built from and its path, compared exactly.
    struct FiledIdentity {
        std::uint32_t number = 0;
        QString path;
        bool operator==(const FiledIdentity& other) const { return number == other.number && path == other.path; }
    };
    struct FiledIdentityHash {
        std::size_t operator()(const FiledIdentity& identity) const noexcept
        {
            return qHash(identity.path, identity.number);
        }
    };

    // Files the object under its key unless the same file is there already;
    // the caller holds the mutex.
    CDicomObject* InsertUnlocked(std::shared_ptr<CDicomObject> object, CollectionKey key);
    // Drops a leaving entry from m_filedObjects; the caller holds the mutex.
    void ForgetUnlocked(const CollectionKey& key, const CCollectionObject* node);

    // Every file object of `objects` by its identity, so that a file added
    // twice is found without walking the series. Kept in step with `objects`
    // on every insertion, removal and re-sort; guarded by mutex.
    std::unordered_map<FiledIdentity, CDicomObject*, FiledIdentityHash> m_filedObjects;
    SliceMap m_sliceMapCache;       // guarded by mutex
    std::uint64_t m_generation = 0; // changes of objects, guarded by mutex
};

// Starts a thread that loads every not yet loaded object of the series in key
// order, stopping before the next object once a stop is requested.
std::unique_ptr<std::jthread> StartSeriesPreload(CDicomSeries* series);
void SeriesPreloadThread(std::stop_token stop, CDicomSeries* series);

// Iterates the collected objects of a removal and tells the owner of the
// container above `node` about each (no lock may be held by the caller).
void AnnounceRemovedObjects(const CCollectionObject* node,
                            const std::vector<std::shared_ptr<CCollectionObject>>& removedObjects);
