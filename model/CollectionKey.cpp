#include "model/CollectionKey.h"

#include "model/DicomObject.h"
#include "model/FrameGeometry.h"

#include <cmath>

namespace {

// -1, 0, 1 for a before, equal to, after b.
template <class T> int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Total order on doubles: every NaN is equal to every other NaN and after every
// number, so a NaN slice location can neither make unequal keys equivalent nor
// break transitivity.
int OrderDouble(double a, double b)
{
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA || nanB)
        return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return Order(a, b);
}

// Ordinal by UTF-16 code unit, a proper prefix before the longer text.
int OrderText(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareFields(const CollectionKey& a, const CollectionKey& b)
{
    int c = 0;
    switch (a.sortMode) {
    case SortByInstanceNumber:
        if ((c = Order(a.number, b.number)) != 0)
            return c;
        if ((c = OrderDouble(a.sliceLocation, b.sliceLocation)) != 0)
            return c;
        return OrderText(a.fileName, b.fileName);
    case SortBySliceLocation:
        if ((c = OrderDouble(a.sliceLocation, b.sliceLocation)) != 0)
            return c;
        if ((c = Order(a.number, b.number)) != 0)
            return c;
        return OrderText(a.fileName, b.fileName);
    case SortByFileName:
        if ((c = OrderText(a.fileName, b.fileName)) != 0)
            return c;
        if ((c = Order(a.number, b.number)) != 0)
            return c;
        return OrderDouble(a.sliceLocation, b.sliceLocation);
    case SortByAcquisitionTime:
        if ((c = OrderText(a.acquisitionTime, b.acquisitionTime)) != 0)
            return c;
        if ((c = Order(a.number, b.number)) != 0)
            return c;
        if ((c = OrderDouble(a.sliceLocation, b.sliceLocation)) != 0)
            return c;
        return OrderText(a.fileName, b.fileName);
    default:
        return 0; // an unknown mode orders nothing: all its keys are equivalent
    }
}

} // namespace

bool CollectionKey_compare::operator()(const CollectionKey& a, const CollectionKey& b) const noexcept
{
    if (a.sortMode != b.sortMode)
        return a.sortMode < b.sortMode;
    if (a.ascending != b.ascending)
        return a.ascending;
    const int c = CompareFields(a, b);
    return a.ascending ? c < 0 : c > 0;
}

void SortModeFromSetting(int sortSeriesBy, std::int32_t& sortMode, bool& ascending)
{
    // The setting lists acquisition time (4, 5) before file name (6, 7); the
    // mode numbers have them the other way round.
    static constexpr std::int32_t modes[8] = {SortByInstanceNumber, SortByInstanceNumber,  SortBySliceLocation,
                                              SortBySliceLocation,  SortByAcquisitionTime, SortByAcquisitionTime,
                                              SortByFileName,       SortByFileName};
    if (sortSeriesBy < 0 || sortSeriesBy > 7)
        sortSeriesBy = 0;
    sortMode = modes[sortSeriesBy];
    ascending = sortSeriesBy % 2 == 0;
}

CollectionKey MakeObjectKey(const CDicomObject& object, int sortSeriesBy)
{
    std::int32_t mode = SortByInstanceNumber;
    bool ascending = true;
    SortModeFromSetting(sortSeriesBy, mode, ascending);
    const FrameGeometry* geometry = object.GetImagePlane(0);
    return CollectionKey(object.GetInstanceNumber(), geometry ? geometry->planeDistance : 0.0, mode, ascending,
                         object.GetFileName(), object.GetAcquisitionTime());
}
