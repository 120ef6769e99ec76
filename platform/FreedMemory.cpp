#include "platform/FreedMemory.h"

#include <malloc.h>

void ReturnFreedMemoryToSystem()
{
    ::malloc_trim(0);
}
