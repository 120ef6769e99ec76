// Annotation objects of an image to and from the annotation rows of its file.
#include "database/QVDatabase.h"

#include "annotations/QVFactory.h"
#include "model/DicomObject.h"
#include "objects/ImageObject.h"

namespace {

// Flattens an image into plain row values, so the later write no longer needs the image. The UID
// is filled in only for a CDicomObject; for other images it keeps its default. The file path is
// copied unchecked, so callers or the write functions must reject an empty one.
CQVDatabase::AnnotationSave MakeSave(const QString& filePath, const CImageObject& image)
{
    CQVDatabase::AnnotationSave save;
    save.filePath = filePath;
    if (const auto* dicom = dynamic_cast<const CDicomObject*>(&image))
        save.sopInstanceUid = dicom->GetSopInstanceUid();
    // Every frame held, not only those below the frame count: a long
    // multi-frame image that is still loading counts fewer frames.
    for (const auto& [frame, list] : image.annotations) {
        // The frame number becomes unsigned below, where -1 would turn into 4294967295.
        if (frame < 0)
            continue;
        for (const auto& entry : list) {
            // A frame's list can hold other objects than annotations. The cast gives null for
            // those and for empty pointers, and both are left out.
            const auto* annotation = dynamic_cast<const CAnnotationObject*>(entry.get());
            if (annotation == nullptr)
                continue;
            const AnnotationRecord r = MakeAnnotationRecord(*annotation);
            CQVDatabase::AnnotationRecord row;
            row.frameNumber = static_cast<uint32_t>(frame);
            row.type = r.type;
            // Left, top, right, bottom is the order LoadAnnotations reads back and the order of
            // the box columns; change them together.
            row.box[0] = r.box.left, row.box[1] = r.box.top, row.box[2] = r.box.right, row.box[3] = r.box.bottom;
            row.color = r.color;
            row.thickness = r.thickness;
            row.opacity = r.opacity;
            row.name = r.name;
            row.comment = r.comment;
            row.infoBox[0] = r.infoBox.left, row.infoBox[1] = r.infoBox.top;
            row.infoBox[2] = r.infoBox.right, row.infoBox[3] = r.infoBox.bottom;
            row.infoBoxPoint[0] = r.infoBoxPoint.x, row.infoBoxPoint[1] = r.infoBoxPoint.y;
            row.infoBoxPointSet = r.infoBoxPointSet;
            row.data = r.data;
            save.annotations.push_back(std::move(row));
        }
    }
    return save;
}

} // namespace

// Replaces what is stored for the file: an image without annotations clears its rows.
void CQVDatabase::SaveAnnotations(const QString& filePath, const CImageObject& image)
{
    const AnnotationSave save = MakeSave(filePath, image);
    SaveAnnotationRecords(save.filePath, save.sopInstanceUid, save.annotations);
}

void CQVDatabase::SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images)
{
    std::vector<AnnotationSave> saves;
    for (const auto& [path, image] : images)
        if (!path.isEmpty() && image != nullptr)
            saves.push_back(MakeSave(path, *image));
    SaveAnnotationRecordsBatch(saves);
}

AnnotationsByFrame CQVDatabase::LoadAnnotations(const QString& filePath) const
{
    AnnotationsByFrame out;
    for (const AnnotationRecord& row : LoadAnnotationRecords(filePath)) {
        ::AnnotationRecord r;
        r.type = row.type;
        r.box = {row.box[0], row.box[1], row.box[2], row.box[3]};
        r.color = row.color;
        r.thickness = row.thickness;
        r.opacity = row.opacity;
        r.name = row.name;
        r.comment = row.comment;
        r.infoBox = {row.infoBox[0], row.infoBox[1], row.infoBox[2], row.infoBox[3]};
        r.infoBoxPoint = {row.infoBoxPoint[0], row.infoBoxPoint[1]};
        r.infoBoxPointSet = row.infoBoxPointSet;
        r.data = row.data;
        // A record the factory can't turn into an object is dropped. The map is touched only after
        // success, so a frame with no usable row gets no entry.
        if (std::shared_ptr<CAnnotationObject> annotation = CreateAnnotationFromRecord(r))
            out[row.frameNumber].push_back(std::move(annotation));
    }
    return out;
}
