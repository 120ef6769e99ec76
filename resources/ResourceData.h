#pragma once
// The compiled-in resource data of the program (resources/). Linking
// qv_resources is enough to make it available to ResourceStore; this call
// only guarantees the registration where a linker could drop it.
void EnsureResourceData();
