#pragma once
// Where the document keeps annotations between sessions: the local study
// database, which lives in a layer above the document. The application
// installs it when a database is open; without one nothing is stored.
#include "annotations/AnnotationsByFrame.h"

#include <QString>

#include <utility>
#include <vector>

class CImageObject;

class IAnnotationStore
{
public:
    virtual ~IAnnotationStore() = default;
    // A connection with the program's tables.
    virtual bool IsAvailable() const = 0;
    // Annotations stored for the file, without owner.
    virtual AnnotationsByFrame LoadAnnotations(const QString& filePath) const = 0;
    // The file's rows become the image's current annotations, in one transaction.
    virtual void SaveAnnotations(const QString& filePath, const CImageObject& image) = 0;
    // The same for several images together, in one transaction.
    virtual void SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images) = 0;
    virtual void DeleteAllAnnotations() = 0;
};

// UI thread. The store outlives its installation; null removes it.
void SetAnnotationStore(IAnnotationStore* store);
IAnnotationStore* GetAnnotationStore();
