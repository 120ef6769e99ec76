#pragma once
// Persistence of the settings sections behind one interface: load and save
// everything, and one reader and one writer per section (ReadView,
// WriteView, ...; the list of sections is settings/Sections.h).

#include "settings/Sections.h"

#include <memory>

namespace settings {

class CSettingsManager;

class ISettingsFactory
{
public:
    virtual bool LoadAll(CSettingsManager& manager) = 0;
    virtual bool SaveAll(CSettingsManager& manager) = 0;
    virtual ~ISettingsFactory() = default;

    // Readers answer a new section, never null; a section missing from the
    // file answers the built-in defaults. Writers append the section to the
    // document being saved; false when the section is null or no save is
    // under way.
#define QV_SECTION_IO(Section)                                                                                         \
    virtual std::unique_ptr<Section> Read##Section() = 0;                                                              \
    virtual bool Write##Section(const Section* section) = 0;
    QV_SETTINGS_SECTIONS(QV_SECTION_IO)
#undef QV_SECTION_IO
};

} // namespace settings
