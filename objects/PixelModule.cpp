#include "objects/PixelModule.h"

#include "foundation/LoadableModule.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Every picture drawn asks: after the first success the table is read
// without taking the loader's lock.
std::atomic<const PixelModuleApi*> g_loaded{nullptr};

} // namespace

const PixelModuleApi* LoadPixelModule(QString* error)
{
    if (const PixelModuleApi* api = g_loaded.load(std::memory_order_acquire))
        return api;
    using Entry = const PixelModuleApi* (*)();
    QString why;
    const PixelModuleApi* api = nullptr;
    if (auto entry = reinterpret_cast<Entry>(LoadModuleEntry("quorvantis-pixels.so", "QvPixelModuleApi", &why))) {
        api = entry();
        if (api && api->version != kPixelModuleVersion) {
            why = QStringLiteral("The program part quorvantis-pixels.so belongs to another build of the program");
            api = nullptr;
        }
    }
    if (!api) {
        static std::once_flag once;
        std::call_once(once, [&why] { std::fprintf(stderr, "%s\n", qPrintable(why)); });
        if (error)
            *error = why;
        return nullptr;
    }
    g_loaded.store(api, std::memory_order_release);
    return api;
}

void ForgetPixelModuleForTests()
{
    g_loaded.store(nullptr, std::memory_order_release);
}
