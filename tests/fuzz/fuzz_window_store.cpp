// The window state reader on arbitrary file contents: it never fails, what
// it gives is a valid state, and once saved it reads back unchanged.
#include "../fake_window.hpp"
#include "config.hpp"
#include "embedded.hpp"
#include "scratch.hpp"
#include "window/window_store.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>

namespace {

const vh::AppCfg& config() {
    static const vh::AppCfg cfg = *vh::parse_app_config(vh::embedded_app_config());
    return cfg;
}

void check(const vh::WinState& state) {
    const vh::AppCfg& cfg = config();
    // An unreadable file keeps the empty language of a first run.
    if (state.lang != "en" && state.lang != "th" && !state.lang.empty())
        __builtin_trap();
    bool sized = state.width && state.height;
    if (state.width.has_value() != state.height.has_value())
        __builtin_trap();
    if (sized && (!std::isfinite(*state.width) || !std::isfinite(*state.height) ||
                  *state.width < cfg.window.minWidth || *state.height < cfg.window.minHeight))
        __builtin_trap();
    if (!sized && (state.x || state.y || state.maximized || state.fullscreen))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = vh::fuzzing::scratch_dir() / "window.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vh::testing::FakeShell shell;
    shell.monitorList = {vh::Monitor{0, 0, 1920, 1080, 1}, vh::Monitor{1920, 0, 2560, 1440, 2}};
    vh::WinState first = vh::load_window_state(file, config(), shell.app);
    check(first);

    // Saved and read back twice: the second reading changes nothing (the
    // first may still give a first run's empty language its default).
    auto save_and_read = [&](const vh::WinState& state) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << vh::serialize_window_state(state);
        return vh::load_window_state(file, config(), shell.app);
    };
    vh::WinState second = save_and_read(first);
    check(second);
    vh::WinState third = save_and_read(second);
    if (vh::serialize_window_state(third) != vh::serialize_window_state(second))
        __builtin_trap();
    return 0;
}
