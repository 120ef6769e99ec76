#pragma once
// Whether a newer release exists, asked of the update feed the build was
// configured with (nothing is asked of anyone otherwise). The feed answers one
// JSON object of five strings; it is believed only when its Ed25519 signature
// over name, latest, description and html_description, joined by LF, checks
// with the public key built into the program.

#include "foundation/Units.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

struct CheckForUpdateData {
    std::string name;
    std::string latest;
    std::string description;
    std::string html_description;
    std::string valid; // the signature, 128 lowercase hex digits

    bool Empty() const
    {
        return name.empty() && latest.empty() && description.empty() && html_description.empty() && valid.empty();
    }
};

namespace update {

// The product name a genuine answer names, byte for byte.
inline constexpr char kProductName[] = "Quorvantis DICOM Viewer";
// A larger answer is not read.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
inline constexpr int kTimeoutMs = 3000;

// The feed and key the build was configured with; empty when none.
QString FeedUrl();
std::string PublicKeyHex();
// Whether update checks exist in this build at all (a feed and a key).
bool IsConfigured();

// The five members, each a JSON string; none when the body is not such an
// object. Other members are ignored.
std::optional<CheckForUpdateData> ParseCheckForUpdateData(const std::string& body);

// The bytes the signature covers.
std::string SignedText(const CheckForUpdateData& data);

// True when `name` is the product's and `valid` is the lowercase hex of an
// Ed25519 signature of SignedText that checks with the public key (64 hex
// digits). An empty answer or a malformed key is never valid.
bool IsUpdateDataValid(const CheckForUpdateData& data, const std::string& publicKeyHex);

// The four numbers compared in order as unsigned values.
bool IsNewerVersion(const VersionNumber& offered, const VersionNumber& own);

// The version of this program, four numbers.
VersionNumber ProgramVersion();

// One GET of the feed on the calling thread: HTTPS only (peer and host name
// checked, no redirect), at most kTimeoutMs, a body of at most kMaxAnswerBytes.
// When the body reads as an answer, "LastCheckForUpdate" is set to today.
// An empty answer when nothing usable came back.
CheckForUpdateData DownloadCheckForUpdateData(const QString& feedUrl);

// Whether the release page an answer names may be offered as a link: an https
// address on the feed's own host, without user information.
bool IsReleasePageAllowed(const QString& page, const QString& feedUrl);

} // namespace update
