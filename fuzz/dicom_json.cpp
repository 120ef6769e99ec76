// DICOMweb replies as the query and retrieve read them: the first byte
// chooses a JSON array of datasets (a query reply), one JSON dataset, or a
// multipart/related body whose first line is its Content-Type (a retrieve
// reply); every value of a read dataset is then turned into display text.
#include "fuzz/FuzzSupport.h"

#include "dicom/network/DicomJson.h"
#include "dicom/network/Multipart.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <charconv>

#include <string_view>
#include <vector>

namespace {
void ReadValues(const DicomJsonObject& object)
{
    for (const auto& [name, attribute] : object.attributes) {
        (void)attribute;
        unsigned long key = 0;
        const auto [end, fault] = std::from_chars(name.data(), name.data() + name.size(), key, 16);
        if (fault != std::errc() || end != name.data() + name.size() || name.size() != 8)
            continue;
        const DcmTagKey tag(Uint16(key >> 16), Uint16(key & 0xFFFF));
        DicomJsonValueToText(object, tag);
        DicomJsonFirstValue(object, tag);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<DicomJsonObject> objects;
        if (ParseDicomJsonArray(body, objects))
            for (const DicomJsonObject& object : objects)
                ReadValues(object);
        break;
    }
    case 1: {
        DicomJsonObject object;
        if (ParseDicomJsonObject(body, object))
            ReadValues(object);
        break;
    }
    default: {
        const std::size_t lineEnd = body.find('\n');
        const std::string_view contentType = body.substr(0, lineEnd);
        const std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : body.substr(lineEnd + 1);
        MediaType(contentType);
        MultipartPart part;
        QString error;
        ReadFirstPart(rest, ContentTypeParameter(contentType, "boundary"), part, error);
        break;
    }
    }
    return 0;
}
