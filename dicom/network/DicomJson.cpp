/*
 * Parses a JSON reply and reduces it to tag-keyed text values. The two Parse functions are the
 * entry points; the JSON library calls the from_json hooks for the objects, and these pass through
 * ReadDicomJsonObject to ReadDicomJsonAttribute. Errors travel as the library's exceptions up to
 * the Parse functions, which catch them, empty the output and return false. The look-up functions
 * then read the finished objects by tag and do not throw for a missing attribute.
 */
#include "dicom/network/DicomJson.h"

#include "foundation/StringUtils.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace {

using json = nlohmann::json;

std::string FloatText(double value)
{
    // JSON has no infinities, but a number too large for a double must not turn into "inf".
    if (!std::isfinite(value))
        throw json::out_of_range::create(406, "number is not finite", nullptr);
    // The shortest text that reads back as the same double: 1e-07 stays
    // 1e-07 instead of six zero decimals, 1.5 stays 1.5. At most 24 characters.
    char buffer[32];
    // The result has no terminating zero, so the string is built from the end pointer. 2.0 gives
    // "2" and 0.1 gives "0.1".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        throw json::out_of_range::create(406, "number is not representable", nullptr);
    return std::string(buffer, end);
}

// The first of the component groups present; each present one must be a string.
void AppendPersonName(const json& element, std::vector<std::string>& values)
{
    if (!element.is_object())
        return;
    for (const char* group : {"Alphabetic", "Ideographic", "Phonetic"}) {
        const auto it = element.find(group);
        if (it != element.end()) {
            values.push_back(it->get<std::string>());
            return;
        }
    }
}

} // namespace

// The returned pointer refers into the map and lasts only as long as that entry does.
const DicomJsonAttribute* DicomJsonObject::Find(const DcmTagKey& tag) const
{
    const auto it = attributes.find(DicomTagKeyText(tag));
    return it == attributes.end() ? nullptr : &it->second;
}

void ReadDicomJsonAttribute(const json& value, DicomJsonAttribute& attribute)
{
    // A member that is no object leaves the attribute empty instead of failing the reply; a "vr"
    // that is not a string does throw.
    if (!value.is_object())
        return;
    if (const auto vr = value.find("vr"); vr != value.end())
        attribute.vr = vr->get<std::string>();
    const auto list = value.find("Value");
    if (list == value.end() || !list->is_array())
        return;
    // The VR has to be read before the values, since it decides whether an object element is taken
    // as a name or skipped.
    const bool personName = attribute.vr == "PN";
    for (const json& element : *list) {
        if (personName) {
            AppendPersonName(element, attribute.values);
        } else if (element.is_string()) {
            attribute.values.push_back(element.get<std::string>());
        } else if (element.is_number_integer()) {
            // In full: unsigned 32- and 64-bit values (UL, UV) must not come out negative.
            attribute.values.push_back(element.is_number_unsigned() ? std::to_string(element.get<std::uint64_t>())
                                                                    : std::to_string(element.get<std::int64_t>()));
        } else if (element.is_number_float()) {
            attribute.values.push_back(FloatText(element.get<double>()));
        }
        // null, booleans, sequence items and nested arrays carry no text.
    }
}

void ReadDicomJsonObject(const json& value, DicomJsonObject& object)
{
    if (value.is_null())
        return;
    // Stricter than the attribute reader: null was accepted above as an empty object, but text, a
    // number or an array here fails the whole reply.
    if (!value.is_object())
        throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
    for (const auto& [key, member] : value.items()) {
        DicomJsonAttribute attribute;
        ReadDicomJsonAttribute(member, attribute);
        object.attributes[key] = std::move(attribute);
    }
}

void from_json(const json& value, DicomJsonAttribute& attribute)
{
    // Reset first, because the reader appends to the values and would otherwise add to those of a
    // reused attribute.
    attribute = DicomJsonAttribute();
    ReadDicomJsonAttribute(value, attribute);
}

void from_json(const json& value, DicomJsonObject& object)
{
    object = DicomJsonObject();
    ReadDicomJsonObject(value, object);
}

std::string DicomTagKeyText(const DcmTagKey& tag)
{
    // Eight hexadecimal digits and the terminating zero; group and element are 16 bits each, so
    // four digits always suffice.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%04X%04X", unsigned(tag.getGroup()), unsigned(tag.getElement()));
    return buffer;
}

QString DicomJsonValueToText(const DicomJsonObject& object, const DcmTagKey& tag)
{
    const DicomJsonAttribute* attribute = object.Find(tag);
    if (!attribute || attribute->values.empty())
        return QString();
    // Joined as UTF-8 bytes and decoded once afterwards: "CT" and "MR" give "CT/MR".
    std::string joined = attribute->values.front();
    for (std::size_t i = 1; i < attribute->values.size(); ++i)
        joined += '/' + attribute->values[i];
    QString text = FromUtf8(joined);
    // The blank replaces "^" for person names only, so "DOE^JOHN" shows as "DOE JOHN" while a
    // description keeps its "^".
    if (!attribute->vr.empty() && DcmVR(attribute->vr.c_str()).getEVR() == EVR_PN)
        text.replace(QLatin1Char('^'), QLatin1Char(' '));
    return text;
}

std::string DicomJsonFirstValue(const DicomJsonObject& object, const DcmTagKey& tag)
{
    const DicomJsonAttribute* attribute = object.Find(tag);
    return attribute && !attribute->values.empty() ? attribute->values.front() : std::string();
}

bool ParseDicomJsonArray(std::string_view body, std::vector<DicomJsonObject>& objects, QString* error)
{
    try {
        const json reply = json::parse(body.begin(), body.end());
        if (!reply.is_array())
            throw json::type_error::create(302, "the reply is not a JSON array", &reply);
        // Converts all elements before assigning, replacing what the caller's list held; one
        // malformed element throws and leads to the cleared list below.
        objects = reply.get<std::vector<DicomJsonObject>>();
        return true;
    } catch (const json::exception& e) {
        objects.clear();
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

bool ParseDicomJsonObject(std::string_view body, DicomJsonObject& object, QString* error)
{
    try {
        // A body of "null" succeeds and gives an object without attributes, whereas an array
        // throws in ReadDicomJsonObject and ends in the handler.
        object = json::parse(body.begin(), body.end()).get<DicomJsonObject>();
        return true;
    } catch (const json::exception& e) {
        object = DicomJsonObject();
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}
