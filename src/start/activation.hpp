#pragma once
// Activation tokens: what a desktop launcher gives a program it starts so
// that its window may take the focus and end the launcher's busy feedback
// (XDG_ACTIVATION_TOKEN under Wayland, DESKTOP_STARTUP_ID under X11). Both
// come from outside the app and are checked before use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Longer than any launcher's id (mutter and kwin issue about 40 bytes, X11
// ids carry a host and a command name), short enough for one request line.
constexpr std::size_t kMaxActivationToken = 256;

// The token when it is one: 1 to kMaxActivationToken printable ASCII
// characters without spaces, quotes or backslashes (which an X11 start-up
// message would have to escape).
std::optional<std::string> valid_activation_token(std::string_view text);

struct ActivationTokens {
    std::optional<std::string> wayland; // XDG_ACTIVATION_TOKEN
    std::optional<std::string> x11;     // DESKTOP_STARTUP_ID
};

// Reads both variables through `read` and clears them through `clear`, so
// that nothing this process starts (the game's browser, a restart) inherits
// a token meant for this start. Invalid ones are dropped.
ActivationTokens
take_activation_tokens(const std::function<std::optional<std::string>(const char*)>& read,
                       const std::function<void(const char*)>& clear);

// The user's action time an X11 start-up id carries ("..._TIME<n>"), if any.
std::optional<std::uint32_t> startup_id_time(std::string_view id);

} // namespace vh
