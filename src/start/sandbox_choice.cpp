/*
 * Decides between sandbox on, off in silence and off with a note, without running or reading
 * anything on the machine itself. choose_sandbox asks in a fixed order: the player's switch, then
 * the obstacles found in the machine's files, then the result of the trial run. The first that
 * settles the matter ends the search, so the trial counts only when the other two found nothing.
 */
#include "start/sandbox_choice.hpp"

#include <algorithm>

namespace vh {
namespace {

constexpr std::string_view kNotePrefix = "web content sandbox off: ";

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos)
        return "";
    auto end = text.find_last_not_of(space);
    return std::string(text.substr(begin, end - begin + 1));
}

bool is(const std::optional<std::string>& value, std::string_view wanted) {
    return value && trimmed(*value) == wanted;
}

// bwrap's first line, printable and short: it goes into our own note.
std::string first_line(std::string_view text) {
    // The cut at the line break comes before trimming, so a message that begins with a line break
    // gives an empty line here.
    std::string line = trimmed(text.substr(0, text.find('\n')));
    std::ranges::replace_if(
        line, [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    constexpr std::size_t kMost = 200;
    if (line.size() > kMost)
        line = line.substr(0, kMost) + "...";
    return line;
}

SandboxChoice off(std::string why) {
    return {false, std::string(kNotePrefix) + why};
}

} // namespace

std::optional<std::string> x11_socket_path(std::string_view display) {
    // Dropping four of the five characters keeps the colon: "unix:0" becomes ":0".
    if (display.starts_with("unix:"))
        display.remove_prefix(4);
    if (!display.starts_with(":"))
        return std::nullopt;
    // For ":0.1" the dot is at 2, so the length is 1 and the number is "0". With no dot, npos - 1
    // is still far past the end and substr takes the rest.
    std::string_view number = display.substr(1, display.find('.') - 1);
    if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return "/tmp/.X11-unix/X" + std::string(number);
}

bool sandbox_switched_off(const EnvLookup& env) {
    // An unset variable compares unequal to "0", while the second variable counts even when it is
    // empty.
    return env("VARNHOLT_SANDBOX") == "0" ||
           env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS").has_value();
}

std::optional<std::string> sandbox_obstacle(const SandboxMachine& machine) {
    if (!machine.bwrap)
        return std::string(kBwrapPath) + " is missing or not executable";
    if (!machine.dbusProxy)
        return std::string(kDbusProxyPath) + " is missing or not executable";
    if (machine.x11Display) {
        std::string shown = first_line(*machine.x11Display);
        auto socket = x11_socket_path(*machine.x11Display);
        if (!socket)
            return "the X display " + shown +
                   " is reached over the network, which the sandbox has not";
        if (!machine.x11Socket)
            return "the X display " + shown + " has no socket file " + *socket;
    }
    // Root, and a setuid bwrap, make namespaces without a user namespace.
    if (machine.root || machine.bwrapSetuid)
        return std::nullopt;
    // A switch whose file does not exist is nullopt, which is() treats as no match, so it is no
    // obstacle.
    if (is(machine.usernsClone, "0"))
        return "unprivileged user namespaces are turned off (kernel.unprivileged_userns_clone = 0)";
    if (is(machine.maxUserNamespaces, "0"))
        return "user namespaces are turned off (user.max_user_namespaces = 0)";
    return std::nullopt;
}

SandboxChoice choose_sandbox(const EnvLookup& env, const SandboxMachine& machine,
                             const std::optional<SandboxTrial>& trial) {
    if (sandbox_switched_off(env))
        return {false, std::nullopt};
    if (auto why = sandbox_obstacle(machine))
        return off(*why);
    if (!trial)
        return off("it was not tried");
    if (trial->exitStatus == 0)
        return {true, std::nullopt};
    std::string why = "bwrap cannot start it here";
    // AppArmor lets the namespace be made but takes the rights bwrap needs in it.
    if (!machine.root && !machine.bwrapSetuid && is(machine.apparmorRestrict, "1"))
        why += " (AppArmor restricts unprivileged user namespaces: "
               "kernel.apparmor_restrict_unprivileged_userns = 1)";
    std::string said = first_line(trial->message);
    // When bwrap fails with status 1 and says nothing, the note ends in "(exit status 1)".
    why += said.empty() ? " (exit status " + std::to_string(trial->exitStatus) + ")" : ": " + said;
    return off(why);
}

} // namespace vh
