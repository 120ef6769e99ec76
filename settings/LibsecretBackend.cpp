// The desktop secret service, through libsecret. Kept in this one file so the
// GLib headers stay out of everything else.
#include "settings/SecretStore.h"

#include "foundation/SystemLibrary.h"
#include "platform/SessionBus.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace settings {

namespace {

// libsecret (with GIO, gcrypt and the rest of its tree) is opened when a
// password is first read or written, not at every start.
struct Libsecret {
    static constexpr const char* kLibrary = "libsecret-1.so.0";

    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) password_free = nullptr;
    decltype(&g_error_free) error_free = nullptr; // GLib's, found through libsecret's own dependencies

    bool Resolve(SystemLibrary& library)
    {
        return library.Resolve("secret_password_store_sync", store) &&
               library.Resolve("secret_password_lookup_sync", lookup) &&
               library.Resolve("secret_password_clear_sync", clear) &&
               library.Resolve("secret_password_free", password_free) && library.Resolve("g_error_free", error_free);
    }
};

const SecretSchema* Schema()
{
    static const SecretSchema schema = {"org.quorvantis.Password",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

class LibsecretBackend final : public ISecretBackend
{
public:
    explicit LibsecretBackend(const Libsecret& functions) : m_secret(functions) {}

    bool Store(const QString& key, const QString& label, const QString& secret) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        const QByteArray l = label.toUtf8();
        const QByteArray s = secret.toUtf8();
        const gboolean ok = m_secret.store(Schema(), SECRET_COLLECTION_DEFAULT, l.constData(), s.constData(), nullptr,
                                           &error, "key", k.constData(), nullptr);
        if (error)
            m_secret.error_free(error); // the message may name the item; never shown
        return ok;
    }

    std::optional<QString> Lookup(const QString& key) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        gchar* value = m_secret.lookup(Schema(), nullptr, &error, "key", k.constData(), nullptr);
        if (error)
            m_secret.error_free(error);
        if (!value)
            return std::nullopt;
        QString result = QString::fromUtf8(value);
        m_secret.password_free(value);
        return result;
    }

    bool Remove(const QString& key) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        const gboolean ok = m_secret.clear(Schema(), nullptr, &error, "key", k.constData(), nullptr);
        if (error)
            m_secret.error_free(error);
        return ok;
    }

    bool IsReachable() override
    {
        // A lookup of a key nobody stores reaches the service (starting it when the bus can) without touching
        // any item; only a missing or failing service reports an error.
        GError* error = nullptr;
        gchar* value = m_secret.lookup(Schema(), nullptr, &error, "key", "reachability probe", nullptr);
        const bool reached = error == nullptr;
        if (error)
            m_secret.error_free(error);
        if (value)
            m_secret.password_free(value);
        return reached;
    }

private:
    const Libsecret& m_secret;
};

} // namespace

std::unique_ptr<ISecretBackend> CreateLibsecretBackend()
{
    // Without a session bus every call would fail after a time-out.
    if (!SessionBus::IsAvailable())
        return nullptr;
    // Without the library the store behaves as without a bus: passwords are
    // kept for the session only, never written anywhere.
    const Libsecret* functions = LoadSystemFunctions<Libsecret>();
    if (!functions)
        return nullptr;
    return std::make_unique<LibsecretBackend>(*functions);
}

} // namespace settings
