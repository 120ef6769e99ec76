#pragma once
// Name of one vertebra ("L3") at a point of the image: a dot with the name
// (the comment) beside it. It has no handles; it moves as a whole.
#include "annotations/AnnotationObject.h"

#include <array>

class CSpineLabelObject : public CAnnotationObject
{
public:
    std::int32_t GetTypeId() const override { return kAnnotationSpineLabel; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    // Inside the drawn dot and name; a label never drawn yet (its rectangle
    // still a point) is hit within ten tolerances to the right and four below.
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    void GetHandlePoints(std::vector<FloatPoint>&) const override {}
};

// The vertebrae from the skull down: C1–C7, T1–T12, L1–L5, S1–S5.
inline constexpr std::size_t kSpineLabelCount = 29;
extern const std::array<const char16_t*, kSpineLabelCount> SpineLabelNames;

// The name at an index; "C1" outside 0–28.
QString SpineLabelName(std::int32_t index);
// The index after a label is placed: ascending walks toward C1, descending
// toward S5; at either end the index stays, so the name repeats.
std::int32_t NextSpineLabelIndex(std::int32_t index, bool ascending);
// Colour of new labels (yellow).
inline constexpr COLORREF kSpineLabelColor = 0x0000FFFF;
