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

    std::unique_ptr<CustomWindowLevels> ReadCustomWindowLevels() override;
    std::unique_ptr<CustomOverlay> ReadCustomOverlay() override;
    std::unique_ptr<Animation> ReadAnimation() override;
    std::unique_ptr<ExportImage> ReadExportImage() override;
    std::unique_ptr<ExportVideo> ReadExportVideo() override;
    std::unique_ptr<ExportDicom> ReadExportDicom() override;
    std::unique_ptr<Annotation> ReadAnnotation() override;
    std::unique_ptr<Overlay> ReadOverlay() override;
    std::unique_ptr<Application> ReadApplication() override;
    std::unique_ptr<Print> ReadPrint() override;
    std::unique_ptr<FavoriteTags> ReadFavoriteTags() override;
    std::unique_ptr<CopyToFolder> ReadCopyToFolder() override;
    std::unique_ptr<ExportText> ReadExportText() override;
    std::unique_ptr<DicomServers> ReadDicomServers() override;
    std::unique_ptr<DicomBrowser> ReadDicomBrowser() override;
    std::unique_ptr<View> ReadView() override;
    std::unique_ptr<CommonExport> ReadCommonExport() override;
    std::unique_ptr<Anonymize> ReadAnonymize() override;
    std::unique_ptr<CommonBatch> ReadCommonBatch() override;
    std::unique_ptr<Database> ReadDatabase() override;

    bool WriteCustomWindowLevels(const CustomWindowLevels* section) override;
    bool WriteCustomOverlay(const CustomOverlay* section) override;
    bool WriteAnimation(const Animation* section) override;
    bool WriteExportImage(const ExportImage* section) override;
    bool WriteExportVideo(const ExportVideo* section) override;
    bool WriteExportDicom(const ExportDicom* section) override;
    bool WriteAnnotation(const Annotation* section) override;
    bool WriteOverlay(const Overlay* section) override;
    bool WriteApplication(const Application* section) override;
    bool WritePrint(const Print* section) override;
    bool WriteFavoriteTags(const FavoriteTags* section) override;
    bool WriteCopyToFolder(const CopyToFolder* section) override;
    bool WriteExportText(const ExportText* section) override;
    bool WriteDicomServers(const DicomServers* section) override;
    bool WriteDicomBrowser(const DicomBrowser* section) override;
    bool WriteView(const View* section) override;
    bool WriteCommonExport(const CommonExport* section) override;
    bool WriteAnonymize(const Anonymize* section) override;
    bool WriteCommonBatch(const CommonBatch* section) override;
    bool WriteDatabase(const Database* section) override;

    // The parsed "settings.xml", or null when there is none or it is broken
    // (then the message is shown and a broken file of the user's is moved
    // aside so a later save cannot overwrite it).
    XmlDocument* GetReadDocument();
    XmlDocument* GetWriteDocument();

    // Node passwords the last ReadDicomServers found in the clear, and how
    // many of them the secret store keeps beyond this run.
    int PlainPasswordsFound() const { return plainPasswordsFound; }
    int PlainPasswordsKept() const { return plainPasswordsKept; }

private:
    // Restarts among the root's children and finds the section's element.
    XmlDocument* FindSection(const char* element);
    bool BeginSection(const void* section, const char* element, XmlDocument*& doc);

    std::unique_ptr<XmlDocument> readDocument;
    std::unique_ptr<XmlDocument> writeDocument;
    int plainPasswordsFound = 0;
    int plainPasswordsKept = 0;
};

} // namespace settings
