#pragma once
// Persistence of the settings sections behind one interface: load and save
// everything, and one reader and one writer per section.

#include <memory>

namespace settings {

class CSettingsManager;
class Application;
class CustomWindowLevels;
class CustomOverlay;
class Animation;
class ExportImage;
class ExportVideo;
class ExportDicom;
class Annotation;
class Overlay;
class Print;
class FavoriteTags;
class CopyToFolder;
class ExportText;
class DicomServers;
class DicomBrowser;
class View;
class CommonExport;
class Anonymize;
class CommonBatch;
class Database;

class ISettingsFactory
{
public:
    virtual bool LoadAll(CSettingsManager& manager) = 0;
    virtual bool SaveAll(CSettingsManager& manager) = 0;
    virtual ~ISettingsFactory() = default;

    // Readers answer a new section, never null; a section missing from the
    // file answers the built-in defaults.
    virtual std::unique_ptr<CustomWindowLevels> ReadCustomWindowLevels() = 0;
    virtual std::unique_ptr<CustomOverlay> ReadCustomOverlay() = 0;
    virtual std::unique_ptr<Animation> ReadAnimation() = 0;
    virtual std::unique_ptr<ExportImage> ReadExportImage() = 0;
    virtual std::unique_ptr<ExportVideo> ReadExportVideo() = 0;
    virtual std::unique_ptr<ExportDicom> ReadExportDicom() = 0;
    virtual std::unique_ptr<Annotation> ReadAnnotation() = 0;
    virtual std::unique_ptr<Overlay> ReadOverlay() = 0;
    virtual std::unique_ptr<Application> ReadApplication() = 0;
    virtual std::unique_ptr<Print> ReadPrint() = 0;
    virtual std::unique_ptr<FavoriteTags> ReadFavoriteTags() = 0;
    virtual std::unique_ptr<CopyToFolder> ReadCopyToFolder() = 0;
    virtual std::unique_ptr<ExportText> ReadExportText() = 0;
    virtual std::unique_ptr<DicomServers> ReadDicomServers() = 0;
    virtual std::unique_ptr<DicomBrowser> ReadDicomBrowser() = 0;
    virtual std::unique_ptr<View> ReadView() = 0;
    virtual std::unique_ptr<CommonExport> ReadCommonExport() = 0;
    virtual std::unique_ptr<Anonymize> ReadAnonymize() = 0;
    virtual std::unique_ptr<CommonBatch> ReadCommonBatch() = 0;
    virtual std::unique_ptr<Database> ReadDatabase() = 0;

    // Writers append the section to the document being saved; false when the
    // section is null or no save is under way.
    virtual bool WriteCustomWindowLevels(const CustomWindowLevels* section) = 0;
    virtual bool WriteCustomOverlay(const CustomOverlay* section) = 0;
    virtual bool WriteAnimation(const Animation* section) = 0;
    virtual bool WriteExportImage(const ExportImage* section) = 0;
    virtual bool WriteExportVideo(const ExportVideo* section) = 0;
    virtual bool WriteExportDicom(const ExportDicom* section) = 0;
    virtual bool WriteAnnotation(const Annotation* section) = 0;
    virtual bool WriteOverlay(const Overlay* section) = 0;
    virtual bool WriteApplication(const Application* section) = 0;
    virtual bool WritePrint(const Print* section) = 0;
    virtual bool WriteFavoriteTags(const FavoriteTags* section) = 0;
    virtual bool WriteCopyToFolder(const CopyToFolder* section) = 0;
    virtual bool WriteExportText(const ExportText* section) = 0;
    virtual bool WriteDicomServers(const DicomServers* section) = 0;
    virtual bool WriteDicomBrowser(const DicomBrowser* section) = 0;
    virtual bool WriteView(const View* section) = 0;
    virtual bool WriteCommonExport(const CommonExport* section) = 0;
    virtual bool WriteAnonymize(const Anonymize* section) = 0;
    virtual bool WriteCommonBatch(const CommonBatch* section) = 0;
    virtual bool WriteDatabase(const Database* section) = 0;
};

} // namespace settings
