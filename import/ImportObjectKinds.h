#pragma once
// The leaves an import makes. The import walks folders, archives and
// DICOMDIRs, reads each file's header once and files a leaf; its kinds decide
// which object holds the file. The viewer's leaves decode and draw; a run
// that copies, anonymizes or files studies needs each file alone, and with
// leaves of that kind its program maps none of the drawing libraries.
#include "model/CollectionObjectType.h"

#include <QString>

#include <memory>

class CCollectionObject;
class CDicomObject;

class IImportObjectKinds
{
public:
    // An object that reads the header of the file at `path` next (LoadFileFormat).
    virtual std::shared_ptr<CDicomObject> MakeReader(const QString& path) const = 0;
    // The leaf for a file whose header `read` (made by MakeReader) holds:
    // `read` itself or an object that took over its dataset; empty for a
    // non-image class when `dropNonImage` is set.
    virtual std::shared_ptr<CDicomObject> Classify(const std::shared_ptr<CDicomObject>& read,
                                                   bool dropNonImage) const = 0;
    // The leaf of a file opened by itself, its header already in `read`;
    // empty when no leaf of these kinds opens it.
    virtual std::shared_ptr<CDicomObject> OpenAlone(const std::shared_ptr<CDicomObject>& read,
                                                    const QString& path) const = 0;
    // An ordinary picture (not DICOM) opened by itself; empty when it does
    // not load or these kinds show no pictures.
    virtual std::shared_ptr<CCollectionObject> OpenPicture(const QString& path) const = 0;
    // A leaf of `kind` (a DICOM leaf code) for a directory record, read from
    // `path` when first opened.
    virtual std::shared_ptr<CDicomObject> MakeLeaf(CollectionObjectType kind, const QString& path) const = 0;

protected:
    ~IImportObjectKinds() = default;
};

// The viewer's leaves: images, reports, videos and PDF documents.
const IImportObjectKinds& ViewerObjectKinds();
// Leaves that hold their file alone, filed where the viewer's would be.
const IImportObjectKinds& FileObjectKinds();
