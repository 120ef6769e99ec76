#pragma once
// The settings sections stored as "settings.xml": looked for in the user's
// settings folder, then in the program's; always written to the user's.

#include "settings/SettingsFactory.h"

#include <QString>

#include <functional>
#include <memory>

class XmlDocument;

namespace settings {

// $XDG_CONFIG_HOME/Quorvantis/settings/ with a trailing "/".
QString GetUserSettingsFolder();
// The program's data folder's settings/ with a trailing "/".
QString GetProgramSettingsFolder();
// Points the program's settings folder elsewhere (empty: the data folder's).
// Start-up code and tests may set it.
void SetProgramSettingsFolder(const QString& folder);
// The user folder's path for the name when a file (not a folder) is there,
// else the program folder's path, whether or not a file is there.
QString FindSettingsFile(const QString& name);

// Receives the messages the settings store shows ("Failed to load ...").
// The application routes them to its message box; the default prints them.
using ErrorReporter = std::function<void(const QString& message)>;
void SetErrorReporter(ErrorReporter reporter);
void ReportError(const QString& message);

class CXMLSettingsFactory : public ISettingsFactory
{
public:
    CXMLSettingsFactory();
    ~CXMLSettingsFactory() override;

    bool LoadAll(CSettingsManager& manager) override;
    bool SaveAll(CSettingsManager& manager) override;

#define QV_SECTION_IO(Section)                                                                                         \
    std::unique_ptr<Section> Read##Section() override;                                                                 \
    bool Write##Section(const Section* section) override;
    QV_SETTINGS_SECTIONS(QV_SECTION_IO)
#undef QV_SECTION_IO

    // The application section of "settings.xml" as the file stands, for a
    // decision taken before the settings are loaded: defaults when there is
    // no usable file. Nothing is reported and nothing is changed: a broken
    // file stays where it is for the load that reports it, and no password
    // moves.
    static std::unique_ptr<Application> PeekApplication();

    // The parsed "settings.xml", entered at its "settings" element, or null
    // when there is none or it is broken (then the message is shown and a
    // broken file of the user's is moved aside so a later save cannot
    // overwrite it).
    XmlDocument* GetReadDocument();
    XmlDocument* GetWriteDocument();

    // Node passwords the last ReadDicomServers found in the clear, and how
    // many of them the secret store keeps beyond this run.
    struct PlainPasswords {
        int found = 0;
        int kept = 0;
    };
    int PlainPasswordsFound() const
    {
        return m_plainPasswords.found;
    }
    int PlainPasswordsKept() const
    {
        return m_plainPasswords.kept;
    }

private:
    // Every section but CustomOverlay is read and written by one loop over
    // its element's format (XMLSettingsSections.cpp).
    template <class Section> std::unique_ptr<Section> ReadSection();
    template <class Section> bool WriteSection(const Section* section);

    std::unique_ptr<XmlDocument> readDocument;
    std::unique_ptr<XmlDocument> writeDocument;
    PlainPasswords m_plainPasswords;
};

} // namespace settings
