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

    // GetApplication, GetView, ... for every section. Application and
    // CustomWindowLevels are created with defaults when none is held yet;
    // the others are valid after Load and null before.
#define QV_SECTION_GETTER(Section)                                                                                     \
    Section* Get##Section()                                                                                            \
    {                                                                                                                  \
        return Held<Section>();                                                                                        \
    }
    QV_SETTINGS_SECTIONS(QV_SECTION_GETTER)
#undef QV_SECTION_GETTER
    CAnonymizeTemplateStore* GetTemplateStore()
    {
        return templateStore.get();
    }
    ISettingsFactory* GetFactory()
    {
        return factory.get();
    }

    template <class T> T* Get()
    {
        return std::get<std::unique_ptr<T>>(m_sections).get();
    }
    template <class T> const T* Get() const
    {
        return std::get<std::unique_ptr<T>>(m_sections).get();
    }
    // Replaces the held section (the old one is deleted).
    template <class T> void Replace(std::unique_ptr<T> section)
    {
        {
            std::lock_guard lock(m_snapshotMutex);
            std::get<std::unique_ptr<T>>(m_sections) = std::move(section);
        }
        if constexpr (std::is_same_v<T, DicomServers>)
            PublishNetworkSettings();
    }
    // A private copy of the section for work on another thread; null when
    // the section does not exist yet. Take it on the UI thread.
    template <class T> std::shared_ptr<const T> Snapshot() const
    {
        std::lock_guard lock(m_snapshotMutex);
        const T* held = std::get<std::unique_ptr<T>>(m_sections).get();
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

    bool UseLastOpen() const
    {
        return useLastOpen;
    }
    bool UseLastSave() const
    {
        return useLastSave;
    }

private:
    template <class... Sections> static std::tuple<std::unique_ptr<Sections>...> OwnerOf(SectionTypes<Sections...>);
    // The held section, or null; Application and CustomWindowLevels are made
    // on first use.
    template <class T> T* Held()
    {
        if constexpr (std::is_same_v<T, Application> || std::is_same_v<T, CustomWindowLevels>)
            if (!Get<T>())
                Replace(std::make_unique<T>());
        return Get<T>();
    }
    std::unique_ptr<ISettingsFactory> factory;
    decltype(OwnerOf(AllSections{})) m_sections;
    std::shared_ptr<CAnonymizeTemplateStore> templateStore;
    QString lastSaveFolder;
    QString lastOpenFolder;
    bool useLastOpen = false;
    bool useLastSave = false;
    mutable std::mutex m_snapshotMutex;
    mutable std::mutex m_networkMutex;
    mutable std::shared_ptr<const DicomServers> m_publishedNetwork;
};

// The one process-wide manager (created on first use, thread-safe).
CSettingsManager& GetSettingsManager();

} // namespace settings
