#include "config.hpp"

#include "base/strict_json.hpp"
#include "embedded.hpp"

#include <charconv>

namespace vh {
namespace {

// The pointer leads into `object`, so it is good only while the parsed document is alive and
// unchanged. A key whose value is null is found here; the caller's type check then rejects it.
Result<const Json*> member(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end())
        return fail(std::string("missing field `") + key + "`");
    return &*found;
}

Result<std::string> read_string(const Json& object, const char* key) {
    auto value = member(object, key);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_string())
        return fail(type_mismatch(**value, "a string", key));
    return (*value)->get<std::string>();
}

// Whole numbers pass as well as fractions: 1280 is returned as 1280.0.
Result<double> read_number(const Json& object, const char* key) {
    auto value = member(object, key);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_number())
        return fail(type_mismatch(**value, "f64", key));
    return (*value)->get<double>();
}

// One item that is not a string rejects the whole list, and the error carries the list's key, not
// the item's position. An empty array gives an empty list.
Result<std::vector<std::string>> read_strings(const Json& object, const char* key) {
    auto value = member(object, key);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_array())
        return fail(type_mismatch(**value, "a sequence", key));
    std::vector<std::string> out;
    for (const Json& item : **value) {
        if (!item.is_string())
            return fail(type_mismatch(item, "a string", key));
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace

// The order of the reads decides which error is reported when several fields are wrong: a missing
// `name` hides a bad `hosts`. Keys not asked for here are passed over.
Result<AppCfg> parse_app_config(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc)
        return fail(doc.error());
    if (!doc->is_object())
        return fail(type_mismatch(*doc, "struct AppCfg"));

    AppCfg cfg;
    auto name = read_string(*doc, "name");
    if (!name)
        return fail(name.error());
    auto start = read_string(*doc, "start");
    if (!start)
        return fail(start.error());
    auto token = read_string(*doc, "uaToken");
    if (!token)
        return fail(token.error());
    auto hosts = read_strings(*doc, "hosts");
    if (!hosts)
        return fail(hosts.error());
    auto auth = read_strings(*doc, "authInWindow");
    if (!auth)
        return fail(auth.error());
    auto window = member(*doc, "window");
    if (!window)
        return fail(window.error());
    if (!(*window)->is_object())
        return fail(type_mismatch(**window, "struct WinCfg", "window"));
    // Refers into `doc`, which must stay alive until the last window field is read.
    const Json& win = **window;
    auto width = read_number(win, "width");
    if (!width)
        return fail(width.error());
    auto height = read_number(win, "height");
    if (!height)
        return fail(height.error());
    auto minWidth = read_number(win, "minWidth");
    if (!minWidth)
        return fail(minWidth.error());
    auto minHeight = read_number(win, "minHeight");
    if (!minHeight)
        return fail(minHeight.error());
    auto background = read_string(win, "background");
    if (!background)
        return fail(background.error());

    cfg.name = *name;
    cfg.start = *start;
    cfg.uaToken = *token;
    cfg.hosts = *hosts;
    cfg.authInWindow = *auth;
    // The values follow the order in which WinCfg declares its members. Four of them are doubles,
    // so a swapped pair would still compile.
    cfg.window = WinCfg{*width, *height, *minWidth, *minHeight, *background};
    return cfg;
}

namespace {

// One colour piece: two characters read as hexadecimal, "+" allowed in front.
std::uint8_t read_piece(std::string_view text, std::size_t at) {
    // A short text loses its last channels: "#1b17" has nothing left at position 4, so blue is 0.
    if (at + 2 > text.size())
        return 0;
    // A piece boundary inside a multi-byte character reads as "00".
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (continuation(text[at]) || (at + 2 < text.size() && continuation(text[at + 2])))
        return 0;
    std::string_view piece = text.substr(at, 2);
    // from_chars takes no plus sign, so one is dropped first: "+f" reads as 15, while "++" leaves
    // a "+" that fails and gives 0.
    if (piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    unsigned value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
    // from_chars stops quietly at the first character that is no digit. Without the end check "1g"
    // would read as 1 instead of 0.
    if (error != std::errc() || end != piece.data() + piece.size())
        return 0;
    return static_cast<std::uint8_t>(value);
}

} // namespace

// Leading "#" signs are dropped however many there are. Alpha is fixed at 255, so the last two
// digits of "#1b171280" have no effect.
Rgba read_background(std::string_view background) {
    while (!background.empty() && background.front() == '#')
        background.remove_prefix(1);
    return Rgba{read_piece(background, 0), read_piece(background, 2), read_piece(background, 4),
                255};
}

std::string_view embedded_app_config() {
    return embedded::app_config();
}

} // namespace vh
