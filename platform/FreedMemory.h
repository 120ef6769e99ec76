#pragma once
// The C library keeps memory a program freed for its next allocations; after a
// large release (data sets parsed and let go) it can hand the free parts back
// to the system, so that the process does not keep the peak of a burst.

// Returns what the allocator holds free to the system (it costs a walk of the
// allocator's free lists: call it after large releases, not routinely).
void ReturnFreedMemoryToSystem();
