#include "objects/DsrObject.h"

#include "objects/DicomClassification.h"
#include "objects/SrModule.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

void SrDocumentDeleter::operator()(DSRDocument* document) const
{
    // A document exists only when the module that made it was loaded.
    if (const SrModuleApi* sr = LoadSrModule())
        sr->destroy(document);
}

CDsrObject::CDsrObject(QStringView filePath) : CDicomObject(CollectionTypeStructuredReport)
{
    SetPath(filePath);
}

CDsrObject::CDsrObject(CDicomObject&& other) : CDicomObject(std::move(other))
{
    SetPath(other.GetPath());
    type = CollectionTypeStructuredReport;
}

CDsrObject::~CDsrObject() = default;

bool CDsrObject::Open(bool progressive, bool showJob)
{
    if (IsLoaded())
        return true;
    const QString filePath = GetPath();
    return Load(filePath, progressive, showJob);
}

bool CDsrObject::Load(QStringView filePath, bool, bool)
{
    SetPath(filePath);
    if (!LoadFileFormat())
        return false;
    auto datasetLock = LockLoadedDataset();
    DcmDataset* dataset = GetLoadedDataset();
    if (!dataset)
        return false;
    // The report reader says on the toolkit's log why it refuses any other
    // class (an image that did not open is tried as a report too): what it
    // cannot read is not handed to it.
    if (!IsStructuredReport(this))
        return false;
    const SrModuleApi* sr = LoadSrModule();
    if (!sr)
        return false;
    document.reset(sr->read(*dataset));
    return document != nullptr;
}

bool CDsrObject::IsLoaded() const
{
    return document != nullptr;
}
