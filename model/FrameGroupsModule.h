#pragma once
// The seam between the per-frame functional groups of enhanced objects and
// DCMTK's functional-group library (dcmfg with dcmiod: about 2.5 ms of every
// process start, the unattended runs' included, when linked). The code that
// calls it is the module "quorvantis-frames.so", opened by the first enhanced
// object read.
#include <array>
#include <cstddef>
#include <vector>

class DcmItem;
class QString;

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

// Bumped whenever this table or FrameGroupValues changes shape.
inline constexpr int kFrameGroupsModuleVersion = 1;

struct FrameGroupsModuleApi {
    int version;
    // Reads the shared and per-frame functional groups of `item` into one
    // entry per frame; the answer says whether the groups read cleanly
    // (frames read before a fault are kept either way).
    bool (*read)(DcmItem& item, std::vector<FrameGroupValues>& frames);
};

// The module's table; null, with `error` saying why, when it cannot be
// loaded (said once on standard error as well). Safe from any thread.
const FrameGroupsModuleApi* LoadFrameGroupsModule(QString* error = nullptr);
