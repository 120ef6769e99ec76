/*
 * Carries a change made on an option page to the open documents and to the settings file; without
 * an application object the document calls do nothing.
 */
#include "app/options/OptionBroadcast.h"

#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "settings/SettingsManager.h"

void ForEveryDocument(const std::function<void(CQuorvantisDoc*)>& action)
{
    if (CQuorvantisApp* app = CQuorvantisApp::Instance())
        app->ForEachDocument(action);
}

void NotifyEveryDocument(unsigned hint)
{
    ForEveryDocument([hint](CQuorvantisDoc* document) { document->Notify(nullptr, hint, nullptr); });
}

void SaveSettingsNow()
{
    settings::GetSettingsManager().Save();
}
