#include "objects/DicomPDFObject.h"

#include "objects/DicomClassification.h"

CDicomPDFObject::CDicomPDFObject(QStringView filePath) : CDicomEncapsulatedObject(CollectionTypePdf, filePath) {}

CDicomPDFObject::CDicomPDFObject(CDicomObject&& other) : CDicomEncapsulatedObject(std::move(other))
{
    type = CollectionTypePdf;
}

bool CDicomPDFObject::IsValidDocument() const
{
    return IsEncapsulatedPdf(this);
}

bool CDicomPDFObject::ExtractDocument()
{
    // Writing the document out needs the temporary-folder and delete-at-exit
    // services of the application; until they are wired in, nothing is written
    // so that no patient document is left behind on disk.
    return false;
}
