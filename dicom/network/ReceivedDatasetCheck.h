#pragma once
// A received file is kept only when it holds what its sender announced. The
// viewer reads with DCMTK's parse errors tolerated (a process-wide setting,
// other threads rely on it), under which random bytes or text also "read";
// this check walks the encoded bytes on its own and tolerates nothing.

#include <QString>

#include <string>
#include <string_view>

// Whether the file is a meta header followed by a dataset that parses to its
// last byte: every element's length fits, tags ascend within each item,
// explicit VRs are two capital letters, sequences and items close as they
// open. A deflated dataset is not walked (true when the rest is sound). How
// deep it may nest is left to the reading of the file that follows: only a
// nesting deeper than any reading keeps is refused here.
// `why` (when given) receives the first fault found.
bool IsWellFormedDicomFile(const QString& path, std::string* why = nullptr);
// The same for the bytes of a whole file (from the preamble on) already in memory.
bool IsWellFormedDicom(std::string_view file, std::string* why = nullptr);
