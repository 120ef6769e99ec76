#pragma once
// multipart/related bodies (RFC 2046, 2387) as DICOMweb uses them: reading the
// first part of a retrieve reply, and writing the one-file body of a store.

#include <QString>

#include <string>
#include <string_view>

// The media type of a Content-Type value in lower case ("multipart/related"), without parameters.
std::string MediaType(std::string_view contentType);
// One parameter of a Content-Type value, unquoted; empty when absent. Names compare case-insensitively.
std::string ContentTypeParameter(std::string_view contentType, std::string_view name);

struct MultipartPart {
    std::string contentType;  // from the part's own headers; empty when it has none
    std::string_view content; // into the body that was read
};

// The first body part of a multipart body delimited by `boundary`: it must start with a delimiter line and
// end at the next one ("\r\n--" + boundary), so bytes of the content that merely look like a delimiter of
// another boundary, or a blank line, stay in it. False with the reason when no part is found or it is not
// closed.
bool ReadFirstPart(std::string_view body, std::string_view boundary, MultipartPart& part, QString& error);

// The boundary of a store body: "----dicomwebboundary1234", unless `content` holds that text; then one
// with a random ending that it does not hold.
std::string ChooseBoundary(std::string_view content);
// A multipart/related body of one application/dicom part. `fileName` goes into the part's
// Content-Disposition without any '"', CR or LF.
std::string BuildStoreBody(std::string_view boundary, std::string_view fileName, std::string_view content);
