#include "settings/SecretStore.h"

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
    : backend_(std::move(backend)), session_(std::make_unique<Session>())
{
}

SecretStore::~SecretStore() = default;

bool SecretStore::Store(const QString& key, const QString& label, const QString& secret)
{
    {
        std::lock_guard lock(session_->mutex);
        // Every save hands the passwords over again; the backend is asked
        // only when something changed.
        if (session_->persisted.contains(key) && session_->values.value(key) == secret)
            return true;
        session_->values.insert(key, secret);
        session_->persisted.remove(key);
    }
    if (!backend_ || !backend_->Store(key, label, secret))
        return false;
    std::lock_guard lock(session_->mutex);
    session_->persisted.insert(key);
    return true;
}

std::optional<QString> SecretStore::Lookup(const QString& key)
{
    {
        std::lock_guard lock(session_->mutex);
        const auto it = session_->values.constFind(key);
        if (it != session_->values.cend())
            return *it;
    }
    if (!backend_)
        return std::nullopt;
    std::optional<QString> found = backend_->Lookup(key);
    if (found) {
        std::lock_guard lock(session_->mutex);
        session_->values.insert(key, *found);
        session_->persisted.insert(key);
    }
    return found;
}

void SecretStore::Remove(const QString& key)
{
    {
        std::lock_guard lock(session_->mutex);
        session_->values.remove(key);
        session_->persisted.remove(key);
    }
    if (backend_)
        backend_->Remove(key);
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

void SetSecretStore(std::unique_ptr<SecretStore> store)
{
    std::lock_guard lock(g_storeMutex);
    g_store = std::move(store);
}

QString DicomWebSecretKey(const QString& url, const QString& user)
{
    return QStringLiteral("dicomweb ") + url + QLatin1Char(' ') + user;
}

} // namespace settings
