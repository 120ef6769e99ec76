#pragma once
// A DICOM leaf that holds its file alone: the header, the keys, the geometry
// and the frame count of what the pixel data holds, for runs that copy,
// anonymize or file studies. It decodes and draws nothing. Its type code is
// the kind of leaf a viewer would make of the file.
#include "model/DicomObject.h"
#include "model/ImageObjectServices.h"

#include <atomic>

class CDicomFileObject : public CDicomObject, public IImageObjectServices
{
public:
    CDicomFileObject(CollectionObjectType kind, QStringView filePath);
    ~CDicomFileObject() override;

    // The kind chosen once the header is read (a DICOM leaf code).
    void SetKind(CollectionObjectType kind) { type = kind; }

    bool Open(bool progressive, bool showJob) override;
    bool Load(QStringView filePath, bool progressive, bool showJob) override;
    bool IsLoaded() const override;
    void ReadSortKeys() override;

    // Images count the frames their pixel data holds (at least 1); every
    // other kind counts 1, as a leaf without frames does in a series.
    std::uint32_t GetFrameCount() const override;
    bool IsMultiFrame() const override { return GetFrameCount() > 1; }
    void UpdateAnnotations() override {}

private:
    std::atomic<std::int32_t> m_frames{1};
};
