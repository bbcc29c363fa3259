#pragma once
// Whether the web view runs its web processes under bubblewrap. Where the
// sandbox cannot start, every web process would die at birth and the
// recovery would loop through the launcher, so the app checks first and
// runs without it there, saying why once.
#include "start/startup.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Where the web view looks for its helpers (fixed when it was built).
inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

// What the machine says about starting the sandbox, read without running
// anything.
struct SandboxMachine {
    bool bwrap = false;       // kBwrapPath is executable by this user
    bool bwrapSetuid = false; // installed setuid root: it needs no user namespace
    bool dbusProxy = false;   // kDbusProxyPath is executable by this user
    bool root = false;        // the effective user is root
    // The kernel's switches, as read (nullopt where the file does not exist):
    // kernel.unprivileged_userns_clone (Debian's older kernels),
    // user.max_user_namespaces and kernel.apparmor_restrict_unprivileged_userns
    // (Ubuntu).
    std::optional<std::string> usernsClone;
    std::optional<std::string> maxUserNamespaces;
    std::optional<std::string> apparmorRestrict;
    // The window's X display (DISPLAY) when the toolkit draws on X11, and
    // whether the socket file the sandbox binds for it exists: the sandboxed
    // process has no network, so neither the abstract socket nor TCP reach.
    std::optional<std::string> x11Display;
    bool x11Socket = false;
};

// The socket file of an X display on this machine, as the web view binds it
// into the sandbox ("/tmp/.X11-unix/X0" for ":0", ":0.1" or "unix:0");
// nullopt for a display reached over the network ("localhost:10.0").
std::optional<std::string> x11_socket_path(std::string_view display);

// One run of bwrap with the namespaces the web view asks for, to catch what
// the files do not tell (a container that forbids namespaces, AppArmor).
struct SandboxTrial {
    int exitStatus = 0;  // 0: the sandbox started; otherwise why not
    std::string message; // what bwrap wrote to its standard error
};

struct SandboxChoice {
    bool enabled = false;
    std::optional<std::string> note; // the one line for standard error
    bool operator==(const SandboxChoice&) const = default;
};

// The player's own switch: VARNHOLT_SANDBOX=0 turns the sandbox off, as
// does the web view's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS.
bool sandbox_switched_off(const EnvLookup& env);

// Why the sandbox cannot start here, from the files alone; nullopt when the
// trial should decide.
std::optional<std::string> sandbox_obstacle(const SandboxMachine& machine);

// The choice: off and silent when the player switched it off; off with a
// note when the files or the trial say it cannot start; on otherwise.
// `trial` is what the trial found, nullopt when it was not run.
SandboxChoice choose_sandbox(const EnvLookup& env, const SandboxMachine& machine,
                             const std::optional<SandboxTrial>& trial);

} // namespace vh
