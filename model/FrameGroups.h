#pragma once
// What the functional groups of an enhanced multi-frame object say of each
// frame's geometry and window, read straight from its Shared and Per-frame
// Functional Groups Sequences.
#include <array>
#include <vector>

class DcmItem;

// What a frame's functional groups say of its geometry and window; each
// value only when its group and attribute are there.
struct FrameGroupValues {
    bool hasOrientation = false;
    std::array<double, 6> orientation{}; // row then column direction
    bool hasPosition = false;
    std::array<double, 3> position{};
    bool hasPixelMeasures = false; // the group, whatever it holds
    bool hasRowSpacing = false, hasColumnSpacing = false;
    double rowSpacing = 0.0, columnSpacing = 0.0;
    bool hasSliceThickness = false, hasSpacingBetweenSlices = false;
    double sliceThickness = 0.0, spacingBetweenSlices = 0.0;
    bool hasVoiLut = false; // the frame VOI LUT group
    bool hasWindowCenter = false, hasWindowWidth = false;
    double windowCenter = 0.0, windowWidth = 0.0;
};

// One entry per item of the Per-frame Functional Groups Sequence of `item`
// (its top level), from four groups: Plane Orientation (Patient), Plane
// Position (Patient), Pixel Measures and Frame VOI LUT. A group is a sequence
// of its own tag in a frame's item or in the first item of the Shared
// Functional Groups Sequence, which stands for it in every frame. The values
// come from the group's first item, decimal strings only: an orientation
// takes all six values or none, a position all three or none; the two pixel
// spacings, the slice thickness, the spacing between slices and the window's
// center and width each count alone. Every other group and element of the
// frames, private ones included, is passed over without being read or
// copied, so the time grows with the frames' own elements.
//
// Without a Shared Functional Groups Sequence holding an item, or without
// a Per-frame Functional Groups Sequence holding one, there are no entries
// and the answer is false; otherwise it is true. The caller keeps other
// threads off the dataset meanwhile.
bool ReadFrameGroups(DcmItem& item, std::vector<FrameGroupValues>& frames);
