#include "objects/DicomVideoObject.h"

#include "objects/DicomClassification.h"

CDicomVideoObject::CDicomVideoObject(QStringView filePath) : CDicomEncapsulatedObject(CollectionTypeVideo, filePath) {}

CDicomVideoObject::CDicomVideoObject(CDicomObject&& other) : CDicomEncapsulatedObject(std::move(other))
{
    type = CollectionTypeVideo;
}

bool CDicomVideoObject::IsValidDocument() const
{
    return IsVideoObject(this);
}

bool CDicomVideoObject::ExtractDocument()
{
    // See CDicomPDFObject::ExtractDocument: nothing is written to disk until
    // the delete-at-exit service is available.
    return false;
}
