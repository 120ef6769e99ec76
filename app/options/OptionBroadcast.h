#pragma once
// How an option page's change reaches every open window: one call, or one
// notification with no sender and no data, on every open document.
#include <functional>

class CQuorvantisDoc;

void ForEveryDocument(const std::function<void(CQuorvantisDoc*)>& action);
void NotifyEveryDocument(unsigned hint);
// Writes the settings file now (only when some section is modified).
void SaveSettingsNow();
