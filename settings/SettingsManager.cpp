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

// Resets the owners of a tuple from the last to the first.
template <class Tuple, std::size_t... I> void ResetReversed(Tuple& owners, std::index_sequence<I...>)
{
    constexpr std::size_t n = sizeof...(I);
    (std::get<n - 1 - I>(owners).reset(), ...);
}

// The profile's folder (with a trailing "/"; the user's documents folder when
// none is stored), kept in `cache`.
QString ReadLastFolder(const char* entry, QString& cache)
{
    cache = WithTrailingSlash(GetProfileString(QString(), QLatin1String(entry), AppFolders::DocumentsFolder()));
    return cache;
}

// Stores the folder as given, only while the profile's "use" switch is 1.
void WriteLastFolder(const char* useEntry, const char* entry, const QString& folder, bool& use, QString& cache)
{
    use = GetProfileInt(QString(), QLatin1String(useEntry), 1) == 1;
    if (!use)
        return;
    cache = folder;
    WriteProfileString(QString(), QLatin1String(entry), folder);
}

} // namespace

CSettingsManager::CSettingsManager() = default;

CSettingsManager::~CSettingsManager()
{
    lastOpenFolder.clear();
    lastSaveFolder.clear();
    templateStore.reset();
    // Sections go in reverse order, the factory last.
    ResetReversed(m_sections, std::make_index_sequence<std::tuple_size_v<decltype(m_sections)>>{});
    factory.reset();
}

void CSettingsManager::ResetToDefaults()
{
    factory = std::make_unique<CXMLSettingsFactory>();
    ForEachSectionType([this](auto* type) { Replace(std::make_unique<std::remove_pointer_t<decltype(type)>>()); });
    {
        std::lock_guard lock(m_snapshotMutex);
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
    std::lock_guard lock(m_networkMutex);
    m_publishedNetwork = std::move(copy);
}

std::shared_ptr<const DicomServers> CSettingsManager::GetNetworkSettings() const
{
    std::lock_guard lock(m_networkMutex);
    if (!m_publishedNetwork)
        m_publishedNetwork = std::make_shared<const DicomServers>();
    return m_publishedNetwork;
}

bool CSettingsManager::IsModified() const
{
    bool modified = false;
    ForEachSection(const_cast<decltype(m_sections)&>(m_sections), [&](const auto& section) {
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

std::shared_ptr<const CAnonymizeTemplateStore> CSettingsManager::ShareTemplateStore() const
{
    std::lock_guard lock(m_snapshotMutex);
    return templateStore;
}

QString CSettingsManager::GetLastOpenFolder()
{
    return ReadLastFolder("LastOpenDir", lastOpenFolder);
}

void CSettingsManager::SetLastOpenFolder(const QString& folder)
{
    WriteLastFolder("UseLastOpen", "LastOpenDir", folder, useLastOpen, lastOpenFolder);
}

QString CSettingsManager::GetLastSaveFolder()
{
    return ReadLastFolder("LastSaveDir", lastSaveFolder);
}

void CSettingsManager::SetLastSaveFolder(const QString& folder)
{
    WriteLastFolder("UseLastSave", "LastSaveDir", folder, useLastSave, lastSaveFolder);
}

CSettingsManager& GetSettingsManager()
{
    static CSettingsManager manager;
    return manager;
}

} // namespace settings
