#pragma once
// Writes one section through the settings writer and answers the XML text,
// so tests compare whole sections at once.

#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"
#include "settings/XmlDocument.h"

namespace sectionxml {

using namespace settings;

inline bool Write(CXMLSettingsFactory& f, const Application* s)
{
    return f.WriteApplication(s);
}
inline bool Write(CXMLSettingsFactory& f, const CustomWindowLevels* s)
{
    return f.WriteCustomWindowLevels(s);
}
inline bool Write(CXMLSettingsFactory& f, const CustomOverlay* s)
{
    return f.WriteCustomOverlay(s);
}
inline bool Write(CXMLSettingsFactory& f, const Animation* s)
{
    return f.WriteAnimation(s);
}
inline bool Write(CXMLSettingsFactory& f, const ExportImage* s)
{
    return f.WriteExportImage(s);
}
inline bool Write(CXMLSettingsFactory& f, const ExportVideo* s)
{
    return f.WriteExportVideo(s);
}
inline bool Write(CXMLSettingsFactory& f, const ExportDicom* s)
{
    return f.WriteExportDicom(s);
}
inline bool Write(CXMLSettingsFactory& f, const Annotation* s)
{
    return f.WriteAnnotation(s);
}
inline bool Write(CXMLSettingsFactory& f, const Overlay* s)
{
    return f.WriteOverlay(s);
}
inline bool Write(CXMLSettingsFactory& f, const Print* s)
{
    return f.WritePrint(s);
}
inline bool Write(CXMLSettingsFactory& f, const FavoriteTags* s)
{
    return f.WriteFavoriteTags(s);
}
inline bool Write(CXMLSettingsFactory& f, const CopyToFolder* s)
{
    return f.WriteCopyToFolder(s);
}
inline bool Write(CXMLSettingsFactory& f, const ExportText* s)
{
    return f.WriteExportText(s);
}
inline bool Write(CXMLSettingsFactory& f, const DicomServers* s)
{
    return f.WriteDicomServers(s);
}
inline bool Write(CXMLSettingsFactory& f, const DicomBrowser* s)
{
    return f.WriteDicomBrowser(s);
}
inline bool Write(CXMLSettingsFactory& f, const View* s)
{
    return f.WriteView(s);
}
inline bool Write(CXMLSettingsFactory& f, const CommonExport* s)
{
    return f.WriteCommonExport(s);
}
inline bool Write(CXMLSettingsFactory& f, const Anonymize* s)
{
    return f.WriteAnonymize(s);
}
inline bool Write(CXMLSettingsFactory& f, const CommonBatch* s)
{
    return f.WriteCommonBatch(s);
}
inline bool Write(CXMLSettingsFactory& f, const Database* s)
{
    return f.WriteDatabase(s);
}

template <class T> QString Xml(const T* section)
{
    CXMLSettingsFactory factory;
    factory.GetWriteDocument();
    Write(factory, section);
    return factory.GetWriteDocument()->ToText();
}

// Calls f with a null pointer of every section type.
template <class F> void ForEachSectionType(F f)
{
    f(static_cast<Application*>(nullptr));
    f(static_cast<CustomWindowLevels*>(nullptr));
    f(static_cast<CustomOverlay*>(nullptr));
    f(static_cast<Animation*>(nullptr));
    f(static_cast<ExportImage*>(nullptr));
    f(static_cast<ExportVideo*>(nullptr));
    f(static_cast<ExportDicom*>(nullptr));
    f(static_cast<Annotation*>(nullptr));
    f(static_cast<Overlay*>(nullptr));
    f(static_cast<Print*>(nullptr));
    f(static_cast<FavoriteTags*>(nullptr));
    f(static_cast<CopyToFolder*>(nullptr));
    f(static_cast<ExportText*>(nullptr));
    f(static_cast<DicomServers*>(nullptr));
    f(static_cast<DicomBrowser*>(nullptr));
    f(static_cast<View*>(nullptr));
    f(static_cast<CommonExport*>(nullptr));
    f(static_cast<Anonymize*>(nullptr));
    f(static_cast<CommonBatch*>(nullptr));
    f(static_cast<Database*>(nullptr));
}

} // namespace sectionxml
