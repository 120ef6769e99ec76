#pragma once
// String-table texts for the few foundation functions that show words
// (month names, remaining-time texts). The table itself belongs to the
// resource layer; it is reached through a lookup installed at start-up, and
// the English text is used while none is installed or the id has no entry.

#include <QString>

#include <functional>
#include <optional>

using ResourceTextLookup = std::function<std::optional<QString>(unsigned id)>;

// Installs (or, with an empty function, removes) the lookup. Call before
// worker threads start; lookups run on any thread.
void SetResourceTextLookup(ResourceTextLookup lookup);

// The table's text for `id`, else `fallback`.
QString ResourceText(unsigned id, const QString& fallback);
