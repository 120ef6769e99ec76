// The leaf classes a loaded file becomes. Apart from the predicates in
// DicomClassification.cpp because it makes the leaves, and with them pulls in
// their decoding and drawing libraries.
#include "objects/DicomClassification.h"

#include "objects/DCMImageObject.h"
#include "objects/DicomPDFObject.h"
#include "objects/DicomVideoObject.h"
#include "objects/DsrObject.h"

std::shared_ptr<CDicomObject> ClassifyLoaded(const std::shared_ptr<CDCMImageObject>& image, bool dropNonImage)
{
    switch (LeafKind(image.get(), dropNonImage)) {
    case CollectionTypeStructuredReport:
        return std::make_shared<CDsrObject>(std::move(*image));
    case CollectionTypeVideo:
        return std::make_shared<CDicomVideoObject>(std::move(*image));
    case CollectionTypePdf:
        return std::make_shared<CDicomPDFObject>(std::move(*image));
    case CollectionTypeNone:
        return {};
    default:
        return image;
    }
}
