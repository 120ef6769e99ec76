#include "objects/DsrObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdoc.h>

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
    document = std::make_unique<DSRDocument>();
    const size_t flags = DSRTypes::RF_acceptUnknownRelationshipType | DSRTypes::RF_ignoreRelationshipConstraints |
                         DSRTypes::RF_ignoreContentItemErrors | DSRTypes::RF_skipInvalidContentItems;
    return document->read(*dataset, flags).good();
}

bool CDsrObject::IsLoaded() const
{
    return document != nullptr;
}
