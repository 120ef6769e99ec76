/*
 * Builds the built-in list of corner texts and hands out single items by value. Two helpers each
 * fill an OverlayItem, one for a DICOM tag and one for a named special value, and the constructor
 * stores the list made from them. List order matters: JoinOverlayTexts appends the items of a
 * corner in this order, on a new line unless noNewLine is set.
 */
#include "settings/CustomOverlay.h"

namespace settings {

namespace {

// Leaves viewElement empty, which is what makes FormatOverlayItem read the tag.
OverlayItem Tag(std::int32_t corner, std::int32_t group, std::int32_t element, const char* label = "",
                bool hide = false, bool sameLine = false)
{
    OverlayItem item;
    item.position = corner;
    item.group = group;
    item.element = element;
    item.text = QString::fromLatin1(label);
    item.hideWhenAnonymize = hide;
    item.noNewLine = sameLine;
    return item;
}

// The name must equal one that SpecialValue compares with, case included, or the item shows
// nothing. Group and element stay -1.
OverlayItem Special(std::int32_t corner, const char* name, const char* label = "", bool sameLine = false)
{
    OverlayItem item;
    item.position = corner;
    item.viewElement = QString::fromLatin1(name);
    item.text = QString::fromLatin1(label);
    item.noNewLine = sameLine;
    return item;
}

} // namespace

CustomOverlay::CustomOverlay() : items(BuildDefaultItems()) {}

std::vector<OverlayItem> CustomOverlay::BuildDefaultItems()
{
    constexpr auto TL = CornerTopLeft, TR = CornerTopRight, BL = CornerBottomLeft, BR = CornerBottomRight;
    std::vector<OverlayItem> v;
    // Equals the number of items pushed below, so the vector does not reallocate while it is
    // filled.
    v.reserve(28);
    v.push_back(Tag(TL, 0x0010, 0x0010, "", true));
    v.push_back(Tag(TL, 0x0010, 0x0020, "", true));
    v.push_back(Tag(TL, 0x0010, 0x0030, "", true));
    // Sex continues the line of the birth date above it, so these two must stay neighbours.
    v.push_back(Tag(TL, 0x0010, 0x0040, "", true, true));
    v.push_back(Tag(TL, 0x0008, 0x1030));
    v.push_back(Tag(TL, 0x0008, 0x103E));
    v.push_back(Tag(TL, 0x0020, 0x4000));
    v.push_back(Tag(TL, 0x0032, 0x4000));
    v.push_back(Tag(TR, 0x0008, 0x0080, "", true));
    v.push_back(Tag(TR, 0x0008, 0x1090));
    v.push_back(Tag(TR, 0x0008, 0x0090, "", true));
    // Falls back to the study date (0008,0020) when the image has no acquisition date; the time
    // below falls back to the study time in the same way.
    OverlayItem acquisitionDate = Tag(TR, 0x0008, 0x0022);
    acquisitionDate.groupIfMissing = 0x0008;
    acquisitionDate.elementIfMissing = 0x0020;
    v.push_back(acquisitionDate);
    OverlayItem acquisitionTime = Tag(TR, 0x0008, 0x0032);
    acquisitionTime.groupIfMissing = 0x0008;
    acquisitionTime.elementIfMissing = 0x0030;
    v.push_back(acquisitionTime);
    v.push_back(Tag(BL, 0x0018, 0x0050, "ST:"));
    // Shares a line with the slice thickness pushed just before it.
    v.push_back(Special(BL, "sliceLocation", "SL:", true));
    v.push_back(Tag(BL, 0x0018, 0x0080, "RT:"));
    v.push_back(Tag(BL, 0x0018, 0x0081, "ET:", false, true));
    v.push_back(Tag(BL, 0x0018, 0x0087, "FS:"));
    v.push_back(Special(BL, "PositionerPrimaryAngle"));
    v.push_back(Special(BL, "PositionerSecondaryAngle", "", true));
    v.push_back(Special(BL, "xrayCurrentAndKVP"));
    v.push_back(Tag(BL, 0x0008, 0x0060));
    v.push_back(Special(BL, "compression"));
    v.push_back(Special(BL, "imageNumber", "Images:"));
    v.push_back(Tag(BL, 0x0020, 0x0011, "Series:"));
    v.push_back(Special(BR, "mouseCursorPosition"));
    v.push_back(Special(BR, "zoom", "Zoom:"));
    v.push_back(Special(BR, "windowLengthWidth"));
    return v;
}

OverlayItem CustomOverlay::GetItem(std::size_t index) const
{
    return index < items.size() ? items[index] : OverlayItem{};
}

} // namespace settings
