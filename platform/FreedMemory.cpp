#include "platform/FreedMemory.h"

#include <malloc.h>

void ReturnFreedMemoryToSystem()
{
    ::malloc_trim(0);
}

void BoundFreedMemoryKept()
{
    // By default glibc raises both sizes to that of each large block freed (up to 32 MiB mapped, 64 MiB kept): every
    // arena of the threads that read files (one for each thread that ran at once, up to eight a processor) then keeps
    // that much free at its end, which malloc_trim does not return (it returns the free end of the main arena only). A
    // listening viewer filing files all day kept hundreds of megabytes so. With the sizes fixed, a block of 1 MiB or
    // more is mapped and unmapped on its own, and an arena's free end beyond 2 MiB goes back to the system as soon as
    // it is freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
}
