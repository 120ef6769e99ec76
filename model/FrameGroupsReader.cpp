// The module "quorvantis-frames.so": every call into DCMTK's functional-group
// library, behind the table of model/FrameGroupsModule.h.
#include "model/FrameGroupsModule.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmfg/fgframevoilut.h>
#include <dcmtk/dcmfg/fginterface.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>

namespace {

// Gathers one frame's values from the four groups. A dynamic_cast of null is null, so an absent
// group leaves its flags false and its values at 0.
FrameGroupValues ValuesOf(FGInterface& groups, Uint32 frame)
{
    FrameGroupValues values;
    if (auto* orientation =
            dynamic_cast<FGPlaneOrientationPatient*>(groups.get(frame, DcmFGTypes::EFG_PLANEORIENTPATIENT))) {
        // Read into locals first, so the six values are taken together or not at all.
        Float64 v[6];
        if (orientation->getImageOrientationPatient(v[0], v[1], v[2], v[3], v[4], v[5]).good()) {
            values.hasOrientation = true;
            values.orientation = {v[0], v[1], v[2], v[3], v[4], v[5]};
        }
    }
    if (auto* position = dynamic_cast<FGPlanePosPatient*>(groups.get(frame, DcmFGTypes::EFG_PLANEPOSPATIENT))) {
        Float64 x, y, z;
        if (position->getImagePositionPatient(x, y, z).good()) {
            values.hasPosition = true;
            values.position = {x, y, z};
        }
    }
    if (auto* measures = dynamic_cast<FGPixelMeasures*>(groups.get(frame, DcmFGTypes::EFG_PIXELMEASURES))) {
        // Set before any value is read: the group counts even if it holds none.
        values.hasPixelMeasures = true;
        Float64 value = 0.0;
        // The assignment inside the condition is intended: it records the flag and guards the
        // copy, so a failed read cannot pass on what `value` held before. Index 0 is the row
        // spacing, index 1 the column spacing.
        if ((values.hasRowSpacing = measures->getPixelSpacing(value, 0).good()))
            values.rowSpacing = value;
        if ((values.hasColumnSpacing = measures->getPixelSpacing(value, 1).good()))
            values.columnSpacing = value;
        if ((values.hasSliceThickness = measures->getSliceThickness(value).good()))
            values.sliceThickness = value;
        if ((values.hasSpacingBetweenSlices = measures->getSpacingBetweenSlices(value).good()))
            values.spacingBetweenSlices = value;
    }
    if (auto* voi = dynamic_cast<FGFrameVOILUT*>(groups.get(frame, DcmFGTypes::EFG_FRAMEVOILUTMETA))) {
        values.hasVoiLut = true;
        Float64 value = 0.0;
        // Index 0 takes the first window where a frame lists several.
        if ((values.hasWindowCenter = voi->getWindowCenter(value, 0).good()))
            values.windowCenter = value;
        if ((values.hasWindowWidth = voi->getWindowWidth(value, 0).good()))
            values.windowWidth = value;
    }
    return values;
}

// Collects the frames even when the read reports a fault, and returns that verdict separately.
// Earlier contents of `frames` are dropped.
bool Read(DcmItem& item, std::vector<FrameGroupValues>& frames)
{
    FGInterface groups;
    const bool good = groups.read(item).good();
    const size_t count = groups.getNumberOfFrames();
    frames.clear();
    frames.reserve(count);
    for (size_t i = 0; i < count; ++i)
        frames.push_back(ValuesOf(groups, static_cast<Uint32>(i)));
    return good;
}

} // namespace

// C linkage keeps the name unmangled, so the loader can find it by its string; the attribute
// exports it even from a build with hidden symbols.
extern "C" __attribute__((visibility("default"))) const FrameGroupsModuleApi* QvFrameGroupsModuleApi()
{
    // Static, so the returned pointer stays valid while the module is loaded.
    static const FrameGroupsModuleApi api{kFrameGroupsModuleVersion, &Read};
    return &api;
}
