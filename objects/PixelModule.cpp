#include "objects/PixelModule.h"

#include "foundation/LoadableModule.h"

const PixelModuleApi* LoadPixelModule(QString* error)
{
    // The loader keeps what it looked up: a picture drawn asks again cheaply.
    return static_cast<const PixelModuleApi*>(
        LoadModuleTable("quorvantis-pixels.so", "QvPixelModuleApi", kPixelModuleVersion, error));
}
