#pragma once
// Annotation objects by type id, and the flat record in which annotations
// leave the program and come back: annotation files and the database's rows
// store the same fields.
#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationsByFrame.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CQVFactory
{
public:
    // A default object of the type; empty for an unknown id. Ids 10 and 11
    // both give an open curve: the closed-curve tool closes it itself.
    static std::shared_ptr<CAnnotationObject> Create(std::int32_t typeId);
};

// The stored fields of one annotation, in their order.
struct AnnotationRecord {
    std::int32_t type = 0;
    FloatRect box;          // the rectangle in image coordinates, as stored
    COLORREF color = 0;     // effective colour
    float thickness = 1.0f; // effective thickness; text boxes: font size in points
    std::int32_t opacity = 255;
    QString name;
    QString comment;
    FloatRect infoBox;       // information box of the last draw
    FloatPoint infoBoxPoint; // image coordinates
    bool infoBoxPointSet = false;
    QString data; // SaveAnnotationRecordData
};

// Limits on what a record may carry (larger ones are refused as damaged).
inline constexpr std::size_t kMaxPointsPerAnnotation = 1000000;

// A configured object without owner or frame; the caller attaches it and
// recalculates it. Empty for an unknown type (error left empty) and for
// a record that cannot be used (error says why: an unreadable point list or
// font, a number that is not finite, an opacity outside 0–255).
std::shared_ptr<CAnnotationObject> CreateAnnotationFromRecord(const AnnotationRecord& record, QString* error = nullptr);

// The record of an annotation with its effective style.
AnnotationRecord MakeAnnotationRecord(const CAnnotationObject& annotation);

// The type-specific data text: the points of point-based types, the font of
// text boxes; empty otherwise (and for a null pointer or a class that does
// not match the type id).
QString SaveAnnotationRecordData(const CAnnotationObject* annotation);

// "x,y;x,y" with six decimals.
QString PointsToText(const std::vector<FloatPoint>& points);
// Pieces without exactly two parts are skipped; a part that is not a finite
// number fails the whole text.
bool TextToPoints(const QString& text, std::vector<FloatPoint>& points, QString* error = nullptr);
// "face|height|effects|colour|charset"; empty text gives the empty format.
bool TextToCharFormat(const QString& text, settings::CharFormat& format, QString* error = nullptr);
