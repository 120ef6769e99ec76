#pragma once
// The root of every user preference: one object per settings section, the
// persistence factory, the anonymization template store and the last open and
// save folders. Load and Save run on the UI thread. Work handed to another
// thread takes a Snapshot (a private copy) on the UI thread first, so a later
// change or reload never touches what the worker reads.

#include "settings/Animation.h"
#include "settings/Annotation.h"
#include "settings/Anonymize.h"
#include "settings/Application.h"
#include "settings/CommonBatch.h"
#include "settings/CommonExport.h"
#include "settings/CopyToFolder.h"
#include "settings/CustomOverlay.h"
#include "settings/CustomWindowLevels.h"
#include "settings/Database.h"
#include "settings/DicomBrowser.h"
#include "settings/DicomServers.h"
#include "settings/ExportDicom.h"
#include "settings/ExportImage.h"
#include "settings/ExportText.h"
#include "settings/ExportVideo.h"
#include "settings/FavoriteTags.h"
#include "settings/Overlay.h"
#include "settings/Print.h"
#include "settings/SettingsFactory.h"
#include "settings/View.h"

#include <QString>

#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace settings {

class CAnonymizeTemplateStore;

class CSettingsManager
{
public:
    CSettingsManager();
    ~CSettingsManager();
    CSettingsManager(const CSettingsManager&) = delete;
    CSettingsManager& operator=(const CSettingsManager&) = delete;

    // Defaults, then "settings.xml" and "overlay.xml", then the templates.
    void Load();
    // Writes "settings.xml" when any section is modified (flags stay set),
    // then the templates.
    void Save();
    void ResetToDefaults();
    bool IsModified() const;

    // Created with defaults when none is held yet.
    Application* GetApplication();
    CustomWindowLevels* GetCustomWindowLevels();
    // Valid after Load; null before.
    CustomOverlay* GetCustomOverlay() { return Get<CustomOverlay>(); }
    Animation* GetAnimation() { return Get<Animation>(); }
    ExportImage* GetExportImage() { return Get<ExportImage>(); }
    ExportVideo* GetExportVideo() { return Get<ExportVideo>(); }
    Annotation* GetAnnotation() { return Get<Annotation>(); }
    Overlay* GetOverlay() { return Get<Overlay>(); }
    Print* GetPrint() { return Get<Print>(); }
    FavoriteTags* GetFavoriteTags() { return Get<FavoriteTags>(); }
    ExportDicom* GetExportDicom() { return Get<ExportDicom>(); }
    CopyToFolder* GetCopyToFolder() { return Get<CopyToFolder>(); }
    ExportText* GetExportText() { return Get<ExportText>(); }
    DicomServers* GetDicomServers() { return Get<DicomServers>(); }
    DicomBrowser* GetDicomBrowser() { return Get<DicomBrowser>(); }
    View* GetView() { return Get<View>(); }
    CommonExport* GetCommonExport() { return Get<CommonExport>(); }
    Anonymize* GetAnonymize() { return Get<Anonymize>(); }
    CommonBatch* GetCommonBatch() { return Get<CommonBatch>(); }
    Database* GetDatabase() { return Get<Database>(); }
    CAnonymizeTemplateStore* GetTemplateStore() { return templateStore.get(); }
    ISettingsFactory* GetFactory() { return factory.get(); }

    template <class T> T* Get() { return std::get<std::unique_ptr<T>>(sections).get(); }
    template <class T> const T* Get() const { return std::get<std::unique_ptr<T>>(sections).get(); }
    // Replaces the held section (the old one is deleted).
    template <class T> void Replace(std::unique_ptr<T> section)
    {
        {
            std::lock_guard lock(snapshotMutex);
            std::get<std::unique_ptr<T>>(sections) = std::move(section);
        }
        if constexpr (std::is_same_v<T, DicomServers>)
            PublishNetworkSettings();
    }
    // A private copy of the section for work on another thread; null when
    // the section does not exist yet. Take it on the UI thread.
    template <class T> std::shared_ptr<const T> Snapshot() const
    {
        std::lock_guard lock(snapshotMutex);
        const T* held = std::get<std::unique_ptr<T>>(sections).get();
        return held ? std::make_shared<const T>(*held) : nullptr;
    }
    // The network section as network threads read it: an immutable copy the UI thread publishes, so a worker
    // never reads a string the options are changing. Replacing the section publishes it; code that edits the
    // held section in place calls PublishNetworkSettings afterwards (UI thread). Never null: the defaults
    // until the first publication.
    void PublishNetworkSettings();
    std::shared_ptr<const DicomServers> GetNetworkSettings() const;

    // The template store, kept alive for a run even when a reload replaces it.
    std::shared_ptr<const CAnonymizeTemplateStore> ShareTemplateStore() const;

    // Profile-backed last folders (with a trailing "/").
    QString GetLastOpenFolder();
    void SetLastOpenFolder(const QString& folder);
    QString GetLastSaveFolder();
    void SetLastSaveFolder(const QString& folder);

    bool UseLastOpen() const { return useLastOpen; }
    bool UseLastSave() const { return useLastSave; }

private:
    std::unique_ptr<ISettingsFactory> factory;
    std::tuple<std::unique_ptr<Application>, std::unique_ptr<CustomWindowLevels>, std::unique_ptr<CustomOverlay>,
               std::unique_ptr<Animation>, std::unique_ptr<ExportImage>, std::unique_ptr<ExportVideo>,
               std::unique_ptr<Annotation>, std::unique_ptr<Overlay>, std::unique_ptr<Print>,
               std::unique_ptr<FavoriteTags>, std::unique_ptr<ExportDicom>, std::unique_ptr<CopyToFolder>,
               std::unique_ptr<ExportText>, std::unique_ptr<DicomServers>, std::unique_ptr<DicomBrowser>,
               std::unique_ptr<View>, std::unique_ptr<CommonExport>, std::unique_ptr<Anonymize>,
               std::unique_ptr<CommonBatch>, std::unique_ptr<Database>>
        sections;
    std::shared_ptr<CAnonymizeTemplateStore> templateStore;
    QString lastSaveFolder;
    QString lastOpenFolder;
    bool useLastOpen = false;
    bool useLastSave = false;
    mutable std::mutex snapshotMutex;
    mutable std::mutex networkMutex;
    mutable std::shared_ptr<const DicomServers> publishedNetwork;
};

// The one process-wide manager (created on first use, thread-safe).
CSettingsManager& GetSettingsManager();

} // namespace settings
