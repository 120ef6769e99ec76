#pragma once
// Ordering key of every child collection of the object tree. The key carries its
// own sort mode and direction, so the collection needs no comparator state.
#include <QString>

#include <cstdint>

class CDicomObject;

// Sort modes of a key (the order of the object keys of a series).
enum CollectionSortMode : std::int32_t {
    SortByInstanceNumber = 0,
    SortBySliceLocation = 1,
    SortByFileName = 2,
    SortByAcquisitionTime = 3,
};

struct CollectionKey {
    CollectionKey() = default;
    // A key from a number alone: patients, studies and series. A signed -1 is
    // kept by its bit pattern (4294967295) and so sorts after every other number.
    CollectionKey(std::int32_t number) : number(static_cast<std::uint32_t>(number)) {}
    CollectionKey(std::int32_t number, double sliceLocation, std::int32_t sortMode, bool ascending, QString fileName,
                  QString acquisitionTime)
        : number(static_cast<std::uint32_t>(number)), sliceLocation(sliceLocation), sortMode(sortMode),
          ascending(ascending), fileName(std::move(fileName)), acquisitionTime(std::move(acquisitionTime))
    {
    }

    std::uint32_t number = 0;
    double sliceLocation = 0.0; // plane distance of the first frame, millimetres
    std::int32_t sortMode = SortByInstanceNumber;
    bool ascending = true;
    QString fileName;
    QString acquisitionTime;
};

// Strict weak order over all keys. Keys of one sort mode and direction are
// ordered by that mode's fields; keys of different modes or directions (a series
// filed under an older setting) are grouped by mode, ascending before descending,
// so a mixed collection still has a defined order until it is re-sorted.
struct CollectionKey_compare {
    bool operator()(const CollectionKey& a, const CollectionKey& b) const noexcept;
};

// Sort mode and direction of a value of the browser's series sort setting
// (0 instance ascending … 7 file name descending). Values outside 0..7 give
// instance number ascending.
void SortModeFromSetting(int sortSeriesBy, std::int32_t& sortMode, bool& ascending);

// The key of a DICOM object within its series under the given series sort setting:
// its Instance Number, the plane distance of its first frame (0.0 without
// geometry), its file name and its Acquisition Time text.
CollectionKey MakeObjectKey(const CDicomObject& object, int sortSeriesBy);
