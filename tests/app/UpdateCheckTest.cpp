// The update answer is believed only with a good signature from the built-in
// key, and a newer version is told by unsigned comparison.
#include "app/desktop/UpdateCheck.h"
#include "foundation/ProfileDates.h"
#include "platform/Profile.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh Ed25519 key pair that signs answers the way the feed does.
class Signer
{
public:
    // Key generation needs the three calls in this order: context, keygen init, keygen. Signers
    // made in the same test hold different pairs, which gives the tests a right key and a wrong
    // one.
    Signer()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        // Because m_key is still null, this call allocates the key and hands it over; the
        // destructor frees it. The context is no longer needed afterwards.
        EVP_PKEY_keygen(context, &m_key);
        EVP_PKEY_CTX_free(context);
    }
    ~Signer() { EVP_PKEY_free(m_key); }

    // Yields 64 lower-case hex digits, two for each of the 32 bytes of an Ed25519 public key, in
    // the form IsUpdateDataValid takes as its second argument.
    std::string PublicHex() const
    {
        unsigned char raw[32];
        // In and out: the capacity of the buffer on entry, the number of bytes written on return.
        // Sign uses its size the same way.
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key, raw, &size);
        return Hex(raw, size);
    }
    // The text to sign comes from update::SignedText and is not assembled here, so a change of its
    // layout reaches the test signatures by itself.
    std::string Sign(const CheckForUpdateData& data) const
    {
        const std::string text = update::SignedText(data);
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest stays null because Ed25519 does its own hashing. It also takes the message in
        // one EVP_DigestSign call; feeding it piecewise with update calls is not supported.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MD_CTX_free(context);
        return Hex(signature, size);
    }

private:
    // Lower case matters: the first forged row below differs from a genuine answer just in the
    // case of these digits and has to be refused.
    static std::string Hex(const unsigned char* bytes, size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < size; ++i) {
            // High half first: the byte 0x3f gives 3 and then 15, written "3f".
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        return out;
    }
    EVP_PKEY* m_key = nullptr;
};

// Builds an answer that passes the check with this signer's public key. Tests change a field after
// this call, so that the signature no longer fits.
CheckForUpdateData Genuine(const Signer& signer)
{
    CheckForUpdateData data{"Quorvantis DICOM Viewer", "3.0.0.10", "Faster loading",
                            "https://updates.example.org/release/3.0.0.10", ""};
    // Last step, since the signature covers the fields set above; a field edited below this line
    // would make the answer invalid.
    data.valid = signer.Sign(data);
    return data;
}

} // namespace

TEST(UpdateCheck, OnlyAnUntouchedAnswerSignedWithTheBuiltInKeyIsValid)
{
    const Signer signer;
    const Signer stranger;
    // The accepted case comes first: without it, a check that refuses everything would pass the
    // rest of this test.
    EXPECT_TRUE(update::IsUpdateDataValid(Genuine(signer), signer.PublicHex()));

    // One change per row, applied to a fresh genuine answer. The lambdas capture nothing, so they
    // convert to plain function pointers; that is why the signer arrives as a parameter, for the
    // row that signs again.
    const struct {
        const char* name;
        void (*change)(CheckForUpdateData&, const Signer&);
    } forged[] = {
        {"signature in upper case",
         [](CheckForUpdateData& d, const Signer&) {
             // Upper-case digits still spell the same signature bytes, so the refusal rests on the
             // spelling. The cast is needed because toupper is undefined for negative char values.
             for (char& c : d.valid)
                 c = char(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"name with a trailing blank", [](CheckForUpdateData& d, const Signer&) { d.name += ' '; }},
        {"name with a trailing blank, signed so",
         [](CheckForUpdateData& d, const Signer& s) {
             // Signed again after the change, so the signature fits the text; the refusal has to
             // come from the name itself, unlike in the row before.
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
             // A well-formed signature over the unchanged data; the key behind it is the one thing
             // that is wrong.
             const Signer other;
             d.valid = other.Sign(d);
         }},
        {"empty answer", [](CheckForUpdateData& d, const Signer&) { d = CheckForUpdateData{}; }},
    };
    for (const auto& f : forged) {
        // Made anew for each row, so that changes do not add up and a refusal belongs to the row
        // named in the message.
        CheckForUpdateData data = Genuine(signer);
        f.change(data, signer);
        EXPECT_FALSE(update::IsUpdateDataValid(data, signer.PublicHex())) << f.name;
    }
    // The reverse of the foreign-signature row: here the answer is untouched and the key it is
    // checked against belongs to another pair.
    EXPECT_FALSE(update::IsUpdateDataValid(Genuine(signer), stranger.PublicHex()));
    EXPECT_FALSE(update::IsUpdateDataValid(Genuine(signer), ""));
}

TEST(UpdateCheck, AnswersAreFiveStringMembers)
{
    // The unknown member "extra" is passed over, even though it is a number. "00" is no real
    // signature, yet parsing succeeds: judging it is left to IsUpdateDataValid.
    const char* body = R"({"name":"Quorvantis DICOM Viewer","latest":"3.0.0.10","description":"d",
                           "html_description":"https://h/p","valid":"00","extra":5})";
    const auto data = update::ParseCheckForUpdateData(body);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->latest, "3.0.0.10");
    EXPECT_EQ(data->html_description, "https://h/p");

    // Among these are a web page in place of JSON, an array at the top level, a missing "valid", a
    // number for "latest" and a null "name". One unusable member makes the whole answer
    // unreadable.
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
    // 10 against 9 tells numbers from text, where "10" sorts before "9". 40000 and 65535 would
    // turn negative as signed 16-bit values. Equal versions are not newer, and text that is no
    // version does not beat 0.1.0.0.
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

// A refusal shows as an Empty() answer, the same result the feed test below expects from a failed
// download.
TEST(UpdateCheck, OnlyHttpsFeedsAreAsked)
{
    // Refused before any connection: nothing listens on these ports.
    for (const char* url : {"http://127.0.0.1:9/feed.json", "ftp://127.0.0.1:9/feed.json", "", "feed.json"})
        EXPECT_TRUE(update::DownloadCheckForUpdateData(QString::fromLatin1(url)).Empty()) << url;
}

TEST(UpdateCheck, ReleasePagesOnlyOnTheFeedsHostOverHttps)
{
    const QString feed = QStringLiteral("https://updates.example.org/feed.json");
    // Host names compare without regard to case. One refused row merely begins with the feed's
    // host name, which a prefix comparison would accept; another has the right host but carries a
    // user name.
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

namespace {

// A local HTTPS feed: a certificate for "localhost" from a CA of its own,
// served by python3 on 127.0.0.1. /redirect answers 302 to the feed, /big
// the genuine answer padded past the size an answer may have.
class LocalFeed
{
public:
    // Returns once the server has reported its port, or with the reason in m_why and m_port still
    // 0. Callers ask Running() before they use a URL.
    LocalFeed()
    {
        m_folder = TestHomeFolder() + QStringLiteral("/feed");
        QDir().mkpath(m_folder + QStringLiteral("/www"));
        for (const char* tool : {"openssl", "python3"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                m_why = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
                return;
            }
        // Runs in the feed's folder, so the bare file names below land there, outside the served
        // www folder. A timeout or a nonzero exit code counts as failure.
        auto run = [this](const QStringList& arguments) {
            QProcess p;
            p.setWorkingDirectory(m_folder);
            p.start(QStringLiteral("openssl"), arguments);
            return p.waitForFinished(60000) && p.exitCode() == 0;
        };
        // The certificate gets its host name from this extension. It names localhost and no IP
        // address, which the host name row of the feed test relies on.
        QFile ext(m_folder + QStringLiteral("/ext.cnf"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=DNS:localhost\n");
        ext.close();
        // Two unrelated CAs, a server request, and the server certificate signed by the first CA.
        // The second CA signs nothing; it serves as the wrong trust anchor. The first failure
        // skips the remaining runs.
        const bool made = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                               "-days", "1", "-subj", "/CN=feed test CA"}) &&
                          run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out",
                               "other.pem", "-days", "1", "-subj", "/CN=another CA"}) &&
                          run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
                               "/CN=localhost"}) &&
                          run({"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                               "-out", "srv.pem", "-days", "1", "-extfile", "ext.cnf"});
        if (!made) {
            m_why = QStringLiteral("openssl could not make the feed's certificates in %1").arg(m_folder);
            return;
        }
        // Port 0 lets the system pick a free port, which the script prints as its first line; the
        // flush is needed because output to a pipe is buffered. The loop wakes every second and
        // stops after 120 seconds, so a server left behind ends by itself. For /big, [1:] drops
        // the opening brace, so that the padded body remains valid JSON.
        const char* script = R"(
import http.server, ssl, sys, os
os.chdir(sys.argv[1] + "/www")
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == "/redirect":
            self.send_response(302); self.send_header("Location", "/feed.json"); self.end_headers(); return
        if self.path == "/big":
            # the genuine answer, padded past the limit by a member that is ignored
            body = b'{"pad":"' + b"x" * 70000 + b'",' + open("feed.json", "rb").read().lstrip()[1:]
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body); return
        return super().do_GET()
srv = http.server.HTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1] + "/srv.pem", sys.argv[1] + "/srv.key")
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.timeout = 1
import time
end = time.time() + 120
while time.time() < end:
    srv.handle_request()
)";
        m_server.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), m_folder});
        // The wait ends with the port line or after 20 seconds. A line that is no number converts
        // to 0 and so falls into the error branch below.
        if (m_server.waitForReadyRead(20000))
            m_port = QString::fromLatin1(m_server.readLine()).trimmed().toInt();
        if (m_port <= 0)
            m_why = QStringLiteral("python3 did not start the HTTPS feed: %1")
                        .arg(QString::fromLocal8Bit(m_server.readAllStandardError()) + m_server.errorString());
    }
    ~LocalFeed()
    {
        // The server would otherwise go on until its own time limit; waiting lets the process end
        // before its QProcess is destroyed.
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    bool Running() const { return m_port > 0; }
    // Why the feed is not running.
    QString Why() const { return m_why; }
    // The host is a parameter so that one server can be reached both by the name in its
    // certificate and by an address that is not in it.
    QString Url(const char* host, const char* path) const
    {
        return QStringLiteral("https://%1:%2%3").arg(QLatin1String(host)).arg(m_port).arg(QLatin1String(path));
    }
    QString Folder() const { return m_folder; }
    // Can be called while the server runs, as the file is opened anew for each request. Leaving
    // the function closes the file, so the body is written out before a download starts.
    void Publish(const std::string& body) const
    {
        QFile file(m_folder + QStringLiteral("/www/feed.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(body.data(), qint64(body.size()));
    }

private:
    QString m_folder;
    QProcess m_server;
    int m_port = 0;
    QString m_why;
};

} // namespace

TEST(UpdateCheck, TheFeedIsReadOnlyOverVerifiedHttpsWithoutRedirects)
{
    // The good download comes first, so the later refusals cannot be put down to a feed that does
    // not answer.
    LocalFeed feed;
    if (!feed.Running())
        QV_PEER_UNAVAILABLE(feed.Why());
    const Signer signer;
    const CheckForUpdateData genuine = Genuine(signer);
    // Joined by hand without escaping, which works as long as the genuine fields contain no
    // quotes, backslashes or control characters.
    feed.Publish(R"({"name":")" + genuine.name + R"(","latest":")" + genuine.latest + R"(","description":")" +
                 genuine.description + R"(","html_description":")" + genuine.html_description + R"(","valid":")" +
                 genuine.valid + R"("})");
    // Null when the variable is not set, which differs from set but empty; the end of the test
    // uses this to choose between removing and restoring it.
    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", QFile::encodeName(feed.Folder() + QStringLiteral("/ca.pem")));
    // Clears the date of the last check, so that the date tested below must come from this
    // download.
    WriteProfileString(QString(), QStringLiteral("LastCheckForUpdate"), QString());

    const CheckForUpdateData read = update::DownloadCheckForUpdateData(feed.Url("localhost", "/feed.json"));
    // The signature is checked on the parsed answer, which shows that the signed fields came
    // through the transfer unchanged.
    EXPECT_TRUE(update::IsUpdateDataValid(read, signer.PublicHex()));
    EXPECT_FALSE(IsProfileDateOlderThan(QStringLiteral("LastCheckForUpdate"), 1)); // read today

    // The first three reach the running server, and each leads to the genuine content: the
    // redirect points at the feed, and the padding is a member the parser ignores. An answer that
    // is not empty therefore means that a rule was not applied.
    const struct {
        const char* name;
        QString url;
    } refused[] = {
        {"redirect", feed.Url("localhost", "/redirect")},
        {"body over the limit", feed.Url("localhost", "/big")},
        {"host name not in the certificate", feed.Url("127.0.0.1", "/feed.json")},
        {"plain http", QStringLiteral("http://localhost:1/feed.json")},
    };
    for (const auto& r : refused)
        EXPECT_TRUE(update::DownloadCheckForUpdateData(r.url).Empty()) << r.name;

    // Same URL as the successful read, now with a CA that did not sign the server's certificate.
    // The variable has to be read again for this download, within the same process.
    qputenv("SSL_CERT_FILE", QFile::encodeName(feed.Folder() + QStringLiteral("/other.pem")));
    EXPECT_TRUE(update::DownloadCheckForUpdateData(feed.Url("localhost", "/feed.json")).Empty()) << "unknown CA";
    if (saved.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", saved);
}
