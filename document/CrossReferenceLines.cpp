/*
 * Computes the lines that the planes of a reference series or multi-frame object cut into a target
 * image, and the place of a 3D point on an image. Every candidate plane passes through one helper
 * that adds a line only when the planes meet, so missing geometry just yields fewer lines. The
 * requested kinds decide which planes are tried and how each line is labelled.
 */
#include "document/CrossReferenceLines.h"

#include "model/CollectionObject.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"

#include <cmath>

namespace {

constexpr double kDefaultCursorTolerance = 5.0; // mm

bool IsDicomImage(const CCollectionObject* object)
{
    return object && object->GetType() == CollectionTypeDicomImage;
}

// Appends the line where `cutting` meets `target`; parallel planes and
// planes that miss the target's rectangle give none.
void AppendLine(ReferenceLineList& lines, const FrameGeometry* cutting, const FrameGeometry& target, int kind,
                int number)
{
    if (!cutting || !cutting->IsValid())
        return;
    ImagePoint first, second;
    if (!ComputeIntersectionLine(cutting, &target, first, second))
        return;
    ReferenceLine line;
    line.start = FloatPoint{first.x, first.y};
    line.end = FloatPoint{second.x, second.y};
    line.kind = kind;
    // Measured in pixels of the target, because that is the image the line is drawn on.
    line.thickness = SlabThicknessPixels(cutting->sliceThickness, target.rowSpacing);
    line.number = number;
    lines.push_back(line);
}

// A negative frame is read as frame 0; cast straight to unsigned it would become a huge index.
const FrameGeometry* PlaneOf(const CDicomObject* object, int frame)
{
    return object ? object->GetImagePlane(static_cast<std::uint32_t>(std::max(frame, 0))) : nullptr;
}

} // namespace

// Sharing the patient object is enough. Otherwise the study UIDs are compared, so two separate
// study objects still match when they carry the same UID.
bool AreCrossReferenced(const CCollectionObject* a, const CCollectionObject* b)
{
    const CDicomPatient* patientA = GetParentPatient(a);
    if (patientA && patientA == GetParentPatient(b))
        return true;
    const CDicomStudy* studyA = GetParentStudy(a);
    const CDicomStudy* studyB = GetParentStudy(b);
    return studyA && studyB && studyA->studyInstanceUid == studyB->studyInstanceUid;
}

double SlabThicknessPixels(double sliceThickness, double rowSpacing)
{
    // A zero, negative or non-finite spacing counts as 1, which leaves the thickness number as it
    // is. A 5 mm slice on 0.5 mm rows gives 10 pixels.
    const float spacing = std::isfinite(rowSpacing) && rowSpacing > 0.0 ? static_cast<float>(rowSpacing) : 1.0f;
    return static_cast<double>(static_cast<float>(sliceThickness) / spacing);
}

ReferenceLineList ComputeCrossReferenceLines(const CDicomObject& reference, int referenceFrame,
                                             const CDicomObject& target, int targetFrame, CrossReferenceKinds kinds)
{
    ReferenceLineList lines;
    const FrameGeometry* targetPlane = PlaneOf(&target, targetFrame);
    if (!targetPlane || !targetPlane->IsValid())
        return lines;
    const FrameGeometryList& frames = reference.GetFrameGeometries();
    const bool multiFrame = !frames.empty();
    CDicomSeries* series = GetParentSeries(&reference);
    const int lastFrame = static_cast<int>(frames.size()) - 1;

    // This branch tries every plane and returns, so the boundary and current blocks below run only
    // without the intermediate kind. A plane whose own kind is switched off is still drawn, as an
    // intermediate line.
    if (kinds.intermediate) {
        if (!multiFrame) {
            if (!series)
                return lines;
            const CDicomObject* first = series->GetFirstImage();
            const CDicomObject* last = series->GetLastObject();
            int number = 1;
            for (const auto& object : series->GetObjects()) {
                if (!IsDicomImage(object.get()))
                    continue;
                // Current wins over boundary: a reference that is also the first image gets the
                // current kind when that is requested.
                int kind = kReferenceIntermediate;
                if (object.get() == &reference && kinds.current)
                    kind = kReferenceCurrent;
                else if (kinds.boundary && (object.get() == first || object.get() == last))
                    kind = kReferenceBoundary;
                const std::size_t before = lines.size();
                AppendLine(lines, PlaneOf(object.get(), 0), *targetPlane, kind, number);
                // Numbers count the lines drawn, not the images: if the second of four images
                // misses the target, the others get 1, 2 and 3.
                if (lines.size() != before)
                    ++number;
            }
        } else {
            // Frames keep their own number, so a miss leaves a gap. With all kinds on, five frames
            // and reference frame 2, frames 0 and 4 are boundary, 2 is current, and 1 and 3 are
            // intermediate.
            for (int i = 0; i <= lastFrame; ++i) {
                int kind = kReferenceBoundary;
                if (i == referenceFrame && kinds.current)
                    kind = kReferenceCurrent;
                else if (!kinds.boundary || (i != 0 && i != lastFrame))
                    kind = kReferenceIntermediate;
                AppendLine(lines, frames[std::size_t(i)].get(), *targetPlane, kind, i + 1);
            }
        }
        return lines;
    }

    if (kinds.boundary) {
        if (!multiFrame) {
            if (series) {
                // The reference is skipped at both ends, since the current block below draws it
                // when that kind is requested.
                const CDicomObject* first = series->GetFirstImage();
                if (first && first != &reference)
                    AppendLine(lines, PlaneOf(first, 0), *targetPlane, kReferenceBoundary, 1);
                const CDicomObject* last = series->GetLastObject();
                // The last object of a series need not be an image, hence the type test.
                if (last && last != &reference && IsDicomImage(last))
                    AppendLine(lines, PlaneOf(last, 0), *targetPlane, kReferenceBoundary,
                               static_cast<int>(series->GetObjectNumber(last)));
            }
        } else {
            AppendLine(lines, frames.front().get(), *targetPlane, kReferenceBoundary, 1);
            AppendLine(lines, frames.back().get(), *targetPlane, kReferenceBoundary, lastFrame + 1);
        }
    }
    if (kinds.current) {
        const int number = series ? static_cast<int>(series->GetObjectNumber(&reference)) : 1;
        AppendLine(lines, PlaneOf(&reference, referenceFrame), *targetPlane, kReferenceCurrent, number);
    }
    return lines;
}

// The dot product with the plane's normal, comparable with the plane's stored distance; their
// difference is how far the point lies off the plane, given a unit normal.
double PositionAlongNormal(const FrameGeometry& plane, const Vector3& point)
{
    return plane.normal[0] * point[0] + plane.normal[1] * point[1] + plane.normal[2] * point[2];
}

// The image point is filled in even when the cursor is off the slice; the flag leaves it to the
// caller how to show that.
Cursor3DPlacement PlaceCursor3D(const FrameGeometry& plane, const Vector3& point)
{
    Cursor3DPlacement placement;
    const ImagePoint image = plane.PatientToImage(point);
    placement.point = FloatPoint{image.x, image.y};
    // Slice thickness comes first, then the spacing between slices, then the default. The
    // tolerance holds on each side of the plane: with 3 mm slices a point 3 mm away still counts
    // as on the slice, one 3.1 mm away does not.
    double tolerance = kDefaultCursorTolerance;
    if (plane.sliceThickness > 0.0)
        tolerance = plane.sliceThickness;
    else if (plane.spacingBetweenSlices && *plane.spacingBetweenSlices > 0.0)
        tolerance = *plane.spacingBetweenSlices;
    placement.offSlice = std::abs(PositionAlongNormal(plane, point) - plane.planeDistance) > tolerance;
    return placement;
}
