#pragma once
// The C library keeps memory a program freed for its next allocations; after a
// large release (data sets parsed and let go) it can hand the free parts back
// to the system, so that the process does not keep the peak of a burst.

// Returns what the allocator holds free to the system (it costs a walk of the
// allocator's free lists: call it after large releases, not routinely).
void ReturnFreedMemoryToSystem();

// Fixes the sizes from which the allocator maps a block of its own and returns
// the free end of a thread's arena, for the life of the process. Call it once,
// early in main.
void BoundFreedMemoryKept();
