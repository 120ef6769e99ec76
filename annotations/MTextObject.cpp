/*
 * Keeps a text box's font and placeholder comment, and maps the generic thickness property onto
 * the font size, so setting a thickness resizes the text. New boxes start with the font from the
 * settings.
 */
#include "annotations/MTextObject.h"

#include "annotations/AnnotationSettings.h"

#include <algorithm>

QString DefaultTextBoxText()
{
    return QStringLiteral("Click to edit text");
}

CMTextObject::CMTextObject() : charFormat(AnnotationSettings().textFormat)
{
    comment = DefaultTextBoxText();
}

std::shared_ptr<CAnnotationObject> CMTextObject::CloneAnnotation() const
{
    return std::make_shared<CMTextObject>(*this);
}

std::int32_t CMTextObject::HitTest(FloatPoint point, float tolerance)
{
    return HitTestBox(point, tolerance);
}

float CMTextObject::GetThickness() const
{
    return static_cast<float>(charFormat.yHeight) * 0.05f;
}

void CMTextObject::SetThickness(float value)
{
    // Points to twips (1/20 point); NaN becomes the smallest size too.
    const float points = value >= 5.0f ? std::min(value, 1.0e6f) : 5.0f;
    // The cap above keeps the result near 20 million, inside the 32-bit range. A size of 12 points
    // is stored as 240.
    charFormat.yHeight = static_cast<std::int32_t>(points / 0.05f);
}

void CMTextObject::CopyStyle(const CAnnotationObject& from)
{
    CAnnotationObject::CopyStyle(from);
    // A source that is not a text box has no charFormat to give, so the current font stays.
    if (const auto* text = dynamic_cast<const CMTextObject*>(&from))
        charFormat = text->charFormat;
}
