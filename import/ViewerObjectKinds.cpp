// The viewer's leaves, and the import that makes them by default. Apart from
// the import itself so that a program importing with other kinds links none
// of these leaves, nor their decoding and drawing libraries.
#include "import/ImportObjectKinds.h"
#include "import/QVImportFactory.h"

#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomClassification.h"
#include "objects/DicomPDFObject.h"
#include "objects/DicomVideoObject.h"
#include "objects/DsrObject.h"

namespace {

// A file that did not open as an image is tried as a report, a video and a
// PDF in turn; each takes over the dataset already read instead of parsing
// the file again. Null when it is none of them.
std::shared_ptr<CDicomObject> TakeOverAsDocument(CDCMImageObject& image, const QString& path)
{
    image.DropImageLoad();
    auto report = std::make_shared<CDsrObject>(std::move(image));
    if (report->Load(path, true, true))
        return report;
    auto video = std::make_shared<CDicomVideoObject>(std::move(*report));
    if (video->Load(path, true, true))
        return video;
    auto pdf = std::make_shared<CDicomPDFObject>(std::move(*video));
    if (pdf->Load(path, true, true))
        return pdf;
    return nullptr;
}

class ViewerKinds final : public IImportObjectKinds
{
public:
    std::shared_ptr<CDicomObject> MakeReader(const QString& path) const override
    {
        return std::make_shared<CDCMImageObject>(path);
    }

    std::shared_ptr<CDicomObject> Classify(const std::shared_ptr<CDicomObject>& read, bool dropNonImage) const override
    {
        return ClassifyLoaded(std::static_pointer_cast<CDCMImageObject>(read), dropNonImage);
    }

    std::shared_ptr<CDicomObject> OpenAlone(const std::shared_ptr<CDicomObject>& read,
                                            const QString& path) const override
    {
        auto image = std::static_pointer_cast<CDCMImageObject>(read);
        // Only a file with a frame of pixel data is tried as an image: a
        // report, video or document would otherwise be announced to the user
        // as an image that could not be read.
        if (HoldsImagePixels(image.get()) && image->Load(path, true, true))
            return image;
        return TakeOverAsDocument(*image, path);
    }

    std::shared_ptr<CCollectionObject> OpenPicture(const QString& path) const override
    {
        auto picture = std::make_shared<CCommonImageObject>(QString());
        if (picture->Load(path, false, false))
            return picture;
        return nullptr;
    }

    std::shared_ptr<CDicomObject> MakeLeaf(CollectionObjectType kind, const QString& path) const override
    {
        switch (kind) {
        case CollectionTypeStructuredReport:
            return std::make_shared<CDsrObject>(path);
        case CollectionTypeVideo:
            return std::make_shared<CDicomVideoObject>(path);
        case CollectionTypePdf:
            return std::make_shared<CDicomPDFObject>(path);
        default:
            return std::make_shared<CDCMImageObject>(path);
        }
    }
};

} // namespace

const IImportObjectKinds& ViewerObjectKinds()
{
    static const ViewerKinds kinds;
    return kinds;
}

CQVImportFactory::CQVImportFactory() : CQVImportFactory(ViewerObjectKinds()) {}

std::shared_ptr<CDicomContainer> ReadPathsQuietly(const QStringList& paths, const std::stop_token& stop)
{
    CWorker worker;
    worker.Run();
    // Files not yet read are dropped, and the wait for the batch ends with those being read.
    const std::stop_callback stopReading(stop, [&worker] { worker.RequestStop(); });
    CQVImportFactory factory;
    factory.SetMessageSink([](const QString&) {});
    auto container = std::dynamic_pointer_cast<CDicomContainer>(
        factory.AddToDicomContainer(paths, false, nullptr, false, &worker, nullptr, true, false));
    worker.Stop();
    return container;
}
