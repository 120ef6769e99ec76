#pragma once
// Where passwords of DICOMweb nodes are kept: the desktop secret service when
// one runs, otherwise this process's memory only. Passwords never go into a
// settings file and are never logged.

#include <QString>

#include <memory>
#include <optional>

namespace settings {

// A place that keeps secrets beyond this run (the desktop's secret service).
class ISecretBackend
{
public:
    virtual ~ISecretBackend() = default;
    virtual bool Store(const QString& key, const QString& label, const QString& secret) = 0;
    // nullopt: nothing stored under the key, or the backend failed.
    virtual std::optional<QString> Lookup(const QString& key) = 0;
    virtual bool Remove(const QString& key) = 0;
    // Whether the service answers now: a session bus can run without one.
    virtual bool IsReachable() { return true; }
};

class SecretStore
{
public:
    // Without a backend secrets last for this run only.
    explicit SecretStore(std::unique_ptr<ISecretBackend> backend = nullptr);
    ~SecretStore();

    // True when the secret was also handed to the persistent backend.
    bool Store(const QString& key, const QString& label, const QString& secret);
    std::optional<QString> Lookup(const QString& key);
    void Remove(const QString& key);
    bool IsPersistent() const { return m_backend != nullptr; }
    // Whether a secret stored now outlives this run: there is a backend and it answers. Asks the backend.
    bool KeepsBeyondThisRun();

private:
    struct Session;
    std::unique_ptr<ISecretBackend> m_backend;
    std::unique_ptr<Session> m_session;
};

// The process's store: libsecret when a session bus is present, else memory.
SecretStore& GetSecretStore();
// Replaces the process's store (start-up code and tests).
void SetSecretStore(std::unique_ptr<SecretStore> store);

// The backend over libsecret; null when no session bus is configured.
std::unique_ptr<ISecretBackend> CreateLibsecretBackend();

// Key of a DICOMweb node's password.
QString DicomWebSecretKey(const QString& url, const QString& user);

} // namespace settings

class DicomServer;

namespace settings {

// The password a request to the node sends: the one set in this run, else the
// one the secret store keeps, asked for only now (loading the settings does
// not ask); empty for a node without a user.
QString DicomServerPassword(const DicomServer& node);

} // namespace settings
