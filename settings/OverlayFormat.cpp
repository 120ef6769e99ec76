/*
 * Turns overlay items into the texts of the four image corners. JoinOverlayTexts walks the items,
 * and FormatOverlayItem takes each value from a named special value or from a DICOM tag; an empty
 * value drops the item together with its label. Lengths pass through FormatMeasure, which uses the
 * unit and decimals of the context or, where these are negative, the annotation settings. The
 * object may be null, and then only values held by the context itself, such as the zoom, can
 * appear.
 */
#include "settings/OverlayFormat.h"

#include "settings/Annotation.h"
#include "settings/SettingsManager.h"

#include "foundation/Units.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/format.h>

#include <cmath>

namespace settings {

namespace {

// Measured length in the chosen unit with its decimals (exponent 1).
QString FormatLength(double mm, std::int32_t unit, std::int32_t decimals)
{
    LengthValue length;
    length.value = mm;
    length.unit = unit;
    length.exponent = 1;
    length.decimals = static_cast<std::int16_t>(decimals);
    return length.Format();
}

// A negative unit or decimals in the context means "not chosen", and each is filled in on its own:
// a set unit with decimals -1 keeps the unit and takes only the precision from the settings.
// Without an annotation snapshot the result is millimeters with 2 decimals.
void ResolveLengthFormat(const OverlayContext& context, std::int32_t& unit, std::int32_t& decimals)
{
    unit = context.lengthUnit;
    decimals = context.lengthDecimals;
    // Skips the settings snapshot when the context already gives both.
    if (unit >= 0 && decimals >= 0)
        return;
    auto annotation = GetSettingsManager().Snapshot<Annotation>();
    if (unit < 0)
        unit = annotation ? annotation->units : UnitMillimeters;
    if (decimals < 0)
        decimals = annotation ? annotation->precision : 2;
}

QString FormatMeasure(double mm, const OverlayContext& context)
{
    std::int32_t unit = 0, decimals = 2;
    ResolveLengthFormat(context, unit, decimals);
    return FormatLength(mm, unit, decimals);
}

// Fixed decimals with the C library's rounding (a tie goes to the even
// neighbour: 12.5 px shows as 12), independent of the process locale.
QString Fixed(double value, int decimals)
{
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

QString CursorText(const OverlayContext& ctx, const IOverlaySource& image)
{
    QString out;
    // A calibrated image gets an extra first line with the position as a length; the pixel line
    // below follows in either case.
    if (image.GetCalibrationKind() != 0) {
        float sx = 0.0f, sy = 0.0f;
        image.GetPixelSpacing(sx, sy);
        // Pixels times spacing gives millimeters: 100 px at 0.5 is 50 mm.
        const float x = ctx.cursorX * sx;
        const float y = ctx.cursorY * sy;
        out += QStringLiteral("X: ") + FormatMeasure(x, ctx) + QStringLiteral(" Y: ") + FormatMeasure(y, ctx) +
               QLatin1Char('\n');
    }
    QString pixel;
    // The bounds are tested before the cast, because the cast cuts towards zero: -0.5 would become
    // 0 and read a pixel the cursor is not on.
    if (ctx.cursorX >= 0 && ctx.cursorX < static_cast<float>(image.GetWidth()) && ctx.cursorY >= 0 &&
        ctx.cursorY < static_cast<float>(image.GetHeight())) {
        std::int32_t kind = 0;
        std::int32_t v[3] = {0, 0, 0};
        if (image.GetPixelValue(ctx.frameIndex, static_cast<std::int32_t>(ctx.cursorX),
                                static_cast<std::int32_t>(ctx.cursorY), kind, v)) {
            // One component is shown as a single number, three as R, G and B; any other kind
            // leaves the value out.
            if (kind == 1)
                pixel = QStringLiteral(" Value: %1").arg(v[0]);
            else if (kind == 3)
                pixel = QStringLiteral(" Value: R:%1 G:%2 B:%3").arg(v[0]).arg(v[1]).arg(v[2]);
        }
    }
    out += QStringLiteral("X: ") + Fixed(ctx.cursorX, 0) + QStringLiteral(" px Y: ") + Fixed(ctx.cursorY, 0) +
           QStringLiteral(" px") + pixel;
    return out;
}

QString AngleText(const IOverlaySource& dicom, std::uint16_t element, const char* negative, const char* positive)
{
    double angle = 0.0;
    // NaN would fail the test below zero and be printed under the positive label.
    if (!dicom.GetTagValueDouble(0x0018, element, angle) || std::isnan(angle))
        return QString();
    if (angle < 0)
        return QLatin1String(negative) + Fixed(std::fabs(angle), 2);
    return QLatin1String(positive) + Fixed(angle, 2);
}

// Names are compared exactly, case included. An unknown name gives an empty text, so its item
// disappears.
QString SpecialValue(const QString& name, const OverlayContext& ctx, const IOverlaySource* object)
{
    // Both flags are false for a null object, so the branches below test one of them before they
    // use object.
    const bool image = object && object->IsImage();
    const bool dicom = object && object->IsDicom();
    if (name == QLatin1String("windowLength") || name == QLatin1String("windowWidth")) {
        if (!image)
            return QString();
        std::int32_t c = 0, w = 0;
        object->GetWindow(ctx.frameIndex, c, w);
        return QString::number(name == QLatin1String("windowLength") ? c : w);
    }
    if (name == QLatin1String("windowLengthWidth")) {
        if (!image)
            return QString();
        std::int32_t c = 0, w = 0;
        // The context's window counts only when both halves are set; otherwise both come from the
        // object, so a center is not paired with a foreign width.
        if (ctx.hasWindowCenter && ctx.hasWindowWidth) {
            c = ctx.windowCenter;
            w = ctx.windowWidth;
        } else {
            object->GetWindow(ctx.frameIndex, c, w);
        }
        return QStringLiteral("WL: %1 WW: %2").arg(c).arg(w);
    }
    if (name == QLatin1String("mouseCursorPosition"))
        return (image && ctx.cursorInImage) ? CursorText(ctx, *object) : QString();
    if (name == QLatin1String("zoom")) {
        // The percentage is cut, not rounded: a factor of 1.259 shows as 125%. Zero or a negative
        // factor shows nothing.
        if (ctx.zoomFactor > 0)
            return QStringLiteral("%1%").arg(static_cast<long long>(ctx.zoomFactor * 100.0f));
        return QString();
    }
    if (name == QLatin1String("imageNumber")) {
        // Several frames are counted within the image, from 1: frame index 0 of 20 gives "1/20".
        // Other images use their position in the series.
        if (image && object->GetFrameCount() > 1)
            return QStringLiteral("%1/%2").arg(ctx.frameIndex + 1).arg(object->GetFrameCount());
        std::int32_t number = 0;
        std::uint64_t count = 0;
        bool multiFrame = false;
        if (dicom && object->GetSeriesPosition(number, count, multiFrame)) {
            // With multiFrame reported and more than one entry, the text is fixed instead of built
            // from number and count.
            if (multiFrame && count > 1)
                return QStringLiteral("1/1");
            return QStringLiteral("%1/%2").arg(number).arg(count);
        }
        return QString();
    }
    if (name == QLatin1String("xrayCurrentAndKVP")) {
        QString current, kvp;
        // Needs both tube current and voltage, as in "200 mA 120kV"; one alone shows nothing.
        if (dicom && object->GetTagValueText(0x0018, 0x1151, current) && object->GetTagValueText(0x0018, 0x0060, kvp) &&
            !current.isEmpty() && !kvp.isEmpty())
            return QStringLiteral("%1 mA %2kV").arg(current, kvp);
        return QString();
    }
    if (name == QLatin1String("compression")) {
        if (!dicom)
            return QString();
        const QByteArray uid = object->GetTransferSyntaxUid().toUtf8();
        if (uid.isEmpty())
            return QString();
        // DCMTK returns the null default for a UID it does not know, and the text is then empty.
        const char* found = dcmFindNameOfUID(uid.constData(), nullptr);
        return found ? QString::fromUtf8(found) : QString();
    }
    if (name == QLatin1String("sliceLocation")) {
        OverlayPlane plane;
        // The location is the plane's computed distance, not the Slice Location attribute. State 0
        // shows nothing, so a distance without geometry does not appear.
        if (dicom && object->GetImagePlane(ctx.frameIndex, plane) && plane.geometryState != 0)
            return FormatMeasure(static_cast<float>(plane.planeDistance), ctx);
        return QString();
    }
    if (name == QLatin1String("cineFPS"))
        return ctx.cineFps > 0 ? QStringLiteral("%1 FPS").arg(ctx.cineFps) : QString();
    if (name == QLatin1String("PositionerPrimaryAngle"))
        return dicom ? AngleText(*object, 0x1510, "RAO: ", "LAO: ") : QString();
    if (name == QLatin1String("PositionerSecondaryAngle"))
        return dicom ? AngleText(*object, 0x1511, "CAU: ", "CRA: ") : QString();
    return QString();
}

} // namespace

// A non-empty viewElement takes precedence over the tag, and a tag is read only from a DICOM
// object.
QString FormatOverlayItem(const OverlayItem& item, const OverlayContext& context, const IOverlaySource* object)
{
    const QString prefix = item.text.isEmpty() ? QString() : item.text + QLatin1Char(' ');
    QString value;
    if (!item.viewElement.isEmpty()) {
        value = SpecialValue(item.viewElement, context, object);
    } else if (object && object->IsDicom()) {
        const auto group = static_cast<std::uint16_t>(item.group & 0xFFFF);
        const auto element = static_cast<std::uint16_t>(item.element & 0xFFFF);
        if (group == 0x0018 && element == 0x0050) {
            // Slice thickness comes from the frame's geometry, not the attribute.
            OverlayPlane plane;
            // A negative thickness shows nothing; the attribute is not read instead.
            if (object->GetImagePlane(context.frameIndex, plane) && plane.sliceThickness >= 0)
                value = FormatMeasure(static_cast<float>(plane.sliceThickness), context);
        } else if (!object->GetTagValueText(group, element, value)) {
            // The substitute tag is tried only when the first lookup fails, not when it succeeds
            // with an empty text. Clearing after a failure keeps leftover text from being shown.
            value.clear();
            if (item.groupIfMissing != -1 && item.elementIfMissing != -1 &&
                !object->GetTagValueText(static_cast<std::uint16_t>(item.groupIfMissing & 0xFFFF),
                                         static_cast<std::uint16_t>(item.elementIfMissing & 0xFFFF), value))
                value.clear();
        }
    }
    // Comes after both ways of getting a value, so it hides special values as well as tags.
    if (context.anonymized && item.hideWhenAnonymize)
        value.clear();
    // Without a value the label goes too, so no bare "RT:" is left in the corner.
    return value.isEmpty() ? QString() : prefix + value;
}

void JoinOverlayTexts(const std::vector<OverlayItem>& items, const OverlayContext& context,
                      const IOverlaySource* object, QString corners[4])
{
    // Clears the caller's strings first, so an array used again does not keep the previous texts.
    for (int i = 0; i < 4; ++i)
        corners[i].clear();
    for (const OverlayItem& item : items) {
        // Positions are plain integers, and one outside 0 to 3 would index past the four corners.
        if (item.position < 0 || item.position > 3)
            continue;
        const QString text = FormatOverlayItem(item, context, object);
        if (text.isEmpty())
            continue;
        QString& corner = corners[item.position];
        // A separator is added only after existing text, so a corner never starts with one. Items
        // A, B with noNewLine, and C give "A B", then "C" on the next line; if A is empty, B
        // starts the corner.
        if (!corner.isEmpty())
            corner += item.noNewLine ? QLatin1Char(' ') : QLatin1Char('\n');
        corner += text;
    }
}

} // namespace settings
