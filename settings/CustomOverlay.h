#pragma once
// The texts drawn in the four corners of an image view: a list of overlay
// items read from "overlay.xml" (never written), else a built-in list.

#include "settings/Base.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace settings {

enum OverlayCorner : std::int32_t {
    CornerTopLeft = 0,
    CornerTopRight = 1,
    CornerBottomLeft = 2,
    CornerBottomRight = 3
};

struct OverlayItem {
    std::int32_t group = -1; // low 16 bits form the tag; -1 when none
    std::int32_t element = -1;
    std::int32_t position = CornerTopLeft;
    QString text;        // label, followed by one space when shown
    QString viewElement; // name of a special value; when set the tag is not used
    std::int32_t groupIfMissing = -1;
    std::int32_t elementIfMissing = -1;
    bool hideWhenAnonymize = false;
    bool noNewLine = false; // continue the corner's previous text after a space

    bool operator==(const OverlayItem&) const = default;
};

class CustomOverlay : public Base
{
public:
    CustomOverlay();

    static std::vector<OverlayItem> BuildDefaultItems();
    // A copy of the item; past the end an empty item (tags -1, top left).
    OverlayItem GetItem(std::size_t index) const;

    std::vector<OverlayItem> items;
};

} // namespace settings
