#pragma once
// Annotation files (".qvannot", ".json"): UTF-8 JSON with the annotations of
// one image, or of every image of a series ({"scope": "series", "images":
// [...]}). Reading and applying are kept apart: a reader takes in the whole
// value first and refuses it whole, with an error naming the element, when
// any part is damaged; nothing reaches the image before everything was read.
#include "annotations/QVFactory.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <string>

class CImageObject;

// Most annotations one image may bring (a larger list is refused as damaged).
inline constexpr std::size_t kMaxAnnotationsPerImage = 100000;
// Largest annotation file read.
inline constexpr qint64 kMaxAnnotationFileBytes = 256ll * 1024 * 1024;

// One annotation object of the file.
nlohmann::json AnnotationToJson(const CAnnotationObject& annotation, std::uint32_t frame);

// Reads one annotation object with the defaults for missing keys. True with
// an object, or with an empty pointer for a type this program does not know
// (such elements are skipped); false with a reason for a damaged element.
bool AnnotationFromJson(const nlohmann::json& value, std::shared_ptr<CAnnotationObject>& annotation,
                        std::int32_t& frame, QString* error = nullptr);

// The image object of the file: its SOP Instance UID and path (empty for an
// ordinary picture) and every annotation of every frame it holds, frames
// ascending, each frame's in collection order.
nlohmann::json AnnotationsToJson(const CImageObject& image);

// Every element of the value's "annotations" (an empty list when missing).
// False, with out left empty and a reason, when anything is damaged.
bool ReadAnnotationsJson(const nlohmann::json& value, AnnotationsByFrame& out, QString* error = nullptr);

// Attaches read annotations to the image (owner and frame set, measurements
// recomputed). replace removes the image's annotations first.
void ApplyAnnotations(CImageObject& image, AnnotationsByFrame annotations, bool replace);

// Replaces the image's annotations by those of the value; a damaged value
// leaves the image unchanged and answers false with a reason.
bool AnnotationsFromJson(const nlohmann::json& value, CImageObject& image, QString* error = nullptr);

// The text of a file: indent 2, non-ASCII characters as UTF-8, CR LF line ends.
QByteArray AnnotationFileText(const nlohmann::json& value);
// Parses a file's text (a UTF-8 byte-order mark and either line end accepted).
bool ParseAnnotationFileText(const QByteArray& text, nlohmann::json& value, QString* error = nullptr);

// Writes through a temporary file beside the target, renamed over it only
// when complete, so a failed write keeps the old file.
bool WriteAnnotationFile(const QString& path, const nlohmann::json& value, QString* error = nullptr);
bool ReadAnnotationFile(const QString& path, nlohmann::json& value, QString* error = nullptr);

std::string ToUtf8String(const QString& text);
QString FromUtf8String(const std::string& text);
