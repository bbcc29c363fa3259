// Menu events with arbitrary ids: known ids act, every other id does
// nothing, and nothing crashes.
#include "../fake_window.hpp"
#include "config.hpp"
#include "embedded.hpp"
#include "scratch.hpp"
#include "window/menu.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Parsed once per process and copied into a new Desk for each input, so no run sees changes
    // made by an earlier one.
    static const vh::AppCfg cfg = *vh::parse_app_config(vh::embedded_app_config());
    static const std::set<std::string> known = {"full", "reload", "startFull", "browser"};
    vh::Desk desk;
    desk.cfg = cfg;
    desk.stateFile = vh::fuzzing::scratch_dir() / "window.json";
    vh::testing::FakeShell shell;
    // The length is explicit, so zero bytes stay: "full" plus a zero byte is an unknown five-byte
    // id.
    std::string id(reinterpret_cast<const char*>(data), size);
    vh::handle_menu_event(desk, shell.app, shell.window, id);
    if (!known.contains(id) && !shell.ops().empty())
        __builtin_trap();
    return 0;
}
