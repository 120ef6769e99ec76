/*
 * Converts annotations between image objects, JSON values and file bytes. Writing goes from the
 * image through an annotation record to a JSON object, then to text and disk; reading runs the
 * same way back. Bytes are limited in size and nesting before parsing, each element is checked key
 * by key, and the finished objects are attached to the image in a last, separate step. Failures
 * travel up as false plus a text, and an error pointer may be null throughout.
 */
#include "annotations/AnnotationFile.h"

#include "model/DicomObject.h"
#include "objects/ImageObject.h"

#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

using nlohmann::json;

namespace {

// Deeper nesting than any annotation file has is refused before parsing.
constexpr int kMaxNesting = 64;

// Reads the keys of one annotation object, remembering the first problem.
class FieldReader
{
public:
    explicit FieldReader(const json& object) : m_object(object) {}

    // A missing key gives the fallback and counts as success; a present key must be a JSON integer
    // within the limits. After a failure out may hold an out-of-range value, so the result has to
    // be looked at first.
    bool Integer(const char* key, std::int64_t minimum, std::int64_t maximum, std::int64_t fallback, std::int64_t& out)
    {
        out = fallback;
        const auto found = m_object.find(key);
        if (found == m_object.end())
            return true;
        // Stays false for any other JSON type, so a text, and also 3.0, which the parser stores as
        // a floating-point number, is refused.
        bool inRange = false;
        if (found->is_number_unsigned()) {
            const auto v = found->get<std::uint64_t>();
            // Compared while still unsigned, because the cast could wrap: 18446744073709551615
            // would become -1, which the range of "type" accepts.
            inRange = v <= static_cast<std::uint64_t>(maximum);
            out = inRange ? static_cast<std::int64_t>(v) : fallback;
            inRange = inRange && out >= minimum;
        } else if (found->is_number_integer()) {
            out = found->get<std::int64_t>();
            inRange = out >= minimum && out <= maximum;
        }
        if (!inRange)
            return Fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                            .arg(QLatin1String(key), QString::number(minimum), QString::number(maximum)));
        return true;
    }

    bool Number(const char* key, float fallback, float& out)
    {
        out = fallback;
        const auto found = m_object.find(key);
        if (found == m_object.end())
            return true;
        if (!ToFloat(*found, out))
            return Fail(QStringLiteral("\"%1\" must be a finite number").arg(QLatin1String(key)));
        return true;
    }

    // Used when the array holds at least `count` values; zeros otherwise.
    bool Numbers(const char* key, std::size_t count, float* out)
    {
        // Cleared first, so a missing key or a short array leaves zeros: [1, 2, 3] read with a
        // count of 4 gives 0, 0, 0, 0 and no error. Values beyond count are ignored.
        std::fill(out, out + count, 0.0f);
        const auto found = m_object.find(key);
        if (found == m_object.end())
            return true;
        if (!found->is_array())
            return Fail(QStringLiteral("\"%1\" must be an array of numbers").arg(QLatin1String(key)));
        if (found->size() < count)
            return true;
        for (std::size_t i = 0; i < count; ++i)
            if (!ToFloat((*found)[i], out[i]))
                return Fail(QStringLiteral("\"%1\" must hold finite numbers").arg(QLatin1String(key)));
        return true;
    }

    bool Text(const char* key, QString& out)
    {
        // For a missing key out is left alone, so the default is whatever the caller's record
        // already held. Boolean works the same way.
        const auto found = m_object.find(key);
        if (found == m_object.end())
            return true;
        if (!found->is_string())
            return Fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        out = FromUtf8String(found->get_ref<const std::string&>());
        return true;
    }

    bool Boolean(const char* key, bool& out)
    {
        const auto found = m_object.find(key);
        if (found == m_object.end())
            return true;
        if (!found->is_boolean())
            return Fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = found->get<bool>();
        return true;
    }

    // Describes the failed key; empty as long as every read has succeeded.
    QString error;

private:
    static bool ToFloat(const json& value, float& out)
    {
        if (!value.is_number())
            return false;
        const double v = value.get<double>();
        // Checked in double before narrowing: 1e39 is finite as a double but lies above the
        // largest float, about 3.4e38, and converting it would be undefined.
        if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
            return false;
        out = static_cast<float>(v);
        return true;
    }

    // Answers false so that a reader can store the reason and leave in one return statement.
    bool Fail(const QString& text)
    {
        error = text;
        return false;
    }

    // Held by reference, so the JSON object must outlive the reader.
    const json& m_object;
};

// Widening to double is exact, so a written value reads back as the same float, though the text
// looks longer: 0.1f appears as 0.10000000149011612.
json FloatArray(std::initializer_list<float> values)
{
    json array = json::array();
    for (const float v : values)
        array.push_back(static_cast<double>(v));
    return array;
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Nesting depth of the JSON text (brackets outside strings); stops counting
// once the limit is passed.
bool NestingWithinLimit(const QByteArray& text)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and a bracket behind it is still taken as text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 64 open brackets pass and the 65th ends the scan.
            if (++depth > kMaxNesting)
                return false;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets take the depth below zero. That needs no check here, since
            // the parser rejects the text at the first of them.
            --depth;
        }
    }
    return true;
}

} // namespace

std::string ToUtf8String(const QString& text)
{
    return text.toStdString();
}

QString FromUtf8String(const std::string& text)
{
    return QString::fromStdString(text);
}

// The keys written here must stay the same as those AnnotationFromJson reads: a key it does not
// find is replaced by a default without any error.
json AnnotationToJson(const CAnnotationObject& annotation, std::uint32_t frame)
{
    const AnnotationRecord r = MakeAnnotationRecord(annotation);
    json object = json::object();
    object["frame"] = frame;
    object["type"] = r.type;
    object["box"] = FloatArray({r.box.left, r.box.top, r.box.right, r.box.bottom});
    object["color"] = r.color;
    object["thickness"] = static_cast<double>(r.thickness);
    object["opacity"] = r.opacity;
    object["name"] = ToUtf8String(r.name);
    object["comment"] = ToUtf8String(r.comment);
    object["info_box"] = FloatArray({r.infoBox.left, r.infoBox.top, r.infoBox.right, r.infoBox.bottom});
    object["info_box_pt"] = FloatArray({r.infoBoxPoint.x, r.infoBoxPoint.y});
    object["info_box_pt_set"] = r.infoBoxPointSet;
    object["data"] = ToUtf8String(r.data);
    return object;
}

bool AnnotationFromJson(const json& value, std::shared_ptr<CAnnotationObject>& annotation, std::int32_t& frame,
                        QString* error)
{
    annotation.reset();
    if (!value.is_object()) {
        SetError(error, QStringLiteral("not an object"));
        return false;
    }
    FieldReader read(value);
    AnnotationRecord r;
    std::int64_t frameNumber = 0, type = 0, color = 0, opacity = 255;
    float box[4], infoBox[4], point[2];
    // The && chain stops at the first bad key, so the error names the earliest one in this order.
    // The arrays not yet filled at that point hold no values, which is why nothing below may use
    // them unless ok is true.
    const bool ok = read.Integer("frame", 0, std::numeric_limits<std::int32_t>::max(), 0, frameNumber) &&
                    read.Integer("type", std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max(), 0, type) &&
                    read.Numbers("box", 4, box) &&
                    read.Integer("color", 0, std::numeric_limits<std::uint32_t>::max(), 0, color) &&
                    read.Number("thickness", 1.0f, r.thickness) && read.Integer("opacity", 0, 255, 255, opacity) &&
                    read.Text("name", r.name) && read.Text("comment", r.comment) &&
                    read.Numbers("info_box", 4, infoBox) && read.Numbers("info_box_pt", 2, point) &&
                    read.Boolean("info_box_pt_set", r.infoBoxPointSet) && read.Text("data", r.data);
    if (!ok) {
        SetError(error, read.error);
        return false;
    }
    // The casts from here on lose nothing, because the limits given to Integer match the target
    // types.
    r.type = static_cast<std::int32_t>(type);
    r.box = {box[0], box[1], box[2], box[3]};
    r.color = static_cast<COLORREF>(color);
    r.opacity = static_cast<std::int32_t>(opacity);
    r.infoBox = {infoBox[0], infoBox[1], infoBox[2], infoBox[3]};
    r.infoBoxPoint = {point[0], point[1]};
    // Set only after all keys were read, so a damaged key leaves the caller's frame as it was.
    frame = static_cast<std::int32_t>(frameNumber);
    QString why;
    annotation = CreateAnnotationFromRecord(r, &why);
    // The text tells two empty results apart: with a reason the element is damaged, without one it
    // is merely of an unknown type and counts as read.
    if (!annotation && !why.isEmpty()) {
        SetError(error, why);
        return false;
    }
    return true;
}

json AnnotationsToJson(const CImageObject& image)
{
    json object = json::object();
    std::string uid, path;
    // Other images keep the two strings empty, but the keys are written all the same.
    if (const auto* dicom = dynamic_cast<const CDicomObject*>(&image)) {
        uid = ToUtf8String(dicom->GetSopInstanceUid());
        path = ToUtf8String(dicom->GetPath());
    }
    object["sop_instance_uid"] = uid;
    object["file_path"] = path;
    json list = json::array();
    // Every frame the image holds annotations for: while a long multi-frame
    // image is still loading, its frame count is not yet the file's.
    for (const auto& [frame, annotations] : image.annotations) {
        // A negative frame would turn into a huge number in the cast below, -1 into 4294967295,
        // and the reader accepts frames only up to 2147483647.
        if (frame < 0)
            continue;
        for (const auto& entry : annotations)
            if (const auto* annotation = dynamic_cast<const CAnnotationObject*>(entry.get()))
                list.push_back(AnnotationToJson(*annotation, static_cast<std::uint32_t>(frame)));
    }
    object["annotations"] = std::move(list);
    return object;
}

bool ReadAnnotationsJson(const json& value, AnnotationsByFrame& out, QString* error)
{
    out.clear();
    if (!value.is_object()) {
        SetError(error, QStringLiteral("the annotations of an image must be a JSON object"));
        return false;
    }
    const auto list = value.find("annotations");
    if (list == value.end())
        return true;
    if (!list->is_array()) {
        SetError(error, QStringLiteral("\"annotations\" must be an array"));
        return false;
    }
    // Tested before the loop, so an oversized list is refused without creating a single object.
    if (list->size() > kMaxAnnotationsPerImage) {
        SetError(error, QStringLiteral("\"annotations\" holds %1 elements, more than the %2 an image may have")
                            .arg(QString::number(list->size()), QString::number(kMaxAnnotationsPerImage)));
        return false;
    }
    // Collected in a local map and moved to out at the end, so a damaged element halfway through
    // leaves out empty and the objects made so far are released.
    AnnotationsByFrame read;
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::shared_ptr<CAnnotationObject> annotation;
        std::int32_t frame = 0;
        QString why;
        // One damaged element refuses the whole list; the index in the message counts from 0.
        if (!AnnotationFromJson((*list)[i], annotation, frame, &why)) {
            SetError(error, QStringLiteral("annotations[%1]: %2").arg(QString::number(i), why));
            return false;
        }
        if (annotation)
            read[static_cast<std::uint32_t>(frame)].push_back(std::move(annotation));
    }
    out = std::move(read);
    return true;
}

void ApplyAnnotations(CImageObject& image, AnnotationsByFrame annotations, bool replace)
{
    if (replace) {
        // Detached before the collection is emptied, because an annotation still held elsewhere
        // would otherwise go on pointing to this image.
        for (auto& [frame, list] : image.annotations)
            for (const auto& annotation : list)
                if (annotation)
                    annotation->SetOwner(nullptr, frame);
        image.annotations.EraseTree();
    }
    for (auto& [frame, list] : annotations) {
        // The pointers are used unchecked, so the lists must hold no empty ones;
        // ReadAnnotationsJson leaves those out.
        for (auto& annotation : list) {
            const std::int32_t f = static_cast<std::int32_t>(frame);
            image.AddAnnotation(annotation, f, false, false);
            // Must follow AddAnnotation, since the calculation asks the owner for its calibration
            // and region.
            annotation->Recalculate(false);
        }
    }
}

bool AnnotationsFromJson(const json& value, CImageObject& image, QString* error)
{
    AnnotationsByFrame read;
    if (!ReadAnnotationsJson(value, read, error))
        return false;
    ApplyAnnotations(image, std::move(read), true);
    return true;
}

QByteArray AnnotationFileText(const json& value)
{
    // With the replace handler, ill-formed UTF-8 is written as the replacement character; the
    // default handler would throw instead.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    QByteArray out;
    // Leaves a sixteenth more room for the added carriage returns.
    out.reserve(static_cast<qsizetype>(text.size() + text.size() / 16));
    for (const char c : text) {
        // Only layout line ends are met here: a line break inside a JSON string has been escaped
        // by dump and is no '\n' character any more.
        if (c == '\n')
            out.append('\r');
        out.append(c);
    }
    return out;
}

bool ParseAnnotationFileText(const QByteArray& bytes, json& value, QString* error)
{
    // A copy, as the byte-order mark is cut off before the brackets are counted and the text is
    // parsed.
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    if (!NestingWithinLimit(text)) {
        SetError(error, QStringLiteral("the JSON is nested deeper than %1 levels").arg(kMaxNesting));
        return false;
    }
    try {
        // The assignment happens only if parse returns, so invalid text leaves the caller's value
        // unchanged.
        value = json::parse(text.constBegin(), text.constEnd());
    } catch (const json::exception& e) {
        SetError(error, QStringLiteral("not valid JSON: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool WriteAnnotationFile(const QString& path, const json& value, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        SetError(error, file.errorString());
        return false;
    }
    const QByteArray text = AnnotationFileText(value);
    // The order matters: commit, which puts the new text in place of the old file, is reached only
    // when every byte was accepted.
    if (file.write(text) != text.size() || !file.commit()) {
        SetError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

bool ReadAnnotationFile(const QString& path, json& value, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, file.errorString());
        return false;
    }
    // Turns a large file away before any memory is spent on it. The shift by 20 in the message
    // gives MiB: 268435456 becomes 256.
    if (file.size() > kMaxAnnotationFileBytes) {
        SetError(error, QStringLiteral("the file is larger than %1 MiB").arg(kMaxAnnotationFileBytes >> 20));
        return false;
    }
    // One byte more than allowed is requested, so a file that grew after the size check is noticed
    // below and not silently cut off.
    const QByteArray bytes = file.read(kMaxAnnotationFileBytes + 1);
    // A failed read returns an empty array just as an empty file does; only the error state tells
    // them apart.
    if (file.error() != QFileDevice::NoError) {
        SetError(error, file.errorString());
        return false;
    }
    if (bytes.size() > kMaxAnnotationFileBytes) {
        SetError(error, QStringLiteral("the file is larger than %1 MiB").arg(kMaxAnnotationFileBytes >> 20));
        return false;
    }
    return ParseAnnotationFileText(bytes, value, error);
}
