#pragma once
// DICOM file holding an MPEG-2 or H.264 video stream (type code 3).
#include "objects/DicomEncapsulatedObject.h"
#include "resources/ResourceIds.h"

class CDicomVideoObject : public CDicomEncapsulatedObject
{
public:
    explicit CDicomVideoObject(QStringView filePath = {});
    explicit CDicomVideoObject(CDicomObject&& other);

    bool IsValidDocument() const override;
    int GetCaptionStringId() const override { return IDS_OPEN_VIDEO_CAPTION; }
    int GetIconResourceId() const override { return 209; }
    bool ExtractDocument() override;
};
