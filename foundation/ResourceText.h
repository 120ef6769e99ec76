#pragma once
// The one look-up of string-table texts. They come from the program's
// resources (ResourceStore); a look-up installed here takes their place
// (another language, tests). Safe from any thread.

#include <QString>

#include <functional>
#include <optional>

using ResourceTextLookup = std::function<std::optional<QString>(unsigned id)>;

// Installs (or, with an empty function, removes) a look-up used instead of
// the string table.
void SetResourceTextLookup(ResourceTextLookup lookup);

// The text of `id`; "String not found!!!" when it has none. Never fails.
QString LoadResString(unsigned id);

// The text of `id`, else `fallback` (callers that carry the English text).
QString ResourceText(unsigned id, const QString& fallback);
