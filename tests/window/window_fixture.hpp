/*
 * Gives each window test its own scratch folder and fake shell, so that neither files nor logged
 * calls pass from one test to the next.
 */
#pragma once
// What the window state tests share: the configuration, a state written
// out in full, and the fixtures that load a file and drive a fake window.
#include "../fake_window.hpp"
#include "window/window_store.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace vh::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline vh::AppCfg test_cfg() {
    vh::AppCfg cfg;
    cfg.window.width = 1280;
    cfg.window.height = 800;
    cfg.window.minWidth = 800;
    cfg.window.minHeight = 500;
    return cfg;
}

inline WinState state(std::optional<double> x, std::optional<double> y, std::optional<double> width,
                      std::optional<double> height, bool maximized, bool fullscreen, bool startFull,
                      std::string lang) {
    return WinState{x, y, width, height, maximized, fullscreen, startFull, std::move(lang)};
}

// What loading gives when there is no file: no rectangle, full screen at start and no language
// yet.
inline const WinState kFallback = state({}, {}, {}, {}, false, false, true, "");

struct LoadFixture : ::testing::Test {
    ScratchDir dir;
    FakeShell shell;
    vh::AppCfg cfg = test_cfg();
    std::filesystem::path file = dir.path / "window.json";

    // No text means no file, whereas an empty string writes an empty one. The old file goes first,
    // so a test can load several times in a row.
    WinState load(std::optional<std::string> text) {
        std::filesystem::remove(file);
        if (text)
            write_text(file, *text);
        return vh::load_window_state(file, cfg, shell.app);
    }
};

struct WindowFixture : ::testing::Test {
    ScratchDir dir;
    // Declared before shell, which gets its address, so that it is destroyed after it.
    vh::Desk desk;
    FakeShell shell{&desk};
    WindowFixture() {
        desk.cfg = test_cfg();
        // The config folder is not created here, so a save has to make it.
        desk.stateFile = dir.path / "config" / "window.json";
        // With a scale other than 1, a forgotten conversion shows: the logical rectangle is 150,50
        // with 1280x800.
        shell.scale = 2;
        shell.position = {300, 100};
        shell.inner = {2560, 1600};
    }
    std::optional<Rect> normal_rect() {
        // The rectangle is copied while the lock is held, so callers compare a value of their own.
        std::lock_guard guard(desk.normalRectLock);
        return desk.normalRect;
    }
    std::optional<std::string> file() { return read_text(desk.stateFile); }
};

} // namespace vh::testing

// The names the window tests use unqualified.
namespace {
using vh::Extent;
using vh::Monitor;
using vh::Point;
using vh::Rect;
using vh::WinState;
using vh::testing::FakeShell;
using vh::testing::kFallback;
using vh::testing::kInf;
using vh::testing::kNaN;
using vh::testing::LoadFixture;
using vh::testing::read_text;
using vh::testing::ScratchDir;
using vh::testing::state;
using vh::testing::test_cfg;
using vh::testing::WindowFixture;
using vh::testing::write_text;
} // namespace
