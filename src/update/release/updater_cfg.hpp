#pragma once
// Updater settings: built into the program as a JSON document, read once at
// start. Only the time limit, extra headers, proxy and custom platform key are
// set at run time, by the code that runs the check.
#include "base/result.hpp"
#include "base/url.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vh {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsInstallCfg {
    InstallMode installMode = InstallMode::Passive;
    std::vector<std::string> installerArgs;
};

struct UpdaterCfg {
    std::vector<Url> endpoints; // asked in order
    std::string pubkey;         // base64 of a minisign public-key file
    WindowsInstallCfg windows;
    bool dangerousInsecureTransportProtocol = false;
    bool dangerousAcceptInvalidCerts = false;
    bool dangerousAcceptInvalidHostnames = false;
    bool requireSignedVersion = false;
    bool allowDowngrades = false;

    // Run-time only.
    std::optional<std::chrono::milliseconds> timeout; // whole exchange, body included
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> proxy;          // used for every scheme
    std::optional<std::string> platformTarget; // custom platform key
};

// Reads the settings document. `pubkey_file`, when not empty, is the text of a
// minisign public-key file that replaces the document's `pubkey`.
// Errors: the JSON reader's text, "missing field `pubkey`", type errors, and
// the secure-protocol text for a non-https endpoint (unless allowed).
Result<UpdaterCfg> parse_updater_cfg(std::string_view json, std::string_view pubkey_file = {});

// The settings compiled into this program, parsed on first use.
const Result<UpdaterCfg>& updater_cfg();

// The embedded document and the optional public-key file given at configure
// time (empty when none).
std::string_view embedded_updater_config();
std::string_view embedded_updater_pubkey_file();

// Feed addresses must be https unless dangerousInsecureTransportProtocol.
// Error: "The configured updater endpoint must use a secure protocol like `https`."
Status check_endpoint_scheme(const Url& endpoint, const UpdaterCfg& cfg);

inline constexpr std::string_view insecure_endpoint_message =
    "The configured updater endpoint must use a secure protocol like `https`.";

} // namespace vh
