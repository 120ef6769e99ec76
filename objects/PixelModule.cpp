#include "objects/PixelModule.h"

#include "foundation/LoadableModule.h"

#include <atomic>

namespace {

// Every picture drawn asks: after the first success the table is read
// without taking the loader's lock.
std::atomic<const PixelModuleApi*> g_loaded{nullptr};

} // namespace

const PixelModuleApi* LoadPixelModule(QString* error)
{
    if (const PixelModuleApi* api = g_loaded.load(std::memory_order_acquire))
        return api;
    const auto* api = static_cast<const PixelModuleApi*>(
        LoadModuleTable("quorvantis-pixels.so", "QvPixelModuleApi", kPixelModuleVersion, error));
    if (api)
        g_loaded.store(api, std::memory_order_release);
    return api;
}

void ForgetPixelModuleForTests()
{
    g_loaded.store(nullptr, std::memory_order_release);
}
