#include "settings/SettingsManager.h"

#include "settings/AnonymizeTemplateStore.h"
#include "settings/SecretStore.h"
#include "settings/XMLSettingsFactory.h"

#include "platform/AppFolders.h"
#include "platform/Profile.h"

namespace settings {

namespace {

QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

template <class Tuple, class F> void ForEachSection(Tuple& sections, F f)
{
    std::apply([&](auto&... section) { (f(section), ...); }, sections);
}

} // namespace

CSettingsManager::CSettingsManager() = default;

CSettingsManager::~CSettingsManager()
{
    lastOpenFolder.clear();
    lastSaveFolder.clear();
    templateStore.reset();
    // Sections go in reverse order, the factory last.
    std::get<std::unique_ptr<Database>>(sections).reset();
    std::get<std::unique_ptr<CommonBatch>>(sections).reset();
    std::get<std::unique_ptr<Anonymize>>(sections).reset();
    std::get<std::unique_ptr<CommonExport>>(sections).reset();
    std::get<std::unique_ptr<View>>(sections).reset();
    std::get<std::unique_ptr<DicomBrowser>>(sections).reset();
    std::get<std::unique_ptr<DicomServers>>(sections).reset();
    std::get<std::unique_ptr<ExportText>>(sections).reset();
    std::get<std::unique_ptr<CopyToFolder>>(sections).reset();
    std::get<std::unique_ptr<ExportDicom>>(sections).reset();
    std::get<std::unique_ptr<FavoriteTags>>(sections).reset();
    std::get<std::unique_ptr<Print>>(sections).reset();
    std::get<std::unique_ptr<Overlay>>(sections).reset();
    std::get<std::unique_ptr<Annotation>>(sections).reset();
    std::get<std::unique_ptr<ExportVideo>>(sections).reset();
    std::get<std::unique_ptr<ExportImage>>(sections).reset();
    std::get<std::unique_ptr<Animation>>(sections).reset();
    std::get<std::unique_ptr<CustomOverlay>>(sections).reset();
    std::get<std::unique_ptr<CustomWindowLevels>>(sections).reset();
    std::get<std::unique_ptr<Application>>(sections).reset();
    factory.reset();
}

void CSettingsManager::ResetToDefaults()
{
    factory = std::make_unique<CXMLSettingsFactory>();
    Replace(std::make_unique<Application>());
    Replace(std::make_unique<CustomWindowLevels>());
    Replace(std::make_unique<CustomOverlay>());
    Replace(std::make_unique<Animation>());
    Replace(std::make_unique<ExportImage>());
    Replace(std::make_unique<ExportVideo>());
    Replace(std::make_unique<ExportDicom>());
    Replace(std::make_unique<Annotation>());
    Replace(std::make_unique<Overlay>());
    Replace(std::make_unique<Print>());
    Replace(std::make_unique<FavoriteTags>());
    Replace(std::make_unique<CopyToFolder>());
    Replace(std::make_unique<ExportText>());
    Replace(std::make_unique<DicomServers>());
    Replace(std::make_unique<DicomBrowser>());
    Replace(std::make_unique<View>());
    Replace(std::make_unique<CommonExport>());
    Replace(std::make_unique<Anonymize>());
    Replace(std::make_unique<CommonBatch>());
    Replace(std::make_unique<Database>());
    {
        std::lock_guard lock(snapshotMutex);
        templateStore = std::make_shared<CAnonymizeTemplateStore>();
    }
    useLastOpen = GetProfileInt(QString(), QStringLiteral("UseLastOpen"), 1) == 1;
    useLastSave = GetProfileInt(QString(), QStringLiteral("UseLastSave"), 1) == 1;
    GetLastOpenFolder();
    GetLastSaveFolder();
}

void CSettingsManager::Load()
{
    ResetToDefaults();
    factory->LoadAll(*this);
    // Passwords found in the clear in an older file were moved into the
    // secret store; once it keeps every one of them beyond this run, the file
    // is rewritten at once without them. Otherwise the old file stays as it
    // is until the next save, which writes no password either.
    auto* xml = dynamic_cast<CXMLSettingsFactory*>(factory.get());
    if (xml && xml->PlainPasswordsFound() > 0 && xml->PlainPasswordsKept() == xml->PlainPasswordsFound())
        factory->SaveAll(*this);
    templateStore->Load();
}

void CSettingsManager::PublishNetworkSettings()
{
    std::shared_ptr<const DicomServers> copy = Snapshot<DicomServers>();
    if (!copy)
        copy = std::make_shared<const DicomServers>();
    std::lock_guard lock(networkMutex);
    publishedNetwork = std::move(copy);
}

std::shared_ptr<const DicomServers> CSettingsManager::GetNetworkSettings() const
{
    std::lock_guard lock(networkMutex);
    if (!publishedNetwork)
        publishedNetwork = std::make_shared<const DicomServers>();
    return publishedNetwork;
}

bool CSettingsManager::IsModified() const
{
    bool modified = false;
    ForEachSection(const_cast<decltype(sections)&>(sections), [&](const auto& section) {
        if (section && section->modified)
            modified = true;
    });
    return modified;
}

void CSettingsManager::Save()
{
    if (factory && IsModified())
        factory->SaveAll(*this);
    if (templateStore)
        templateStore->Save();
}

Application* CSettingsManager::GetApplication()
{
    if (!Get<Application>())
        Replace(std::make_unique<Application>());
    return Get<Application>();
}

CustomWindowLevels* CSettingsManager::GetCustomWindowLevels()
{
    if (!Get<CustomWindowLevels>())
        Replace(std::make_unique<CustomWindowLevels>());
    return Get<CustomWindowLevels>();
}

std::shared_ptr<const CAnonymizeTemplateStore> CSettingsManager::ShareTemplateStore() const
{
    std::lock_guard lock(snapshotMutex);
    return templateStore;
}

QString CSettingsManager::GetLastOpenFolder()
{
    lastOpenFolder =
        WithTrailingSlash(GetProfileString(QString(), QStringLiteral("LastOpenDir"), AppFolders::DocumentsFolder()));
    return lastOpenFolder;
}

void CSettingsManager::SetLastOpenFolder(const QString& folder)
{
    useLastOpen = GetProfileInt(QString(), QStringLiteral("UseLastOpen"), 1) == 1;
    if (!useLastOpen)
        return;
    lastOpenFolder = folder;
    WriteProfileString(QString(), QStringLiteral("LastOpenDir"), folder);
}

QString CSettingsManager::GetLastSaveFolder()
{
    lastSaveFolder =
        WithTrailingSlash(GetProfileString(QString(), QStringLiteral("LastSaveDir"), AppFolders::DocumentsFolder()));
    return lastSaveFolder;
}

void CSettingsManager::SetLastSaveFolder(const QString& folder)
{
    useLastSave = GetProfileInt(QString(), QStringLiteral("UseLastSave"), 1) == 1;
    if (!useLastSave)
        return;
    lastSaveFolder = folder;
    WriteProfileString(QString(), QStringLiteral("LastSaveDir"), folder);
}

CSettingsManager& GetSettingsManager()
{
    static CSettingsManager manager;
    return manager;
}

} // namespace settings
