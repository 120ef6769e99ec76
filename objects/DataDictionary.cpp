#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>

std::jthread PreloadDataDictionary()
{
    return std::jthread([] {
        dcmDataDict.rdlock();
        dcmDataDict.rdunlock();
    });
}
