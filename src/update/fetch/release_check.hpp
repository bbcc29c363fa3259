#pragma once
// The feed request: asks the configured addresses in order and gives the
// offer of a newer release, nothing, or an error with a one-line description.
#include "base/result.hpp"
#include "base/url.hpp"
#include "update/release/rfc3339.hpp"
#include "update/release/updater_cfg.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vh {

// What this program is, as the feed addresses and platform keys name it.
struct BuildInfo {
    std::string currentVersion; // SemVer text of the running app
    std::string target;         // "linux", "windows"
    std::string arch;           // "x86_64"
    std::string bundleType;     // "msi", "nsis", "deb", "rpm", "appimage" or "unknown"
};

BuildInfo this_build();

// The copies of the settings that the signature check, the download and the
// installer need.
struct ReleaseSettings {
    std::string pubkey;
    bool requireSignedVersion = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> proxy;
    bool dangerousInsecureTransportProtocol = false;
    bool dangerousAcceptInvalidCerts = false;
    bool dangerousAcceptInvalidHostnames = false;
    WindowsInstallCfg windows;
};

struct ReleaseOffer {
    std::string currentVersion; // e.g. "1.1.2"
    std::string version;        // offered, normalised (no leading "v")
    std::optional<std::string> notes;
    std::optional<DateTime> pubDate;
    Url downloadUrl;
    std::string signature; // base64 of the minisign signature file
    ReleaseSettings settings;
};

// Product token sent as User-Agent, e.g. "varnholt-updater/1.1.2".
std::string updater_user_agent();

// "+", control characters, DEL and non-ASCII bytes as %XX.
std::string encode_version_for_url(std::string_view version);

// Replaces the {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}
// placeholders, in their brace-encoded form first, then plain.
std::string fill_endpoint(std::string text, const BuildInfo& build);

// Platform keys to try: the custom one alone, else target-arch-bundle (when
// the bundle type is known) and target-arch.
std::vector<std::string> platform_keys(const BuildInfo& build,
                                       const std::optional<std::string>& custom);

Result<std::optional<ReleaseOffer>> check_for_release(const UpdaterCfg& cfg,
                                                      const BuildInfo& build);
inline Result<std::optional<ReleaseOffer>> check_for_release(const UpdaterCfg& cfg) {
    return check_for_release(cfg, this_build());
}

} // namespace vh
