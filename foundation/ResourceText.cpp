#include "foundation/ResourceText.h"

#include "platform/Resources.h"

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex g_mutex;
ResourceTextLookup g_lookup;

} // namespace

void SetResourceTextLookup(ResourceTextLookup lookup)
{
    std::unique_lock<std::shared_mutex> lock(g_mutex);
    g_lookup = std::move(lookup);
}

QString ResourceText(unsigned id, const QString& fallback)
{
    {
        std::shared_lock<std::shared_mutex> lock(g_mutex);
        if (g_lookup) {
            if (std::optional<QString> text = g_lookup(id))
                return *text;
            return fallback;
        }
    }
    if (std::optional<QString> text = ResourceStore::String(id))
        return *text;
    return fallback;
}
