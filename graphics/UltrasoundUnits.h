#pragma once
// Texts of the DICOM Physical Units X/Y Direction codes of ultrasound
// regions, for the distance measurement's text.
#include <QString>

// Unit name of a code: 1 "percent" ... 12 "degrees"; empty for other codes.
QString PhysicalUnitName(int code);

// Label of what a region measures along an axis: 3 "Distance:", 4
// "Duration:", 7 "Speed:" (from the string table); empty for other codes.
QString UltrasoundMeasureLabel(int code);
