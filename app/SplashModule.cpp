/*
 * Fetches the splash library's table by name and expected version, as a typed pointer.
 */
#include "app/SplashModule.h"

#include "foundation/LoadableModule.h"

const SplashModuleApi* LoadSplashModule(QString* error)
{
    return static_cast<const SplashModuleApi*>(
        LoadModuleTable("quorvantis-splash.so", "QvSplashModuleApi", kSplashModuleVersion, error));
}
