/*
 * Holds one process-wide picture lookup behind a mutex, both created on first use.
 */
#include "graphics/ResourcePictures.h"

#include <mutex>

namespace {

std::mutex& LookupMutex()
{
    static std::mutex mutex;
    return mutex;
}

ResourcePictureLookup& Lookup()
{
    static ResourcePictureLookup lookup;
    return lookup;
}

} // namespace

void SetResourcePictureLookup(ResourcePictureLookup lookup)
{
    std::lock_guard lock(LookupMutex());
    Lookup() = std::move(lookup);
}

QImage LoadResourcePicture(int id)
{
    // Called on a copy after the lock is released, so a lookup may itself load pictures without
    // deadlocking.
    ResourcePictureLookup lookup;
    {
        std::lock_guard lock(LookupMutex());
        lookup = Lookup();
    }
    return lookup ? lookup(id) : QImage();
}
