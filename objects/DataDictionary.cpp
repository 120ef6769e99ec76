#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcobject.h>

std::jthread PreloadDataDictionary()
{
    return std::jthread([] {
        dcmDataDict.rdlock();
        dcmDataDict.rdunlock();
    });
}

void ConfigureDicomReading()
{
    dcmEnableUnknownVRConversion.set(OFTrue);
    dcmIgnoreParsingErrors.set(OFTrue);
}
