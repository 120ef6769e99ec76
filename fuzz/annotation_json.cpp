// Reads an annotation file's text as File > Open annotations does: parsed,
// then every annotation built with its defaults, and the result written
// back as a file's text (what saving the same annotations would produce).
#include "fuzz/FuzzSupport.h"

#include "annotations/AnnotationFile.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    nlohmann::json value;
    if (!ParseAnnotationFileText(text, value))
        return 0;
    AnnotationsByFrame annotations;
    if (!ReadAnnotationsJson(value, annotations))
        return 0;
    nlohmann::json written = nlohmann::json::array();
    for (const auto& [frame, list] : annotations)
        for (const auto& annotation : list)
            if (annotation)
                written.push_back(AnnotationToJson(*annotation, frame));
    AnnotationFileText(written);
    return 0;
}
