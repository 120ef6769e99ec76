#pragma once
// Writes one section through the settings writer and answers the XML text,
// so tests compare whole sections at once.

#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"
#include "settings/XmlDocument.h"

namespace sectionxml {

using namespace settings;

#define QV_SECTION_WRITE(Section)                                                                                      \
    inline bool Write(CXMLSettingsFactory& f, const Section* s)                                                        \
    {                                                                                                                  \
        return f.Write##Section(s);                                                                                    \
    }
QV_SETTINGS_SECTIONS(QV_SECTION_WRITE)
#undef QV_SECTION_WRITE

template <class T> QString Xml(const T* section)
{
    CXMLSettingsFactory factory;
    factory.GetWriteDocument();
    Write(factory, section);
    return factory.GetWriteDocument()->ToText();
}

using settings::ForEachSectionType;

} // namespace sectionxml
