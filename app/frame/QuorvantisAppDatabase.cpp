// The local database the application works with and the list of databases
// used recently (front: the current one), kept in the profile.
#include "app/frame/QuorvantisApp.h"

#include "app/frame/AnnotationStoreAdapter.h"
#include "database/QVDatabase.h"
#include "database/TagEditDatabase.h"
#include "foundation/FileUtils.h"
#include "foundation/ui/MessageBoxes.h"
#include "platform/AppFolders.h"
#include "platform/Profile.h"

#include <QTimer>

#include <algorithm>
#include <utility>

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
    // A damaged database or a file that is not one stays as it is and the
    // program runs without a database; the user is told which file and why
    // once the main window is up (ShowStartupDatabaseNotice).
    if (!OpenDatabase(candidate))
        m_startupDatabaseNotice = m_databaseFailure;
}

void CQuorvantisApp::ShowStartupDatabaseNotice()
{
    const QString message = std::exchange(m_startupDatabaseNotice, QString());
    if (message.isEmpty())
        return;
    // After the window has shown, not in the middle of start-up.
    QTimer::singleShot(0, [message] { ShowErrorMessage(message); });
}

void CQuorvantisApp::SetCurrentDatabase(std::shared_ptr<CQVDatabase> database)
{
    {
        std::lock_guard lock(m_filingDatabaseMutex);
        m_filingDatabase = database;
    }
    m_pDatabase = std::move(database);
}

bool CQuorvantisApp::OpenDatabase(const QString& path)
{
    m_databaseFailure.clear();
    // The database in use stays current until another one is ready: a file
    // that cannot be opened changes nothing. Work that still uses the
    // previous database (an import in the background) keeps it alive through
    // its own reference.
    auto database = std::make_shared<CQVDatabase>(path);
    QString opened = path;
    if (!database->InitDatabase()) {
        m_databaseFailure = database->LastOpenFailure().Message(path);
        const bool fallback = m_recentDatabases.empty() || !IsFile(m_recentDatabases.front());
        bool recovered = false;
        if (fallback && path != BuiltInDatabasePath()) {
            auto builtIn = std::make_shared<CQVDatabase>(BuiltInDatabasePath());
            if (builtIn->InitDatabase()) {
                database = builtIn;
                opened = BuiltInDatabasePath();
                recovered = true;
            }
        }
        if (!recovered) {
            // Without any database (at start-up) the one that failed stays
            // current, without a connection, so that the lists show nothing
            // and the commands that need a database are off.
            if (!m_pDatabase)
                SetCurrentDatabase(database);
            return false;
        }
    }
    ReleaseTagEditDatabase();
    SetCurrentDatabase(database);
    // Copies an import killed before it committed left in the storage folder
    // go, away from this thread: the folder may be slow to reach.
    m_uncommittedCopies = std::jthread([database] { database->RemoveUncommittedCopies(); });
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
    RefillMenus();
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
