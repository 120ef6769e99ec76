#pragma once
// DICOM attributes as DICOMweb replies carry them (the DICOM JSON model),
// reduced to text: each attribute keeps its "vr" and its values as UTF-8
// texts. Strings stay as they are, numbers become decimal text, a person name
// takes its first component group present (alphabetic, ideographic,
// phonetic); sequences and binary values keep no values.
//
// A reply converts as a whole: any malformed attribute fails the whole reply,
// so a caller never works on a part of one.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class DcmTagKey;

struct DicomJsonAttribute {
    std::string vr; // as the reply spells it; empty when absent
    std::vector<std::string> values;
};

// Attributes by the member name exactly as the reply spells it. Look-ups go through DicomTagKeyText, so only
// upper-case eight-digit keys are ever found.
struct DicomJsonObject {
    std::map<std::string, DicomJsonAttribute> attributes;

    const DicomJsonAttribute* Find(const DcmTagKey& tag) const;
};

// Conversion hooks of the JSON parser; they throw its exceptions on a malformed value.
void ReadDicomJsonAttribute(const nlohmann::json& value, DicomJsonAttribute& attribute);
void ReadDicomJsonObject(const nlohmann::json& value, DicomJsonObject& object);
void from_json(const nlohmann::json& value, DicomJsonAttribute& attribute);
void from_json(const nlohmann::json& value, DicomJsonObject& object);

// "GGGGEEEE" in upper-case hexadecimal: (0020,000D) gives "0020000D".
std::string DicomTagKeyText(const DcmTagKey& tag);

// The values joined with "/", decoded from UTF-8; a person name shows "^" as a blank. Empty when the tag is
// missing or has no values.
QString DicomJsonValueToText(const DicomJsonObject& object, const DcmTagKey& tag);
// The attribute's first value, or empty text.
std::string DicomJsonFirstValue(const DicomJsonObject& object, const DcmTagKey& tag);

// Reads a reply body that must be a JSON array of objects (null elements give empty objects). On failure the
// list is left empty and `error`, when given, says why.
bool ParseDicomJsonArray(std::string_view body, std::vector<DicomJsonObject>& objects, QString* error = nullptr);
// Reads a reply body that must be one JSON object (or null).
bool ParseDicomJsonObject(std::string_view body, DicomJsonObject& object, QString* error = nullptr);
