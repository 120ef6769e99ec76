#include "objects/SrModule.h"

#include "foundation/LoadableModule.h"

const SrModuleApi* LoadSrModule(QString* error)
{
    return static_cast<const SrModuleApi*>(
        LoadModuleTable("quorvantis-sr.so", "QvSrModuleApi", kSrModuleVersion, error));
}
