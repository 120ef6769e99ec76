/*
 * Asks the module loader for the functional-group reader's table by file name, exported function
 * and expected version.
 */
#include "model/FrameGroupsModule.h"

#include "foundation/LoadableModule.h"

#include <QString>

const FrameGroupsModuleApi* LoadFrameGroupsModule(QString* error)
{
    return LoadModuleTable<FrameGroupsModuleApi>("quorvantis-frames.so", "QvFrameGroupsModuleApi",
                                                 kFrameGroupsModuleVersion, error);
}
