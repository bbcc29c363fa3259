/*
 * Takes a launcher's start-up tokens out of the environment through the caller's functions, and
 * reads the action time off the end of an X11 id.
 */
#include "start/activation.hpp"

#include <charconv>

namespace vh {

std::optional<std::string> valid_activation_token(std::string_view text) {
    if (text.empty() || text.size() > kMaxActivationToken)
        return std::nullopt;
    // Bytes from 0x80 up fail either way: negative where char is signed, above '~' where it is
    // not.
    for (char c : text)
        if (c <= ' ' || c > '~' || c == '"' || c == '\\')
            return std::nullopt;
    return std::string(text);
}

ActivationTokens
take_activation_tokens(const std::function<std::optional<std::string>(const char*)>& read,
                       const std::function<void(const char*)>& clear) {
    ActivationTokens tokens;
    if (auto value = read("XDG_ACTIVATION_TOKEN"))
        tokens.wayland = valid_activation_token(*value);
    if (auto value = read("DESKTOP_STARTUP_ID"))
        tokens.x11 = valid_activation_token(*value);
    // Both are cleared even when a value was refused.
    clear("XDG_ACTIVATION_TOKEN");
    clear("DESKTOP_STARTUP_ID");
    return tokens;
}

std::optional<std::uint32_t> startup_id_time(std::string_view id) {
    constexpr std::string_view mark = "_TIME";
    // The last mark counts, since the id's earlier text may hold one too: "a_TIME1_TIME25" gives
    // 25.
    auto at = id.rfind(mark);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = id.substr(at + mark.size());
    std::uint32_t time = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    // Trailing text ("_TIME12x"), overflow (4294967296) and zero all give nothing.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || time == 0)
        return std::nullopt;
    return time;
}

} // namespace vh
