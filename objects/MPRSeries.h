#pragma once
// Multiplanar reformatting: a series of parallel slices (a volume) cut again
// in one of the two other principal orientations. The new series holds one
// slice when CreateMPRSeries returns; a thread it owns builds the others on a
// pool of about half the hardware threads and tells the document's window
// after every hundredth slice and after the last. Every new slice is an image
// object of signed 32-bit values in the source's modality units, with no file
// behind it.
#include "model/FrameGeometry.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CDicomSeries;
class CDCMImageObject;

// (value text, (group, element)) handed to every new slice.
using MPRAttributeList = std::vector<std::pair<QString, std::pair<std::uint16_t, std::uint16_t>>>;

// Sizes of one reformatting: S source slices, new frames of Rn rows and Cn
// columns, E new slices.
struct MPRSlicePlan {
    std::int32_t sourceClass = FrameGeometry::Undetermined;
    std::int32_t targetClass = FrameGeometry::Undetermined;
    std::uint32_t S = 0, Rn = 0, Cn = 0, E = 0;
};

// The reformatted series of `source` in `target`, or null when the volume
// cannot be reconstructed (no slices, no geometry, the same orientation, or
// a plan that would ask for no rows or more than a frame may hold).
// sliceIndex: the slice built before the return, -1 for E / 2. UI thread.
std::unique_ptr<CDicomSeries> CreateMPRSeries(CDicomSeries* source, FrameGeometry::FrameOrientation target,
                                              std::int32_t sliceIndex);

// Builds new slice `index` of `series` from its source's volume and adds it;
// false (nothing added) when the volume no longer fits the plan or a line
// cannot be read. Runs on several threads at once for different indexes.
bool BuildMPRSlice(std::int32_t index, CDicomSeries* series, const MPRSlicePlan& plan,
                   const MPRAttributeList& attributes);

// Bilinear resampling of a row-major image of signed 32-bit values; the first
// and last source rows and columns land exactly on the first and last ones
// of the destination.
void ResampleBilinear(const std::int32_t* src, std::uint32_t srcWidth, std::uint32_t srcHeight, std::int32_t* dst,
                      std::uint32_t dstWidth, std::uint32_t dstHeight);

// a·b / sqrt(|a|² |b|²); 0 when either vector is zero.
double VectorCosine(const double a[3], const double b[3]);

// A new empty image object without a file.
std::shared_ptr<CDCMImageObject> MakeDCMImageObject();

// Whether slice `index` of E is one after which the window is told.
bool IsMPRNoticeSlice(std::uint32_t index, std::uint32_t E);

// Makes CreateMPRSeries the series' reformatting (CDicomSeries::GetMPRSeries).
void InstallMPRSeriesFactory();
