/*
 * Supplies the vertebra names, the walk along them, and the copying and hit testing of a label.
 * Callers turn an index into text with SpineLabelName and move it with NextSpineLabelIndex, which
 * keeps no state of its own.
 */
#include "annotations/SpineLabelObject.h"

#include <algorithm>

const std::array<const char16_t*, kSpineLabelCount> SpineLabelNames = {
    u"C1", u"C2",  u"C3",  u"C4",  u"C5", u"C6", u"C7", u"T1", u"T2", u"T3", u"T4", u"T5", u"T6", u"T7", u"T8",
    u"T9", u"T10", u"T11", u"T12", u"L1", u"L2", u"L3", u"L4", u"L5", u"S1", u"S2", u"S3", u"S4", u"S5"};

QString SpineLabelName(std::int32_t index)
{
    if (index < 0 || index >= static_cast<std::int32_t>(kSpineLabelCount))
        return QStringLiteral("C1");
    return QString::fromUtf16(SpineLabelNames[static_cast<std::size_t>(index)]);
}

std::int32_t NextSpineLabelIndex(std::int32_t index, bool ascending)
{
    // Index 0 is the top of the spine, so ascending subtracts: after T1 (7) comes C7 (6).
    if (ascending)
        return index > 0 ? index - 1 : index;
    return index < static_cast<std::int32_t>(kSpineLabelCount) - 1 ? index + 1 : index;
}

std::shared_ptr<CAnnotationObject> CSpineLabelObject::CloneAnnotation() const
{
    return std::make_shared<CSpineLabelObject>(*this);
}

std::int32_t CSpineLabelObject::HitTest(FloatPoint point, float tolerance)
{
    const FloatRect r = GetRect();
    const float left = std::min(r.left, r.right), right = std::max(r.left, r.right);
    const float top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
    const float t = tolerance;
    // With tolerance 3 and an empty rectangle at (100, 50), x between 97 and 133 and y between 47
    // and 65 hits, the bounds themselves excluded.
    if (left - t < point.x && point.x < left + std::max(10.0f * t, right - left) + t && top - t < point.y &&
        point.y < top + std::max(4.0f * t, bottom - top) + t)
        return kHitBody;
    return CAnnotationObject::HitTest(point, tolerance);
}
