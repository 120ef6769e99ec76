/*
 * Fetches the splash module's function table through the shared module loader.
 */
#include "app/start/SplashModule.h"

#include "foundation/LoadableModule.h"

const SplashModuleApi* LoadSplashModule(QString* error)
{
    // The second name must match the extern "C" function in SplashModuleEntry.cpp.
    return LoadModuleTable<SplashModuleApi>("quorvantis-splash.so", "QvSplashModuleApi", kSplashModuleVersion, error);
}
