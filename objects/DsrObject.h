#pragma once
// A structured report or key-object selection document (type code 2). Not drawn
// in the image views; the report view renders its document.
#include "model/DicomObject.h"

#include <memory>

class DSRDocument;

// Frees a report through the module that read it (objects/SrModule.h).
struct SrDocumentDeleter {
    void operator()(DSRDocument* document) const;
};

class CDsrObject : public CDicomObject
{
public:
    explicit CDsrObject(QStringView filePath = {});
    // Takes over a classified object's files and keys and copies its path.
    explicit CDsrObject(CDicomObject&& other);
    ~CDsrObject() override;

    bool Open(bool progressive, bool showJob) override;
    // Loads the file and reads the report leniently: faulty content items are
    // skipped instead of failing the whole report. False as well when the
    // report module cannot be loaded.
    bool Load(QStringView filePath, bool progressive, bool showJob) override;
    // The report was read (even when only partly).
    bool IsLoaded() const override;

    DSRDocument* GetDocument() const { return document.get(); }

protected:
    std::unique_ptr<DSRDocument, SrDocumentDeleter> document;
};
