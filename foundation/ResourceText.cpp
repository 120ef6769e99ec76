/*
 * Finds a text by its number, in the installed look-up if there is one, else in the string table;
 * the two never mix, so an id the look-up lacks goes straight to the caller's fallback.
 */
#include "foundation/ResourceText.h"

#include "platform/Resources.h"

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex g_mutex;
ResourceTextLookup g_lookup;

std::optional<QString> Find(unsigned id)
{
    {
        // Held while the look-up runs, which therefore must not call SetResourceTextLookup: that
        // would wait for this very lock.
        std::shared_lock<std::shared_mutex> lock(g_mutex);
        if (g_lookup)
            return g_lookup(id);
    }
    return ResourceStore::String(id);
}

} // namespace

void SetResourceTextLookup(ResourceTextLookup lookup)
{
    std::unique_lock<std::shared_mutex> lock(g_mutex);
    g_lookup = std::move(lookup);
}

QString LoadResString(unsigned id)
{
    return Find(id).value_or(QStringLiteral("String not found!!!"));
}

QString ResourceText(unsigned id, const QString& fallback)
{
    return Find(id).value_or(fallback);
}
