#pragma once
// The app origin (launcher files), and how the launcher files are served
// with their content policy.
#include "config.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vh {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kLauncherSchemeUrl = "app://localhost/index.html";
inline constexpr const char* kStyleNoncePlaceholder = "__VH_STYLE_NONCE__";

// The app origin has a host form (http://app.localhost/...) that this web view
// cannot serve itself; navigations to it are taken to the scheme form.
// Gives the scheme form of a host-form address, or nothing for other addresses.
std::optional<std::string> app_scheme_form(std::string_view url);

// The content policy of local HTML pages, completed for one response.
std::string local_content_policy(const AppCfg& cfg, std::string_view styleNonce);

// A fresh random style nonce (CSPRNG, base64).
std::string make_style_nonce();

struct ServedFile {
    int status = 404;
    std::string mime;
    std::string body;
    std::string contentPolicy; // empty unless HTML
};

// Serves a path of the app origin from the built-in files only ("/" is the launcher).
ServedFile serve_app_file(const AppCfg& cfg, std::string_view path);

} // namespace vh
