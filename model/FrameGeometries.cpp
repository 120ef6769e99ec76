// Per-frame geometries of multi-frame images and cross-reference lines.
#include "model/FrameGeometry.h"

#include "model/FrameGroups.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// An absolute limit of about 2.2e-16, not scaled to the values compared.
constexpr double kEpsilon = DBL_EPSILON;

double Dot(const Vector3& a, const Vector3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool IsZero(const Vector3& v)
{
    return std::fabs(v[0]) <= kEpsilon && std::fabs(v[1]) <= kEpsilon && std::fabs(v[2]) <= kEpsilon;
}

// Lays one frame's own values over a copy of the shared geometry; whatever its groups lack keeps
// the shared value. Derived values are not refreshed here, so the caller must run Update
// afterwards.
void ApplyFunctionalGroups(const FrameGroupValues& values, FrameGeometry& geometry)
{
    if (values.hasOrientation) {
        const auto& v = values.orientation;
        geometry.rowDirection = {v[0], v[1], v[2]};
        geometry.columnDirection = {v[3], v[4], v[5]};
    }
    if (values.hasPosition)
        geometry.position = {values.position[0], values.position[1], values.position[2]};
    if (values.hasPixelMeasures) {
        // Taken as they are: a zero spacing leaves the frame without geometry.
        if (values.hasRowSpacing)
            geometry.rowSpacing = values.rowSpacing;
        if (values.hasColumnSpacing)
            geometry.columnSpacing = values.columnSpacing;
        if (values.hasSliceThickness)
            geometry.sliceThickness = values.sliceThickness;
        if (values.hasSpacingBetweenSlices)
            geometry.spacingBetweenSlices = values.spacingBetweenSlices;
        geometry.pixelSpacingSource = FrameGeometry::SpacingCalibrated;
    }
}

} // namespace

// Uses per-frame functional groups when there are any, else spreads a legacy volume along the
// normal. The list stays empty for a null item, or when there are no groups and either no slice
// spacing or fewer than two frames.
FrameGeometryList BuildFrameGeometries(DcmItem* item, const FrameGeometry& shared,
                                       std::optional<std::uint64_t> framesHeld)
{
    FrameGeometryList frames;
    if (!item)
        return frames;

    std::vector<FrameGroupValues> groups;
    ReadFrameGroups(*item, groups);
    frames.reserve(groups.size());
    for (const FrameGroupValues& values : groups) {
        auto geometry = std::make_unique<FrameGeometry>(shared);
        ApplyFunctionalGroups(values, *geometry);
        geometry->Update();
        frames.push_back(std::move(geometry));
    }

    if (frames.empty() && shared.spacingBetweenSlices) {
        Sint32 frameCount = 0;
        // The stated frame count is capped by the frames really held: 100 stated and 40 held gives
        // 40, and a negative count becomes 0. Without framesHeld the stated count is used as it
        // is.
        if (item->findAndGetSint32(DCM_NumberOfFrames, frameCount).good() && framesHeld)
            frameCount =
                static_cast<Sint32>(std::min<std::uint64_t>(std::uint64_t(std::max(frameCount, 0)), *framesHeld));
        if (frameCount >= 2) {
            // Legacy multi-frame volume: frame i lies i slice spacings along the
            // normal from the first frame, so every frame gets its own position,
            // corners and matrices, not only its own plane distance.
            const double step = *shared.spacingBetweenSlices;
            const Vector3& n = shared.normal;
            const double length = std::sqrt(Dot(n, n));
            frames.reserve(static_cast<size_t>(frameCount));
            for (Sint32 i = 0; i < frameCount; ++i) {
                auto geometry = std::make_unique<FrameGeometry>(shared);
                if (shared.IsValid() && !IsZero(n)) {
                    // Dividing by the normal's length makes the shift i * step for a normal of any
                    // length. With step 5, normal (0,0,2) and i = 3 the offset is 7.5, which moves
                    // z by 15.
                    const double offset = i * step / length;
                    for (int k = 0; k < 3; ++k)
                        geometry->position[k] += offset * n[k];
                    geometry->Update();
                } else {
                    // No usable normal to move along, so only the plane distance advances: from 10
                    // with step 2.5, frame 4 gets 20.
                    geometry->planeDistance = shared.planeDistance + i * step;
                }
                frames.push_back(std::move(geometry));
            }
        }
    }
    return frames;
}

// Cuts the outline of the other frame with the target's plane and gives the two crossing points in
// the target's image coordinates. The line is bounded by the other frame's edges, not by the
// target's. On false, first and second are left untouched.
bool ComputeIntersectionLine(const FrameGeometry* other, const FrameGeometry* target, ImagePoint& first,
                             ImagePoint& second)
{
    if (!other || !target || !other->IsValid() || !target->IsValid() || IsZero(target->normal))
        return false;

    const Vector3& a = other->normal;
    const Vector3& b = target->normal;
    const Vector3 cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The sum grows with the angle between the planes. For unit normals tilted about the x axis,
    // 10 degrees gives 0.17 and is refused, 20 degrees gives 0.34 and passes. A zero normal of the
    // other frame also ends here.
    if (std::fabs(cross[0]) + std::fabs(cross[1]) + std::fabs(cross[2]) < 0.3)
        return false; // close to parallel

    // Points p of the target plane satisfy Dot(p, b) = d.
    const double d = Dot(target->position, b);
    // The first corner is repeated at the end so that four consecutive pairs close the outline.
    const Vector3* corners[5] = {&other->position, &other->topRight, &other->bottomRight, &other->bottomLeft,
                                 &other->position};
    Vector3 points[4];
    int found = 0;
    for (int edge = 0; edge < 4; ++edge) {
        const Vector3& from = *corners[edge];
        const Vector3& to = *corners[edge + 1];
        const double da = Dot(from, b);
        const double db = Dot(to, b);
        // An edge parallel to the plane has no single crossing, and dividing by the difference
        // would fail. If the edge lies in the plane, its two neighbours supply its corners.
        if (std::fabs(db - da) <= kEpsilon)
            continue;
        const double t = (d - da) / (db - da);
        // Keeps crossings on the edge itself, ends included. With da = -10, db = 30 and d = 0, t
        // is 0.25, a quarter of the way along; with d = 50, t is 1.5 and the edge is missed.
        if (!((t > 0.0 && t < 1.0) || std::fabs(t) <= kEpsilon || std::fabs(t - 1.0) <= kEpsilon))
            continue;
        const Vector3 point{from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]),
                            from[2] + t * (to[2] - from[2])};
        // A plane through a corner meets both edges there: count that corner once.
        bool duplicate = false;
        for (int k = 0; k < found; ++k) {
            const double gap = std::fabs(points[k][0] - point[0]) + std::fabs(points[k][1] - point[1]) +
                               std::fabs(points[k][2] - point[2]);
            duplicate = duplicate || gap <= 1e-9;
        }
        // Each edge adds at most one point, so four slots are enough.
        if (!duplicate)
            points[found++] = point;
    }
    if (found == 1) {
        // The plane only touches one corner: a line of zero length.
        first = second = target->PatientToImage(points[0]);
        return true;
    }
    // No points means the plane passes beside the other frame.
    if (found != 2)
        return false;
    first = target->PatientToImage(points[0]);
    second = target->PatientToImage(points[1]);
    return true;
}
