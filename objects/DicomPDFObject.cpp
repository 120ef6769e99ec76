#include "objects/DicomPDFObject.h"

#include "objects/DicomClassification.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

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
    DcmFileFormat* file = GetFileFormat();
    DcmElement* element = nullptr;
    if (!file || file->getDataset()->findAndGetElement(DCM_EncapsulatedDocument, element, OFFalse).bad() || !element)
        return false;
    const Uint32 length = element->getLength();
    Uint8* bytes = nullptr;
    if (length == 0 || element->getUint8Array(bytes).bad() || !bytes)
        return false;
    // An odd-length document was padded with one zero byte to an even value
    // length; every other last byte (a PDF ends with "%%EOF", often without a
    // line break) belongs to the document.
    const std::size_t size = bytes[length - 1] == 0 ? length - 1 : length;
    return WriteDocument(QStringLiteral("1.pdf"), {{bytes, size}});
}
