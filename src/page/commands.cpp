/*
 * Carries out the commands a page sends over the bridge. handle_page_call checks the grant for the
 * calling view, origin and command, then dispatch picks the command by name, reads its arguments
 * through Args and calls the part of the app that does the work. Errors travel back as text in the
 * Result. Commands that only report or send data run without a window; the others need the one
 * that belongs to the calling label.
 */
#include "page/commands.hpp"

#include "base/strict_json.hpp"
#include "page/grants.hpp"
#include "page/probe.hpp"
#include "presence/presence.hpp"
#include "window/actions.hpp"
#include "window/menu.hpp"
#include "window/window_store.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vh {
namespace {

using Json = nlohmann::json;

// Reads the members of one call's argument object, in the order the command
// asks for them; the first bad one ends the call.
struct Args {
    // Both members are references into the call, so an Args must not outlive its PageCall.
    const Json& args;
    const std::string& command;

    // Arguments that are not an object, such as null or a list, act like an object without
    // members: required keys are reported missing and optional ones stay empty. The pointer leads
    // into the call's own JSON.
    const Json* find(const char* key) const {
        if (!args.is_object())
            return nullptr;
        auto found = args.find(key);
        return found == args.end() ? nullptr : &*found;
    }

    std::unexpected<std::string> error(const char* key, const std::string& reason) const {
        return fail("invalid args `" + std::string(key) + "` for command `" + command +
                    "`: " + reason);
    }

    // For "lang" of desk_lang the whole text is: invalid args `lang` for command `desk_lang`:
    // command desk_lang missing required key lang.
    std::unexpected<std::string> missing(const char* key) const {
        return error(key, "command " + command + " missing required key " + key);
    }

    std::unexpected<std::string> mismatch(const char* key, const Json& value,
                                          const char* expected) const {
        return error(key, type_mismatch(value, expected));
    }

    // An empty string is a valid value here; only a missing key or another JSON type fails, null
    // included.
    Result<std::string> text(const char* key) const {
        const Json* value = find(key);
        if (!value)
            return missing(key);
        if (!value->is_string())
            return mismatch(key, *value, "a string");
        return value->get<std::string>();
    }

    // Nothing is converted: 0, 1 and "true" are mismatches.
    Result<bool> flag(const char* key) const {
        const Json* value = find(key);
        if (!value)
            return missing(key);
        if (!value->is_boolean())
            return mismatch(key, *value, "a boolean");
        return value->get<bool>();
    }

    // A missing key and null both give an empty optional, while "" is kept as a value, so callers
    // can tell the two apart.
    Result<std::optional<std::string>> optional_text(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::optional<std::string>();
        if (!value->is_string())
            return mismatch(key, *value, "a string");
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::optional<bool>> optional_flag(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::optional<bool>();
        if (!value->is_boolean())
            return mismatch(key, *value, "a boolean");
        return std::optional<bool>(value->get<bool>());
    }

    // Only a number written as a non-negative integer: the reader keeps those
    // as unsigned; a minus sign makes a signed integer, a fraction or an
    // exponent a float.
    Result<std::optional<std::uint64_t>> optional_u64(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::optional<std::uint64_t>();
        // Must come before the is_number_integer test, which is true for unsigned numbers as well.
        // 5 is taken, -5 gets "invalid value" and 5.0 a type mismatch.
        if (value->is_number_unsigned())
            return std::optional<std::uint64_t>(value->get<std::uint64_t>());
        if (value->is_number_integer())
            return error(key, "invalid value: " + json_kind(*value) + ", expected u64");
        return mismatch(key, *value, "u64");
    }
};

std::unexpected<std::string> no_window(const PageCall& call) {
    return fail("Command " + call.name + " called from web view `" + call.label +
                "`, which belongs to no window");
}

PageReply boot_info(Desk& desk) {
    PageReply info = PageReply::object();
    info["start"] = desk.cfg.start;
    info["lang"] = game_lang(desk);
    info["ver"] = kAppVersion;
    return info;
}

// Other languages are dropped silently, so desk_lang still succeeds for them. An unchanged
// language returns early, which spares the save and the menu rebuild when a page repeats its
// report.
void record_lang(Desk& desk, Window& window, const std::string& lang) {
    if (lang != "en" && lang != "th")
        return;
    {
        std::lock_guard hold(desk.winLock);
        if (desk.win.lang == lang)
            return;
        desk.win.lang = lang;
    }
    // Called after winLock is released: std::mutex is not recursive, so a reader such as game_lang
    // on this thread would deadlock if it were still held.
    save_window_state(desk, window);
    rebuild_menu(desk, window);
}

// Names are compared exactly. Arguments are read one at a time, so a call with several bad ones
// reports the first in reading order; desk_probe without any arguments names only "url".
Result<PageReply> dispatch(Desk& desk, App& app, const PageCall& call) {
    const std::string& name = call.name;
    const Args args{call.args, name};

    if (name == "desk_boot")
        return boot_info(desk);

    if (name == "desk_probe") {
        auto url = args.text("url");
        if (!url)
            return fail(url.error());
        auto title = args.text("title");
        if (!title)
            return fail(title.error());
        auto ua = args.text("ua");
        if (!ua)
            return fail(ua.error());
        auto isDesk = args.flag("desk");
        if (!isDesk)
            return fail(isDesk.error());
        probe_report(app, *url, *title, *ua, *isDesk);
        return PageReply();
    }

    if (name == "desk_presence") {
        // Filled completely before anything is sent, so a bad last field leaves the presence as it
        // was.
        PresenceArgs presence;
        auto on = args.optional_flag("on");
        if (!on)
            return fail(on.error());
        presence.on = *on;
        auto details = args.optional_text("details");
        if (!details)
            return fail(details.error());
        presence.details = std::move(*details);
        auto state = args.optional_text("state");
        if (!state)
            return fail(state.error());
        presence.state = std::move(*state);
        auto start = args.optional_u64("start");
        if (!start)
            return fail(start.error());
        presence.start = *start;
        auto image = args.optional_text("largeImage");
        if (!image)
            return fail(image.error());
        presence.largeImage = std::move(*image);
        send_presence_update(make_presence_update(presence));
        return PageReply();
    }

    // The rest act on the calling window: find it before reading arguments.
    std::optional<Window> window = app.find_window ? app.find_window(call.label) : std::nullopt;
    // An unset find_window counts as no window. Because this comes before the names below are
    // compared, an unknown command from a label without a window gets this error and not "not
    // found".
    if (!window)
        return no_window(call);

    if (name == "desk_lang") {
        auto lang = args.text("lang");
        if (!lang)
            return fail(lang.error());
        record_lang(desk, *window, *lang);
    } else if (name == "desk_full") {
        toggle_full_screen(desk, *window);
    } else if (name == "desk_full_off") {
        leave_full_screen(desk, *window);
    } else if (name == "desk_reload") {
        reload_to_launcher(*window);
    } else if (name == "desk_menu") {
        toggle_menu_bar(desk, *window);
    } else {
        return fail("Command " + name + " not found");
    }
    return PageReply();
}

} // namespace

// The grant comes first: a refused call reaches neither the argument checks nor the window lookup,
// and its caller sees only the grant's error.
Result<PageReply> handle_page_call(Desk& desk, App& app, const GrantTable& grants,
                                   const PageCall& call) {
    auto allowed = check_grant(grants, call.label, call.origin, call.name);
    if (!allowed)
        return fail(allowed.error());
    return dispatch(desk, app, call);
}

// The same wording as the refusal in bridge_world_script, so a page sees one text whichever side
// measured the arguments.
std::string args_too_large(std::string_view name) {
    return "invalid args for command `" + std::string(name) + "`: larger than " +
           std::to_string(kMaxArgsBytes) + " bytes";
}

// The size is checked before parsing, so an oversized body costs no parse; exactly kMaxArgsBytes
// still passes. An empty body means no arguments, which is also what the page's half sends when
// JSON.stringify gives undefined. Valid JSON of another type, such as a list, is returned as it is
// and left for Args to handle.
Result<nlohmann::json> parse_call_args(std::string_view name, std::string_view body) {
    if (body.size() > kMaxArgsBytes)
        return fail(args_too_large(name));
    if (body.empty())
        return nlohmann::json::object();
    // With exceptions switched off, bad input gives a discarded value instead of throwing.
    auto args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded())
        return fail("invalid args for command " + std::string(name) + ": not JSON");
    return args;
}

// Works out the grants from the configuration on each call; a caller that already holds a table
// can pass it to the other overload.
Result<PageReply> handle_page_call(Desk& desk, App& app, const PageCall& call) {
    return handle_page_call(desk, app, resolve_grants(desk.cfg), call);
}

} // namespace vh
