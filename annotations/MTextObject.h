#pragma once
// Text box: the comment shown in its own font. Its rectangle follows the
// measured text at every draw; it is moved but never resized by handles.
#include "annotations/AnnotationObject.h"
#include "settings/SettingsValues.h"

class CMTextObject : public CAnnotationObject
{
public:
    // The settings' text font and the placeholder text.
    CMTextObject();

    std::int32_t GetTypeId() const override { return kAnnotationText; }
    std::shared_ptr<CAnnotationObject> CloneAnnotation() const override;
    std::int32_t HitTest(FloatPoint point, float tolerance) override;
    void GetHandlePoints(std::vector<FloatPoint>&) const override {}
    bool IsTextBox() const override { return true; }
    // The font size in points.
    float GetThickness() const override;
    // Font size, at least 5 points; the line thickness is not touched.
    void SetThickness(float value) override;
    void CopyStyle(const CAnnotationObject& from) override;

    settings::CharFormat charFormat;
};

// Text of a new text box.
QString DefaultTextBoxText();
