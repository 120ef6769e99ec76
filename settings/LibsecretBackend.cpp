// The desktop secret service, through libsecret. Kept in this one file so the
// GLib headers stay out of everything else.
#include "settings/SecretStore.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace settings {

namespace {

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
    bool Store(const QString& key, const QString& label, const QString& secret) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        const QByteArray l = label.toUtf8();
        const QByteArray s = secret.toUtf8();
        const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, l.constData(),
                                                       s.constData(), nullptr, &error, "key", k.constData(), nullptr);
        if (error)
            g_error_free(error); // the message may name the item; never shown
        return ok;
    }

    std::optional<QString> Lookup(const QString& key) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        gchar* value = secret_password_lookup_sync(Schema(), nullptr, &error, "key", k.constData(), nullptr);
        if (error)
            g_error_free(error);
        if (!value)
            return std::nullopt;
        QString result = QString::fromUtf8(value);
        secret_password_free(value);
        return result;
    }

    bool Remove(const QString& key) override
    {
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        const gboolean ok = secret_password_clear_sync(Schema(), nullptr, &error, "key", k.constData(), nullptr);
        if (error)
            g_error_free(error);
        return ok;
    }
};

} // namespace

std::unique_ptr<ISecretBackend> CreateLibsecretBackend()
{
    // Without a session bus every call would fail after a time-out.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return nullptr;
    return std::make_unique<LibsecretBackend>();
}

} // namespace settings
