#pragma once
// What measurements read of the annotation settings. Read afresh on every
// call on the UI thread (the user may change them at any time); work handed
// to another thread copies what it needs first.
#include "settings/Annotation.h"

#include <QString>

#include <cstdint>

// The annotation section of the settings, or the built-in values before the
// settings are loaded.
const settings::Annotation& AnnotationSettings();

// A length or an area in the given display unit with the precision setting's
// decimals and the unit's suffix (" mm", " cm", " in", " px"). Value in
// millimetres (square millimetres for exponent 2) or pixels.
QString FormatMeasure(double value, std::int32_t unit, std::uint16_t exponent);

// A plain number (angles, statistics) with the precision setting's decimals.
QString FormatPlainNumber(double value);
