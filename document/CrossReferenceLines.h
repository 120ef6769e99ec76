#pragma once
// Where the slices of one image cut the plane of another (cross-reference
// lines), and where a point in patient space lands on a view's slice (the
// 3D cursor). Pure geometry over the object tree; no view, no settings.
#include "graphics/ViewDecorations.h"
#include "model/FrameGeometry.h"

class CCollectionObject;
class CDicomObject;

struct CrossReferenceKinds {
    bool current = true;
    bool boundary = true;
    bool intermediate = false;
};

// Lines are drawn only between images of one patient node or, failing that,
// of studies with equal Study Instance UIDs (the same study opened twice).
bool AreCrossReferenced(const CCollectionObject* a, const CCollectionObject* b);

// The slab width in the target's image pixels: the cutting slice's thickness
// over the target's row spacing (mm per pixel). A row spacing that is not a
// finite positive number counts as 1 mm, so a damaged header never gives an
// infinite or negative slab.
double SlabThicknessPixels(double sliceThickness, double rowSpacing);

// The lines where the slices of `reference` (shown at `referenceFrame`) cut
// `target` at `targetFrame`, in the target's image pixels. A reference
// without per-frame geometries stands for its series of single-frame images;
// a multi-frame reference for its frames.
ReferenceLineList ComputeCrossReferenceLines(const CDicomObject& reference, int referenceFrame,
                                             const CDicomObject& target, int targetFrame, CrossReferenceKinds kinds);

// A patient-space point (mm) seen on a slice: its place in the slice's image
// pixels, and whether it lies farther from the plane than the slice's
// thickness (else the spacing between slices, else 5 mm).
struct Cursor3DPlacement {
    FloatPoint point;
    bool offSlice = false;
};
Cursor3DPlacement PlaceCursor3D(const FrameGeometry& plane, const Vector3& point);

// Millimetres of `point` along the plane's normal (the slice position the
// views step to).
double PositionAlongNormal(const FrameGeometry& plane, const Vector3& point);
