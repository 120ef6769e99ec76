#pragma once
#include <cstdint>

// Type code of a tree node, fixed by the constructor of its class. Code tests
// are how code steps upward through the tree without a dynamic cast.
enum CollectionObjectType : std::int32_t {
    CollectionTypeNone = 0,             // a file object between its take-over and its own constructor
    CollectionTypeDicomImage = 1,       // CDCMImageObject
    CollectionTypeStructuredReport = 2, // CDsrObject
    CollectionTypeVideo = 3,            // CDicomVideoObject
    CollectionTypePdf = 4,              // CDicomPDFObject
    CollectionTypeCommonImage = 5,      // CCommonImageObject (ordinary picture)
    CollectionTypeSeries = 6,           // CDicomSeries
    CollectionTypeStudy = 7,            // CDicomStudy
    CollectionTypePatient = 8,          // CDicomPatient
    CollectionTypeContainer = 9,        // CDicomContainer
};

// Codes 1 to 4: the DICOM leaves (CDicomObject).
constexpr bool IsDicomObjectType(std::int32_t type)
{
    return type >= CollectionTypeDicomImage && type <= CollectionTypePdf;
}
