#pragma once
// String-table texts for the few foundation functions that show words (month
// names). They come from the program's string table (ResourceStore); a
// lookup installed here takes its place (another language, tests). The
// English text is used when the id has no entry.

#include <QString>

#include <functional>
#include <optional>

using ResourceTextLookup = std::function<std::optional<QString>(unsigned id)>;

// Installs (or, with an empty function, removes) a lookup used instead of
// the string table. Lookups run on any thread.
void SetResourceTextLookup(ResourceTextLookup lookup);

// The table's text for `id`, else `fallback`.
QString ResourceText(unsigned id, const QString& fallback);
