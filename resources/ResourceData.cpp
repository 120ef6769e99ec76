#include "resources/ResourceData.h"

#include <QtGlobal>

void EnsureResourceData()
{
    // Registering the same data twice is harmless for Qt's resource system.
    Q_INIT_RESOURCE(qv_resource_data);
}
