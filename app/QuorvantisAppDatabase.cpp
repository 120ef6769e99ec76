// The local database the application works with and the list of databases
// used recently (front: the current one), kept in the profile.
#include "app/QuorvantisApp.h"

#include "app/AnnotationStoreAdapter.h"
#include "database/QVDatabase.h"
#include "database/TagEditDatabase.h"
#include "foundation/FileUtils.h"
#include "platform/AppFolders.h"
#include "platform/Profile.h"

#include <algorithm>

namespace {
const QString kDatabaseValue = QStringLiteral("database");
constexpr int kStoredRecent = 5; // behind the current one

QString RecentValueName(int index)
{
    return QStringLiteral("databaseRecent%1").arg(index);
}

QString BuiltInDatabasePath()
{
    return AppFolders::DocumentsFolder() + QStringLiteral("/QuorvantisDB/Quorvantis.qvdb");
}
} // namespace

QString CQuorvantisApp::GetDefaultDatabasePath() const
{
    const QString stored = GetProfileString(QString(), kDatabaseValue);
    return stored.isEmpty() ? BuiltInDatabasePath() : stored;
}

void CQuorvantisApp::LoadRecentDatabases()
{
    for (int i = 0; i < kStoredRecent; ++i) {
        const QString path = GetProfileString(QString(), RecentValueName(i));
        if (!path.isEmpty())
            m_recentDatabases.push_back(path);
    }
    m_recentDatabases.push_front(GetDefaultDatabasePath());
    QString candidate = m_recentDatabases.front();
    if (!IsFile(candidate))
        candidate = BuiltInDatabasePath();
    OpenDatabase(candidate);
}

bool CQuorvantisApp::OpenDatabase(const QString& path)
{
    // Work that still uses the previous database (an import in the
    // background) keeps it alive through its own reference.
    ReleaseTagEditDatabase();
    m_pDatabase.reset();
    m_pDatabase = std::make_shared<CQVDatabase>(path);
    QString opened = path;
    if (!m_pDatabase->InitDatabase()) {
        if (!m_recentDatabases.empty() && IsFile(m_recentDatabases.front()))
            return false;
        m_pDatabase = std::make_shared<CQVDatabase>(BuiltInDatabasePath());
        if (!m_pDatabase->InitDatabase())
            return false;
        opened = BuiltInDatabasePath();
    }
    m_tagEditDatabase = std::make_shared<CTagEditDatabase>(*m_pDatabase);
    SetTagEditDatabase(m_tagEditDatabase.get());
    // The list's front is the database actually open, also after the
    // fallback, so that the one stored at exit is the one in use.
    if (!m_recentDatabases.empty() && m_recentDatabases.front() == opened)
        return true;
    auto known = std::find(m_recentDatabases.begin(), m_recentDatabases.end(), opened);
    if (known != m_recentDatabases.end())
        m_recentDatabases.erase(known);
    m_recentDatabases.push_front(opened);
    return true;
}

void CQuorvantisApp::InstallAnnotationStore()
{
    m_annotationStore = std::make_unique<CDatabaseAnnotationStore>([this] { return m_pDatabase; });
    SetAnnotationStore(m_annotationStore.get());
}

void CQuorvantisApp::RemoveAnnotationStore()
{
    if (GetAnnotationStore() == m_annotationStore.get())
        SetAnnotationStore(nullptr);
    m_annotationStore.reset();
}

void CQuorvantisApp::ReleaseTagEditDatabase()
{
    SetTagEditDatabase(nullptr);
    m_tagEditDatabase.reset();
}

void CQuorvantisApp::SaveRecentDatabases()
{
    if (m_recentDatabases.empty())
        return;
    WriteProfileString(QString(), kDatabaseValue, m_recentDatabases.front());
    m_recentDatabases.pop_front();
    for (int i = 0; i < kStoredRecent; ++i) {
        QString path;
        if (!m_recentDatabases.empty()) {
            path = m_recentDatabases.front();
            m_recentDatabases.pop_front();
        }
        WriteProfileString(QString(), RecentValueName(i), path);
    }
    m_recentDatabases.clear();
}
