#include "objects/DataDictionary.h"

#include "objects/DataDictionaryInstall.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcobject.h>

std::jthread PreloadDataDictionary()
{
    // A process whose main() did not install the compiled table gets it here
    // while it still runs alone.
    if (std::jthread filler = InstallDataDictionary(); filler.joinable())
        return filler;
    // Filled from the table already, or being filled: a reader waits for
    // it on the dictionary's lock, and no thread is needed.
    if (DataDictionaryFromTable())
        return {};
    return std::jthread([] {
        dcmDataDict.rdlock();
        dcmDataDict.rdunlock();
    });
}

void ConfigureDicomReading()
{
    // Filled before this returns when it is filled here.
    InstallDataDictionary();
    dcmEnableUnknownVRConversion.set(OFTrue);
    dcmIgnoreParsingErrors.set(OFTrue);
}
