/*
 * Opens the report module by file name, table symbol and expected version.
 */
#include "objects/SrModule.h"

#include "foundation/LoadableModule.h"

const SrModuleApi* LoadSrModule(QString* error)
{
    return LoadModuleTable<SrModuleApi>("quorvantis-sr.so", "QvSrModuleApi", kSrModuleVersion, error);
}
