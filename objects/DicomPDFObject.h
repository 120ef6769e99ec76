/*
 * Recognises a DICOM file holding a PDF and extracts it as a temporary file.
 */
#pragma once
// Encapsulated PDF Storage file (type code 4).
#include "objects/DicomEncapsulatedObject.h"
#include "resources/ResourceIds.h"

class CDicomPDFObject : public CDicomEncapsulatedObject
{
public:
    explicit CDicomPDFObject(QStringView filePath = {});
    explicit CDicomPDFObject(CDicomObject&& other);

    bool IsValidDocument() const override;
    int GetCaptionStringId() const override { return IDS_OPEN_PDF_CAPTION; }
    int GetIconResourceId() const override { return 211; }
    // Drops one trailing zero byte as padding: 1002 stored bytes may give 1001. False when empty.
    bool ExtractDocument() override;
};
