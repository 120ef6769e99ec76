/*
 * Turns measured numbers into display text, reading the decimals from the current settings on each
 * call, so a changed precision shows the next time a value is formatted.
 */
#include "annotations/AnnotationSettings.h"

#include "foundation/Units.h"
#include "settings/SettingsManager.h"

const settings::Annotation& AnnotationSettings()
{
    // Static, so the returned reference stays valid after the call when there is no section.
    static const settings::Annotation defaults;
    const settings::Annotation* section = settings::GetSettingsManager().GetAnnotation();
    return section ? *section : defaults;
}

QString FormatMeasure(double value, std::int32_t unit, std::uint16_t exponent)
{
    LengthValue length;
    length.value = value;
    length.unit = unit;
    length.exponent = exponent;
    length.decimals = AnnotationSettings().precision;
    return length.Format();
}

QString FormatPlainNumber(double value)
{
    LengthValue number;
    number.value = value;
    number.unit = LengthValue::Plain;
    number.decimals = AnnotationSettings().precision;
    return number.FormatNumber();
}
