/*
 * Import leaves that hold only their file: one CDicomFileObject serves first as header reader,
 * then, once Classify has set its kind, as the leaf itself.
 */
#include "import/ImportObjectKinds.h"

#include "model/DicomFileObject.h"
#include "objects/DicomClassification.h"

namespace {

class FileKinds final : public IImportObjectKinds
{
public:
    std::shared_ptr<CDicomObject> MakeReader(const QString& path) const override
    {
        // The image kind is provisional; Classify replaces it once the header is read.
        return std::make_shared<CDicomFileObject>(CollectionTypeDicomImage, path);
    }

    std::shared_ptr<CDicomObject> Classify(const std::shared_ptr<CDicomObject>& read, bool dropNonImage) const override
    {
        const CollectionObjectType kind = LeafKind(read.get(), dropNonImage);
        if (kind == CollectionTypeNone)
            return nullptr;
        // The cast is unchecked, so `read` must come from this class's MakeReader; another type
        // would be undefined behaviour.
        std::static_pointer_cast<CDicomFileObject>(read)->SetKind(kind);
        return read;
    }

    // Nothing is decoded: a file opened alone is filed as a folder scan
    // files it, an image only with a frame of pixel data.
    std::shared_ptr<CDicomObject> OpenAlone(const std::shared_ptr<CDicomObject>& read, const QString&) const override
    {
        std::shared_ptr<CDicomObject> leaf = Classify(read, true);
        // `leaf` is null here when Classify found no kind, so IsFiledByScan receives null too.
        return IsFiledByScan(leaf.get()) ? leaf : nullptr;
    }

    std::shared_ptr<CCollectionObject> OpenPicture(const QString&) const override { return nullptr; }

    std::shared_ptr<CDicomObject> MakeLeaf(CollectionObjectType kind, const QString& path) const override
    {
        return std::make_shared<CDicomFileObject>(kind, path);
    }
};

} // namespace

const IImportObjectKinds& FileObjectKinds()
{
    // Built on first call and shared by all callers; it holds no state.
    static const FileKinds kinds;
    return kinds;
}
