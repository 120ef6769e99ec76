/*
 * Forwards each annotation call to the database that is open at that moment. The methods ask
 * Usable anew and hold its shared pointer until the call ends, so switching databases meanwhile
 * cannot destroy the object in use. Without a usable database, loading gives an empty result, and
 * saving and deleting do nothing.
 */
#include "app/frame/AnnotationStoreAdapter.h"

#include "database/QVDatabase.h"

std::shared_ptr<CQVDatabase> CDatabaseAnnotationStore::Usable() const
{
    // Calling an empty std::function would throw, so it is tested first.
    std::shared_ptr<CQVDatabase> database = m_current ? m_current() : nullptr;
    if (!database || !database->HasConnection() || !database->TableExists(QStringLiteral("annotations")))
        return nullptr;
    return database;
}

bool CDatabaseAnnotationStore::IsAvailable() const
{
    return Usable() != nullptr;
}

AnnotationsByFrame CDatabaseAnnotationStore::LoadAnnotations(const QString& filePath) const
{
    const std::shared_ptr<CQVDatabase> database = Usable();
    return database ? database->LoadAnnotations(filePath) : AnnotationsByFrame{};
}

void CDatabaseAnnotationStore::SaveAnnotations(const QString& filePath, const CImageObject& image)
{
    if (const std::shared_ptr<CQVDatabase> database = Usable())
        database->SaveAnnotations(filePath, image);
}

void CDatabaseAnnotationStore::SaveAnnotationsBatch(const std::vector<std::pair<QString, const CImageObject*>>& images)
{
    if (const std::shared_ptr<CQVDatabase> database = Usable())
        database->SaveAnnotationsBatch(images);
}

void CDatabaseAnnotationStore::DeleteAllAnnotations()
{
    if (const std::shared_ptr<CQVDatabase> database = Usable())
        database->DeleteAllAnnotations();
}
