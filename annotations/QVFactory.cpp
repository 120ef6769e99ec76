/*
 * Turns annotations into flat records and back; the type id chooses the class to build and the
 * layout of the data text. Saving copies the common fields and writes points or a font as text.
 * Loading runs the general checks first, then builds the object and parses its data text, and sets
 * the common fields last, so a refused record yields no half-configured object. The creator table
 * and IsPointType work on the same type ids and have to agree, because loading casts on the
 * strength of IsPointType.
 */
#include "annotations/QVFactory.h"

#include "annotations/MBasePointObject.h"
#include "annotations/MCalibrateObject.h"
#include "annotations/MCobbAngleObject.h"
#include "annotations/MCurveObject.h"
#include "annotations/MDistanceObject.h"
#include "annotations/MEllipseObject.h"
#include "annotations/MHideRectObject.h"
#include "annotations/MRectObject.h"
#include "annotations/MTextObject.h"
#include "annotations/SpineLabelObject.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Creator = std::function<std::shared_ptr<CAnnotationObject>()>;

template <class T> Creator Make()
{
    return [] { return std::make_shared<T>(); };
}

const std::map<std::int32_t, Creator>& AnnotationCreators()
{
    // Built on the first call and shared afterwards; the language makes that first initialisation
    // thread-safe. CreateAnnotationFromRecord also uses the keys as its list of known types, so a
    // type without an entry here cannot be loaded.
    static const std::map<std::int32_t, Creator> creators = {
        {kAnnotationRectangle, Make<CMRectObject>()},
        {kAnnotationEllipse, Make<CMEllipseObject>()},
        {kAnnotationDistance, Make<CMDistanceObject>()},
        {kAnnotationCalibration, Make<CMCalibrateObject>()},
        {kAnnotationAngle, Make<CMAngleObject>()},
        {kAnnotationFreeHand, Make<CMFreeHandObject>()},
        {kAnnotationText, Make<CMTextObject>()},
        {kAnnotationArrow, Make<CMArrowObject>()},
        {kAnnotationHideArea, Make<CMHideRectObject>()},
        {kAnnotationCobbAngle, Make<CMCobbAngleObject>()},
        {kAnnotationOpenCurve, Make<CMCurveObject>()},
        {kAnnotationClosedCurve, Make<CMCurveObject>()},
        {kAnnotationSpineLabel, Make<CSpineLabelObject>()},
    };
    return creators;
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Leaves out untouched on failure. Reading goes through double, so "1e39" parses but is then
// refused: it exceeds the float range, and the cast below would be undefined for it.
bool ParseFloat(QStringView text, float& out)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return false;
    out = static_cast<float>(value);
    return true;
}

bool ParseInteger(QStringView text, std::int64_t minimum, std::int64_t maximum, std::int64_t& out)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < minimum || value > maximum)
        return false;
    out = value;
    return true;
}

bool IsFinite(const FloatRect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Types whose data text is a point list. Each one listed must be created as a class derived from
// CMBasePointObject, since loading relies on this answer for an unchecked static_cast.
bool IsPointType(std::int32_t type)
{
    switch (type) {
    case kAnnotationAngle:
    case kAnnotationFreeHand:
    case kAnnotationCobbAngle:
    case kAnnotationOpenCurve:
    case kAnnotationClosedCurve:
        return true;
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<CAnnotationObject> CQVFactory::Create(std::int32_t typeId)
{
    const auto& creators = AnnotationCreators();
    const auto found = creators.find(typeId);
    return found == creators.end() ? nullptr : found->second();
}

// QString::number writes a dot as decimal separator whatever the locale, so the comma is free to
// part x from y: (1.5, 2) becomes "1.500000,2.000000". An empty list gives empty text, which
// TextToPoints reads back as no points.
QString PointsToText(const std::vector<FloatPoint>& points)
{
    QString text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(';');
        text += QString::number(points[i].x, 'f', 6) + QLatin1Char(',') + QString::number(points[i].y, 'f', 6);
    }
    return text;
}

// points ends up with the whole result or nothing: it is emptied first and again on failure, so a
// caller does not see the pieces read before a bad one.
bool TextToPoints(const QString& text, std::vector<FloatPoint>& points, QString* error)
{
    points.clear();
    if (text.isEmpty())
        return true;
    for (const QStringView piece : QStringView(text).split(QLatin1Char(';'))) {
        // An empty piece splits into one part, so "1,2;;3,4" or a trailing semicolon still gives
        // its points without an error.
        const auto parts = piece.split(QLatin1Char(','));
        if (parts.size() != 2)
            continue;
        FloatPoint p;
        if (!ParseFloat(parts[0], p.x) || !ParseFloat(parts[1], p.y)) {
            SetError(error, QStringLiteral("\"%1\" is not a point of finite numbers").arg(piece.left(40)));
            points.clear();
            return false;
        }
        // Counts accepted points and is tested before push_back, so exactly
        // kMaxPointsPerAnnotation points still pass and the next one fails the text.
        if (points.size() == kMaxPointsPerAnnotation) {
            SetError(error, QStringLiteral("more than %1 points").arg(kMaxPointsPerAnnotation));
            points.clear();
            return false;
        }
        points.push_back(p);
    }
    return true;
}

bool TextToCharFormat(const QString& text, settings::CharFormat& format, QString* error)
{
    // The caller's format is reset first and parsing fills the copy named read, so a bad field
    // leaves the default format and not a half-filled one.
    format = settings::CharFormat{};
    format.cbSize = 116;
    if (text.isEmpty())
        return true;
    const auto parts = QStringView(text).split(QLatin1Char('|'));
    settings::CharFormat read = format;
    read.SetFaceName(parts[0].toString());
    std::int64_t number = 0;
    struct Field {
        const char* what;
        std::int64_t minimum;
        std::int64_t maximum;
    };
    // In text order after the face name; index i − 1 here must match case i of the switch below.
    // The bounds of the first three make their narrowing casts lossless.
    static constexpr Field kFields[] = {
        {"font height", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
        {"font effects", 0, std::numeric_limits<std::uint32_t>::max()},
        {"text colour", 0, std::numeric_limits<std::uint32_t>::max()},
        {"character set", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    };
    // Missing trailing fields keep their defaults and parts beyond the fifth are ignored:
    // "Face|200" sets the face and the height and leaves the other three.
    for (qsizetype i = 1; i < parts.size() && i <= 4; ++i) {
        const Field& field = kFields[i - 1];
        if (!ParseInteger(parts[i], field.minimum, field.maximum, number)) {
            SetError(
                error,
                QStringLiteral("%1 \"%2\" is not a number in range").arg(QLatin1String(field.what), parts[i].left(40)));
            return false;
        }
        switch (i) {
        case 1:
            read.yHeight = static_cast<std::int32_t>(number);
            break;
        case 2:
            read.dwEffects = static_cast<std::uint32_t>(number);
            break;
        case 3:
            read.crTextColor = static_cast<COLORREF>(number);
            break;
        default:
            // Keeps the low byte, so −1 is stored as 255.
            read.bCharSet = static_cast<std::uint8_t>(number & 0xFF);
            break;
        }
    }
    // Size, colour, face, character set, bold, italic, underline, strike-out, protected, link.
    read.dwMask = 0xE800003Fu;
    format = read;
    return true;
}

QString SaveAnnotationRecordData(const CAnnotationObject* annotation)
{
    if (annotation == nullptr)
        return QString();
    const std::int32_t type = annotation->GetTypeId();
    if (IsPointType(type)) {
        const auto* pointObject = dynamic_cast<const CMBasePointObject*>(annotation);
        return pointObject ? PointsToText(pointObject->GetPoints()) : QString();
    }
    if (type == kAnnotationText) {
        const auto* text = dynamic_cast<const CMTextObject*>(annotation);
        if (text == nullptr)
            return QString();
        const settings::CharFormat& f = text->charFormat;
        // One multi-argument arg(): a face name holding "%2" stays as it is.
        return QStringLiteral("%1|%2|%3|%4|%5")
            .arg(f.szFaceName, QString::number(f.yHeight), QString::number(f.dwEffects), QString::number(f.crTextColor),
                 QString::number(f.bCharSet));
    }
    return QString();
}

AnnotationRecord MakeAnnotationRecord(const CAnnotationObject& annotation)
{
    AnnotationRecord record;
    record.type = annotation.GetTypeId();
    record.box = {annotation.rect.left, annotation.rect.top, annotation.rect.right, annotation.rect.bottom};
    record.color = annotation.GetColor();
    record.thickness = annotation.GetThickness();
    record.opacity = annotation.GetOpacity();
    record.name = annotation.name;
    record.comment = annotation.comment;
    record.infoBox = annotation.infoBoxRect;
    record.infoBoxPoint = annotation.infoBoxPoint;
    record.infoBoxPointSet = annotation.infoBoxPointSet;
    record.data = SaveAnnotationRecordData(&annotation);
    return record;
}

std::shared_ptr<CAnnotationObject> CreateAnnotationFromRecord(const AnnotationRecord& record, QString* error)
{
    // Tested before anything else and without touching error, which lets a caller tell an unknown
    // type from a damaged record.
    if (!AnnotationCreators().contains(record.type))
        return nullptr;
    // The information box point must be finite even when its flag is off.
    if (!IsFinite(record.box) || !IsFinite(record.infoBox) || !std::isfinite(record.infoBoxPoint.x) ||
        !std::isfinite(record.infoBoxPoint.y) || !std::isfinite(record.thickness)) {
        SetError(error, QStringLiteral("a coordinate or the thickness is not a finite number"));
        return nullptr;
    }
    // Checked while still 32 bits wide: the cast to eight bits further down would turn 256 into 0.
    if (record.opacity < 0 || record.opacity > 255) {
        SetError(error, QStringLiteral("opacity %1 is outside 0 to 255").arg(record.opacity));
        return nullptr;
    }
    std::shared_ptr<CAnnotationObject> annotation;
    if (IsPointType(record.type)) {
        std::vector<FloatPoint> stored;
        QString why;
        if (!TextToPoints(record.data, stored, &why)) {
            SetError(error, QStringLiteral("data: %1").arg(why));
            return nullptr;
        }
        // Both curve ids create the same class, so the open flag has to come from the id. It is
        // set before the points are handed over.
        if (record.type == kAnnotationOpenCurve || record.type == kAnnotationClosedCurve) {
            auto curve = std::make_shared<CMCurveObject>();
            curve->open = record.type == kAnnotationOpenCurve;
            curve->OnPointsChanged();
            annotation = curve;
        } else {
            annotation = CQVFactory::Create(record.type);
        }
        static_cast<CMBasePointObject&>(*annotation).SetPoints(stored);
    } else if (record.type == kAnnotationText) {
        auto text = std::make_shared<CMTextObject>();
        QString why;
        if (!TextToCharFormat(record.data, text->charFormat, &why)) {
            SetError(error, QStringLiteral("data: %1").arg(why));
            return nullptr;
        }
        annotation = text;
    } else {
        annotation = CQVFactory::Create(record.type);
    }
    annotation->rect = {record.box.left, record.box.top, record.box.right, record.box.bottom};
    annotation->SetColor(record.color);
    annotation->SetThickness(record.thickness);
    annotation->SetOpacity(static_cast<std::uint8_t>(record.opacity));
    annotation->name = record.name;
    annotation->comment = record.comment;
    annotation->infoBoxRect = record.infoBox;
    // Without the flag the new object keeps its own default point, and the stored coordinates are
    // dropped.
    if (record.infoBoxPointSet) {
        annotation->infoBoxPoint = record.infoBoxPoint;
        annotation->infoBoxPointSet = true;
    }
    return annotation;
}
