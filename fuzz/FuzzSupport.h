#pragma once
// Shared setup of the fuzzing entry points: a private HOME and temporary
// folder, DCMTK as the program configures it (parse errors ignored, known UN
// elements re-read, logging off), the program's decoders, and a scratch
// folder the inputs are written to (the code under test reads files).
#include <QString>

#include <cstddef>
#include <cstdint>

// Idempotent; every entry point calls it first.
void FuzzInit();
// The scratch folder, with a trailing '/'.
QString FuzzScratchFolder();
// Writes the input to `name` in the scratch folder (replacing it); the path,
// or empty text when it cannot be written.
QString WriteScratchFile(const QString& name, const std::uint8_t* data, std::size_t size);
