// A page's call from the bridge's message to the dispatcher's answer. The
// input is the command name, the calling frame's origin and the arguments,
// separated by the first two line breaks. Every call settles: a value (null
// for every command but desk_boot) or a rejection text, never a crash.
#include "../fake_window.hpp"
#include "config.hpp"
#include "embedded.hpp"
#include "page/commands.hpp"
#include "scratch.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vh::AppCfg cfg = *vh::parse_app_config(vh::embedded_app_config());
    static const vh::GrantTable grants = vh::resolve_grants(cfg);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto take_line = [&input] {
        auto cut = input.find('\n');
        std::string_view line = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        return std::string(line);
    };

    vh::Desk desk;
    desk.cfg = cfg;
    desk.stateFile = vh::fuzzing::scratch_dir() / "window.json";
    vh::testing::FakeShell shell;
    vh::PageCall call;
    call.label = "main";
    call.name = take_line();
    call.origin = take_line();
    auto args = vh::parse_call_args(call.name, input);
    if (!args) {
        if (args.error().empty())
            __builtin_trap();
        return 0;
    }
    call.args = std::move(*args);
    auto answer = vh::handle_page_call(desk, shell.app, grants, call);
    if (!answer) {
        if (answer.error().empty())
            __builtin_trap();
        return 0;
    }
    if (call.name == "desk_boot" ? !answer->is_object() : !answer->is_null())
        __builtin_trap();
    (void)answer->dump();
    return 0;
}
