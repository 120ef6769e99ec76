#include "platform/HookRegistry.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<QString, std::function<bool()>> hooks; // sorted by name
};

// Filled by the declarations of static initialisation, in any order.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

void HookRegistry::Declare(const QString& name, std::function<bool()> installed)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.hooks[name] = std::move(installed);
}

QStringList HookRegistry::Declared()
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    QStringList names;
    for (const auto& [name, installed] : registry.hooks)
        names.append(name);
    return names;
}

QStringList HookRegistry::Empty()
{
    std::map<QString, std::function<bool()>> hooks;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        hooks = registry.hooks;
    }
    // The tests run outside the lock: they may read hooks guarded by locks of their own.
    QStringList names;
    for (const auto& [name, installed] : hooks)
        if (!installed || !installed())
            names.append(name);
    return names;
}

HookDeclaration::HookDeclaration(const char* name, std::function<bool()> installed)
{
    HookRegistry::Declare(QString::fromUtf8(name), std::move(installed));
}
