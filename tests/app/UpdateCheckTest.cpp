// The update answer is believed only with a good signature from the built-in
// key, and a newer version is told by unsigned comparison.
#include "app/UpdateCheck.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh Ed25519 key pair that signs answers the way the feed does.
class Signer
{
public:
    Signer()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &m_key);
        EVP_PKEY_CTX_free(context);
    }
    ~Signer() { EVP_PKEY_free(m_key); }

    std::string PublicHex() const
    {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key, raw, &size);
        return Hex(raw, size);
    }
    std::string Sign(const CheckForUpdateData& data) const
    {
        const std::string text = update::SignedText(data);
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MD_CTX_free(context);
        return Hex(signature, size);
    }

private:
    static std::string Hex(const unsigned char* bytes, size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < size; ++i) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        return out;
    }
    EVP_PKEY* m_key = nullptr;
};

CheckForUpdateData Genuine(const Signer& signer)
{
    CheckForUpdateData data{"Quorvantis DICOM Viewer", "3.0.0.10", "Faster loading",
                            "https://updates.example.org/release/3.0.0.10", ""};
    data.valid = signer.Sign(data);
    return data;
}

} // namespace

TEST(UpdateCheck, OnlyAnUntouchedAnswerSignedWithTheBuiltInKeyIsValid)
{
    const Signer signer;
    const Signer stranger;
    EXPECT_TRUE(update::IsUpdateDataValid(Genuine(signer), signer.PublicHex()));

    const struct {
        const char* name;
        void (*change)(CheckForUpdateData&, const Signer&);
    } forged[] = {
        {"signature in upper case",
         [](CheckForUpdateData& d, const Signer&) {
             for (char& c : d.valid)
                 c = char(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"name with a trailing blank", [](CheckForUpdateData& d, const Signer&) { d.name += ' '; }},
        {"name with a trailing blank, signed so",
         [](CheckForUpdateData& d, const Signer& s) {
             d.name += ' ';
             d.valid = s.Sign(d);
         }},
        {"latest changed", [](CheckForUpdateData& d, const Signer&) { d.latest = "9.0.0.0"; }},
        {"description changed", [](CheckForUpdateData& d, const Signer&) { d.description += "!"; }},
        {"release page changed", [](CheckForUpdateData& d, const Signer&) { d.html_description += "x"; }},
        {"fields shifted across the separator",
         [](CheckForUpdateData& d, const Signer&) {
             d.latest += "\nFaster";
             d.description = " loading";
         }},
        {"signature cut short", [](CheckForUpdateData& d, const Signer&) { d.valid.pop_back(); }},
        {"signature of another key",
         [](CheckForUpdateData& d, const Signer&) {
             const Signer other;
             d.valid = other.Sign(d);
         }},
        {"empty answer", [](CheckForUpdateData& d, const Signer&) { d = CheckForUpdateData{}; }},
    };
    for (const auto& f : forged) {
        CheckForUpdateData data = Genuine(signer);
        f.change(data, signer);
        EXPECT_FALSE(update::IsUpdateDataValid(data, signer.PublicHex())) << f.name;
    }
    EXPECT_FALSE(update::IsUpdateDataValid(Genuine(signer), stranger.PublicHex()));
    EXPECT_FALSE(update::IsUpdateDataValid(Genuine(signer), ""));
}

TEST(UpdateCheck, AnswersAreFiveStringMembers)
{
    const char* body = R"({"name":"Quorvantis DICOM Viewer","latest":"3.0.0.10","description":"d",
                           "html_description":"https://h/p","valid":"00","extra":5})";
    const auto data = update::ParseCheckForUpdateData(body);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->latest, "3.0.0.10");
    EXPECT_EQ(data->html_description, "https://h/p");

    const char* unreadable[] = {
        "",
        "<html>moved</html>",
        R"(["name"])",
        R"({"name":"Quorvantis DICOM Viewer","latest":"3.0.0.10","description":"d","html_description":"x"})",
        R"({"name":"Quorvantis DICOM Viewer","latest":3,"description":"d","html_description":"x","valid":"00"})",
        R"({"name":null,"latest":"1","description":"d","html_description":"x","valid":"00"})",
    };
    for (const char* text : unreadable)
        EXPECT_FALSE(update::ParseCheckForUpdateData(text)) << text;
}

TEST(UpdateCheck, NewerVersionsCompareUnsigned)
{
    const struct {
        const char* offered;
        const char* own;
        bool newer;
    } cases[] = {
        {"3.0.0.10", "3.0.0.9", true},    {"3.0.0.9", "3.0.0.9", false},    {"2.9.9.9", "3.0.0.0", false},
        {"3.0.0.40000", "3.0.0.9", true}, {"3.1.0.0", "3.0.65535.0", true}, {"not a version", "0.1.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::IsNewerVersion(ParseVersion(QString::fromLatin1(c.offered)),
                                         ParseVersion(QString::fromLatin1(c.own))),
                  c.newer)
            << c.offered << " against " << c.own;
}

TEST(UpdateCheck, OnlyHttpsFeedsAreAsked)
{
    // Refused before any connection: nothing listens on these ports.
    for (const char* url : {"http://127.0.0.1:9/feed.json", "ftp://127.0.0.1:9/feed.json", "", "feed.json"})
        EXPECT_TRUE(update::DownloadCheckForUpdateData(QString::fromLatin1(url)).Empty()) << url;
}

TEST(UpdateCheck, ReleasePagesOnlyOnTheFeedsHostOverHttps)
{
    const QString feed = QStringLiteral("https://updates.example.org/feed.json");
    const struct {
        const char* page;
        bool allowed;
    } cases[] = {
        {"https://updates.example.org/release/3.0", true},
        {"https://UPDATES.example.org/release/3.0", true},
        {"http://updates.example.org/release/3.0", false},
        {"https://evil.example.net/release", false},
        {"https://updates.example.org.evil.net/", false},
        {"https://user@updates.example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::IsReleasePageAllowed(QString::fromLatin1(c.page), feed), c.allowed) << c.page;
}
