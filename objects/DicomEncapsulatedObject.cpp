#include "objects/DicomEncapsulatedObject.h"

#include <QFileInfo>

CDicomEncapsulatedObject::CDicomEncapsulatedObject(CollectionObjectType type, QStringView filePath) : CDicomObject(type)
{
    SetPath(filePath);
}

CDicomEncapsulatedObject::CDicomEncapsulatedObject(CDicomObject&& other) : CDicomObject(std::move(other))
{
    SetPath(other.GetPath());
}

bool CDicomEncapsulatedObject::Open(bool progressive, bool showJob)
{
    if (!GetDocumentPath().isEmpty())
        return true;
    const QString filePath = GetPath();
    return Load(filePath, progressive, showJob);
}

bool CDicomEncapsulatedObject::Load(QStringView filePath, bool, bool)
{
    SetPath(filePath);
    if (!LoadFileFormat())
        return false;
    const bool valid = IsValidDocument();
    // The icon is drawn into a 100 x 100 rectangle of image coordinates.
    rect = BaseRect{0.0f, 0.0f, 100.0f, 100.0f};
    return valid && ExtractDocument();
}

bool CDicomEncapsulatedObject::IsLoaded() const
{
    // The working copy is what extraction and exports read; asking for it makes it.
    auto* self = const_cast<CDicomEncapsulatedObject*>(this);
    return self->GetFileFormat() != nullptr && !GetDocumentPath().isEmpty();
}

QString CDicomEncapsulatedObject::GetDocumentPath() const
{
    if (documentPath.isEmpty())
        return {};
    const QFileInfo info(documentPath);
    return info.exists() && !info.isDir() ? documentPath : QString();
}
