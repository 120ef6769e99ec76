#pragma once
// The local database as the document's annotation store. It follows the
// database the application has open now, so a switch of databases needs no
// new installation.
#include "document/AnnotationStore.h"

#include <functional>
#include <memory>

class CQVDatabase;

class CDatabaseAnnotationStore final : public IAnnotationStore
{
public:
    explicit CDatabaseAnnotationStore(std::function<std::shared_ptr<CQVDatabase>()> current)
        : m_current(std::move(current))
    {
    }

    bool IsAvailable() const override;
    AnnotationsByFrame LoadAnnotations(const QString& filePath) const override;
    void SaveAnnotations(const QString& filePath, const CImageObject& image) override;
    void SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images) override;
    void DeleteAllAnnotations() override;

private:
    // The open database when it has a connection and the program's tables.
    std::shared_ptr<CQVDatabase> Usable() const;

    std::function<std::shared_ptr<CQVDatabase>()> m_current;
};
