#include "model/FrameGroupsModule.h"

#include "foundation/LoadableModule.h"

#include <QString>

const FrameGroupsModuleApi* LoadFrameGroupsModule(QString* error)
{
    return static_cast<const FrameGroupsModuleApi*>(
        LoadModuleTable("quorvantis-frames.so", "QvFrameGroupsModuleApi", kFrameGroupsModuleVersion, error));
}
