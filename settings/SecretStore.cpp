/*
 * Keeps secrets in two layers: a map in memory that answers first, and an optional backend that
 * outlives the run. Both maps are touched only under the session mutex, which is released before
 * each backend call, so a slow backend does not block other threads. The functions at the end
 * share one store, created on first use.
 */
#include "settings/SecretStore.h"

#include "settings/DicomServer.h"

#include <QHash>
#include <QSet>

#include <mutex>

namespace settings {

struct SecretStore::Session {
    std::mutex mutex;
    QHash<QString, QString> values;
    QSet<QString> persisted; // keys whose value the backend holds
};

SecretStore::SecretStore(std::unique_ptr<ISecretBackend> backend)
    : m_backend(std::move(backend)), m_session(std::make_unique<Session>())
{
}

// Defined here because Session must be a complete type when its unique_ptr is destroyed.
SecretStore::~SecretStore() = default;

bool SecretStore::Store(const QString& key, const QString& label, const QString& secret)
{
    {
        std::lock_guard lock(m_session->mutex);
        // Every save hands the passwords over again; the backend is asked
        // only when something changed.
        if (m_session->persisted.contains(key) && m_session->values.value(key) == secret)
            return true;
        m_session->values.insert(key, secret);
        // Unmarked before the backend is asked: if storing "b" over "a" fails, Lookup still
        // answers "b" in this run, and the next Store of "b" tries the backend again.
        m_session->persisted.remove(key);
    }
    if (!m_backend || !m_backend->Store(key, label, secret))
        return false;
    std::lock_guard lock(m_session->mutex);
    m_session->persisted.insert(key);
    return true;
}

std::optional<QString> SecretStore::Lookup(const QString& key)
{
    {
        std::lock_guard lock(m_session->mutex);
        const auto it = m_session->values.constFind(key);
        if (it != m_session->values.cend())
            return *it;
    }
    if (!m_backend)
        return std::nullopt;
    std::optional<QString> found = m_backend->Lookup(key);
    // A miss is not remembered, so the next Lookup of that key asks the backend again.
    if (found) {
        std::lock_guard lock(m_session->mutex);
        m_session->values.insert(key, *found);
        m_session->persisted.insert(key);
    }
    return found;
}

bool SecretStore::KeepsBeyondThisRun()
{
    return m_backend && m_backend->IsReachable();
}

void SecretStore::Remove(const QString& key)
{
    {
        std::lock_guard lock(m_session->mutex);
        m_session->values.remove(key);
        m_session->persisted.remove(key);
    }
    if (m_backend)
        m_backend->Remove(key);
}

namespace {

std::mutex g_storeMutex;
std::unique_ptr<SecretStore> g_store;

} // namespace

SecretStore& GetSecretStore()
{
    std::lock_guard lock(g_storeMutex);
    if (!g_store)
        g_store = std::make_unique<SecretStore>(CreateLibsecretBackend());
    return *g_store;
}

// Destroys the former store, so references obtained earlier from GetSecretStore must no longer be
// used.
void SetSecretStore(std::unique_ptr<SecretStore> store)
{
    std::lock_guard lock(g_storeMutex);
    g_store = std::move(store);
}

// Url "U" and user "ann" give "dicomweb U ann"; changing this form would leave passwords already
// stored under the old keys unfound.
QString DicomWebSecretKey(const QString& url, const QString& user)
{
    return QStringLiteral("dicomweb ") + url + QLatin1Char(' ') + user;
}

QString DicomServerPassword(const DicomServer& node)
{
    if (!node.password.isEmpty())
        return node.password;
    if (node.user.isEmpty())
        return QString();
    return GetSecretStore().Lookup(DicomWebSecretKey(node.GetUrl(), node.user)).value_or(QString());
}

} // namespace settings
