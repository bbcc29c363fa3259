#pragma once
// Start-up: from the parsed configuration to the shown main window.
#include "desk.hpp"
#include "presence/loop.hpp"
#include "window.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// The user agent: the base pieces, a space, the token and the version.
std::string compose_user_agent(const AppCfg& cfg, std::string_view version);

// Per-user configuration folder: $XDG_CONFIG_HOME (or ~/.config) joined with
// the app identifier. Not created here.
Result<std::filesystem::path> user_config_dir(const EnvLookup& env);

// False in builds for distribution packages, which the package manager
// updates: the update check then never starts, whatever the environment says.
inline constexpr bool kSelfUpdate = VH_SELF_UPDATE;

// Whether the update check starts: anything but exactly "0" starts it.
bool update_check_enabled(const EnvLookup& env);

// Things the setup step starts that live outside the core's reach.
struct SetupServices {
    EnvLookup env = process_env;
    std::function<void(std::shared_ptr<Desk>)> start_update_check; // may be empty
    std::function<bool()> start_presence = vh::start_presence;     // may be empty
};

// The setup step, run once when the event loop starts. On success the main
// window is built, shown and wired; the returned Desk lives for the run.
Result<std::shared_ptr<Desk>> setup_app(App& app, const AppCfg& cfg, const SetupServices& services);

} // namespace vh
