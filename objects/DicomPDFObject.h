#pragma once
// Encapsulated PDF Storage file (type code 4).
#include "objects/DicomEncapsulatedObject.h"

class CDicomPDFObject : public CDicomEncapsulatedObject
{
public:
    explicit CDicomPDFObject(QStringView filePath = {});
    explicit CDicomPDFObject(CDicomObject&& other);

    bool IsValidDocument() const override;
    int GetCaptionStringId() const override { return 40205; }
    int GetIconResourceId() const override { return 211; }
    bool ExtractDocument() override;
};
