/*
 * Fetches the update feed's answer, parses it, checks its signature and compares version numbers.
 * A caller downloads first and gets an empty answer on failure. It must then pass the result to
 * IsUpdateDataValid, because the download does not look at the signature. Only after that do
 * IsNewerVersion and IsReleasePageAllowed decide what may be announced and linked.
 */
#include "app/desktop/UpdateCheck.h"

#include "app/desktop/BuildConfig.h"
#include "dicom/network/HttpClient.h"
#include "foundation/ProfileDates.h"
#include "foundation/SystemLibrary.h"
#include "platform/Version.h"

#include <QUrl>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

// OpenSSL's library, opened by the first signature checked rather than
// linked: only the update check needs it (and only when a feed is
// configured), and mapping it cost every start about 4 ms.
struct CryptoFunctions {
    static constexpr const char* kLibrary = "libcrypto.so.3";

    // decltype takes each function's exact type from OpenSSL's header without calling it, so no
    // link-time reference to the library arises.
    decltype(&EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key = nullptr;
    decltype(&EVP_PKEY_free) pkey_free = nullptr;
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&EVP_DigestVerify) digest_verify = nullptr;

    // Succeeds only when all six functions are found, so a resolved table can be used without
    // testing single pointers.
    bool Resolve(SystemLibrary& library)
    {
        return library.Resolve("EVP_PKEY_new_raw_public_key", pkey_new_raw_public_key) &&
               library.Resolve("EVP_PKEY_free", pkey_free) && library.Resolve("EVP_MD_CTX_new", md_ctx_new) &&
               library.Resolve("EVP_MD_CTX_free", md_ctx_free) &&
               library.Resolve("EVP_DigestVerifyInit", digest_verify_init) &&
               library.Resolve("EVP_DigestVerify", digest_verify);
    }
};

// Lowercase hex only: the signature has one spelling.
std::optional<std::vector<unsigned char>> FromLowerHex(const std::string& text, std::size_t bytes)
{
    // The exact length is tested first, which keeps the index 2 * i + 1 in range: 32 bytes need 64
    // digits.
    if (text.size() != bytes * 2)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        // Tested before the shift, because -1 marks a character that is no lowercase hex digit.
        // For "a3" the halves are 10 and 3, giving 10 * 16 + 3 = 163.
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return out;
}

} // namespace

namespace update {

QString FeedUrl()
{
    return QString::fromUtf8(QV_UPDATE_FEED_URL);
}

std::string PublicKeyHex()
{
    return QV_UPDATE_PUBLIC_KEY;
}

bool IsConfigured()
{
    return !FeedUrl().isEmpty() && !PublicKeyHex().empty();
}

std::optional<CheckForUpdateData> ParseCheckForUpdateData(const std::string& body)
{
    // The last argument turns exceptions off: a syntax error gives a discarded value, which the
    // next test catches.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    CheckForUpdateData data;
    const std::pair<const char*, std::string*> members[] = {
        {"name", &data.name},
        {"latest", &data.latest},
        {"description", &data.description},
        {"html_description", &data.html_description},
        {"valid", &data.valid},
    };
    for (const auto& [key, field] : members) {
        const auto it = json.find(key);
        // The type is tested as well as the presence, since reading a number or null as a string
        // would throw.
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        *field = it->get<std::string>();
    }
    return data;
}

// The order and the separators are part of what was signed, so changing either makes every
// existing signature fail. There is no LF at the end, and the signature itself is left out.
std::string SignedText(const CheckForUpdateData& data)
{
    return data.name + '\n' + data.latest + '\n' + data.description + '\n' + data.html_description;
}

bool IsUpdateDataValid(const CheckForUpdateData& data, const std::string& publicKeyHex)
{
    // The cheap tests come first, so an answer that fails them does not cause OpenSSL to be
    // loaded.
    if (data.Empty() || data.name != kProductName)
        return false;
    // An Ed25519 public key has 32 bytes and a signature 64.
    const auto key = FromLowerHex(publicKeyHex, 32);
    const auto signature = FromLowerHex(data.valid, 64);
    if (!key || !signature)
        return false;
    // Without OpenSSL's library no signature can be checked, and nothing is
    // taken as valid.
    const CryptoFunctions* crypto = LoadSystemFunctions<CryptoFunctions>();
    if (!crypto)
        return false;
    // The deleters come from the loaded table too. The context is declared after the key and is
    // therefore freed before it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        crypto->pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), crypto->pkey_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(crypto->md_ctx_new(), crypto->md_ctx_free);
    // No digest is named because Ed25519 does its own hashing, and OpenSSL expects null here.
    if (!pkey || !context || crypto->digest_verify_init(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    const std::string text = SignedText(data);
    // Only 1 means a match. A wrong signature gives 0 and an error may be negative, so testing for
    // non-zero would accept errors.
    return crypto->digest_verify(context.get(), signature->data(), signature->size(),
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

bool IsNewerVersion(const VersionNumber& offered, const VersionNumber& own)
{
    return std::tie(offered.major, offered.minor, offered.build, offered.revision) >
           std::tie(own.major, own.minor, own.build, own.revision);
}

VersionNumber ProgramVersion()
{
    return ParseVersion(QStringLiteral(QV_VERSION_STRING));
}

CheckForUpdateData DownloadCheckForUpdateData(const QString& feedUrl)
{
    const QUrl url(feedUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    HttpRequest request;
    request.url = url.toString(QUrl::FullyEncoded).toStdString();
    request.timeout = std::chrono::milliseconds(kTimeoutMs);
    const HttpResponse response = PerformHttpRequest(request);
    // A redirect's body is not the answer, and the transport follows none.
    if (!response.Succeeded() || response.body.size() > kMaxAnswerBytes)
        return {};
    const std::optional<CheckForUpdateData> data = ParseCheckForUpdateData(response.body);
    if (!data)
        return {};
    // Reached only with a parsed answer, so a failed attempt leaves the earlier date in place.
    WriteProfileDateToday(QStringLiteral("LastCheckForUpdate"));
    return *data;
}

bool IsReleasePageAllowed(const QString& page, const QString& feedUrl)
{
    const QUrl link(page, QUrl::StrictMode);
    const QUrl feed(feedUrl);
    // The host must match as a whole, ignoring case, so a subdomain of the feed's host is refused.
    // An empty feed address allows no page.
    return link.isValid() && link.scheme() == QLatin1String("https") && link.userInfo().isEmpty() &&
           !link.host().isEmpty() && link.host().compare(feed.host(), Qt::CaseInsensitive) == 0;
}

} // namespace update
