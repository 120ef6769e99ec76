#pragma once
// The settings sections the export dialogs read and write. A section the
// settings manager does not hold yet (nothing loaded) starts with its defaults.
#include "settings/SettingsManager.h"

#include <memory>

template <class Section> Section& ExportSection()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    if (!manager.Get<Section>())
        manager.Replace(std::make_unique<Section>());
    return *manager.Get<Section>();
}
