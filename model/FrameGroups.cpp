#include "model/FrameGroups.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <array>
#include <cstddef>

namespace {

// The sequences of the four groups among the elements of one functional
// groups item; null for a group the item does not hold.
struct Groups {
    DcmSequenceOfItems* orientation = nullptr;
    DcmSequenceOfItems* position = nullptr;
    DcmSequenceOfItems* measures = nullptr;
    DcmSequenceOfItems* voi = nullptr;
};

// One pass over the item's own elements: a search for each group would walk
// them four times, and nothing inside the other groups is looked at.
Groups GroupsOf(DcmItem& item)
{
    Groups groups;
    for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object)) {
        // A group is a sequence by its tag's representation and by what was read.
        if (object->getVR() != EVR_SQ || object->ident() != EVR_SQ)
            continue;
        auto* sequence = static_cast<DcmSequenceOfItems*>(object);
        const DcmTagKey& tag = object->getTag();
        if (tag == DCM_PlaneOrientationSequence)
            groups.orientation = sequence;
        else if (tag == DCM_PlanePositionSequence)
            groups.position = sequence;
        else if (tag == DCM_PixelMeasuresSequence)
            groups.measures = sequence;
        else if (tag == DCM_FrameVOILUTSequence)
            groups.voi = sequence;
    }
    return groups;
}

// The first item of a group's sequence; null when it has none (the group is
// there, its values are not).
DcmItem* FirstItem(DcmSequenceOfItems& sequence)
{
    return sequence.card() > 0 ? sequence.getItem(0) : nullptr;
}

// A decimal string at the item's top level; null when the item, or the
// element as a decimal string, is not there.
DcmElement* DecimalString(DcmItem* item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    if (!item || item->findAndGetElement(tag, element, OFFalse).bad() || !element || element->ident() != EVR_DS)
        return nullptr;
    return element;
}

// The value at `position`; false (`value` untouched) when it is not there or
// is no number.
bool ReadValue(DcmElement* element, unsigned long position, double& value)
{
    Float64 read = 0.0;
    if (!element || element->getFloat64(read, position).bad())
        return false;
    value = read;
    return true;
}

// The first values of a decimal string, all of them or none.
template <std::size_t N> bool ReadAll(DcmItem* item, const DcmTagKey& tag, std::array<double, N>& values)
{
    DcmElement* element = DecimalString(item, tag);
    std::array<double, N> read{};
    for (std::size_t i = 0; i < N; ++i)
        if (!ReadValue(element, i, read[i]))
            return false;
    values = read;
    return true;
}

void ReadOrientation(DcmSequenceOfItems& group, FrameGroupValues& values)
{
    values.hasOrientation = ReadAll(FirstItem(group), DCM_ImageOrientationPatient, values.orientation);
}

void ReadPosition(DcmSequenceOfItems& group, FrameGroupValues& values)
{
    values.hasPosition = ReadAll(FirstItem(group), DCM_ImagePositionPatient, values.position);
}

// Pixel Spacing holds the row spacing, then the column spacing; each is
// taken when it reads, whatever the other does.
void ReadMeasures(DcmSequenceOfItems& group, FrameGroupValues& values)
{
    DcmItem* item = FirstItem(group);
    values.hasPixelMeasures = true;
    DcmElement* spacing = DecimalString(item, DCM_PixelSpacing);
    values.hasRowSpacing = ReadValue(spacing, 0, values.rowSpacing);
    values.hasColumnSpacing = ReadValue(spacing, 1, values.columnSpacing);
    values.hasSliceThickness = ReadValue(DecimalString(item, DCM_SliceThickness), 0, values.sliceThickness);
    values.hasSpacingBetweenSlices =
        ReadValue(DecimalString(item, DCM_SpacingBetweenSlices), 0, values.spacingBetweenSlices);
}

void ReadVoiLut(DcmSequenceOfItems& group, FrameGroupValues& values)
{
    DcmItem* item = FirstItem(group);
    values.hasVoiLut = true;
    values.hasWindowCenter = ReadValue(DecimalString(item, DCM_WindowCenter), 0, values.windowCenter);
    values.hasWindowWidth = ReadValue(DecimalString(item, DCM_WindowWidth), 0, values.windowWidth);
}

void ReadGroups(const Groups& groups, FrameGroupValues& values)
{
    if (groups.orientation)
        ReadOrientation(*groups.orientation, values);
    if (groups.position)
        ReadPosition(*groups.position, values);
    if (groups.measures)
        ReadMeasures(*groups.measures, values);
    if (groups.voi)
        ReadVoiLut(*groups.voi, values);
}

// A functional groups sequence at the item's top level that holds an item;
// null otherwise.
DcmSequenceOfItems* SequenceWithItems(DcmItem& item, const DcmTagKey& tag)
{
    DcmSequenceOfItems* sequence = nullptr;
    if (item.findAndGetSequence(tag, sequence).bad() || !sequence || sequence->card() == 0)
        return nullptr;
    return sequence;
}

} // namespace

bool ReadFrameGroups(DcmItem& item, std::vector<FrameGroupValues>& frames)
{
    frames.clear();
    DcmSequenceOfItems* sharedSequence = SequenceWithItems(item, DCM_SharedFunctionalGroupsSequence);
    DcmSequenceOfItems* perFrameSequence =
        sharedSequence ? SequenceWithItems(item, DCM_PerFrameFunctionalGroupsSequence) : nullptr;
    if (!perFrameSequence)
        return false;
    // A shared group stands for that group in every frame, whatever a frame's
    // own item holds: read once, copied into each frame.
    const Groups shared = GroupsOf(*sharedSequence->getItem(0));
    FrameGroupValues common;
    ReadGroups(shared, common);
    frames.reserve(perFrameSequence->card());
    for (DcmObject* frame = perFrameSequence->nextInContainer(nullptr); frame;
         frame = perFrameSequence->nextInContainer(frame)) {
        Groups own = GroupsOf(*static_cast<DcmItem*>(frame));
        if (shared.orientation)
            own.orientation = nullptr;
        if (shared.position)
            own.position = nullptr;
        if (shared.measures)
            own.measures = nullptr;
        if (shared.voi)
            own.voi = nullptr;
        FrameGroupValues values = common;
        ReadGroups(own, values);
        frames.push_back(values);
    }
    return true;
}
