#pragma once
// The window state store: "window.json" in the per-user folder.
#include "desk.hpp"
#include "window.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vh {

// "en" stays "en"; anything else becomes "th".
std::string normalize_lang(std::string_view text);

// Reads and validates the state file; never fails (falls back to defaults).
WinState load_window_state(const std::filesystem::path& stateFile, const AppCfg& cfg, App& app);

// The exact bytes written to the state file.
std::string serialize_window_state(const WinState& state);

void remember_normal_rect(Desk& desk, Window& window);
void save_window_state(Desk& desk, Window& window);
void handle_window_event(Desk& desk, Window& window, WindowEvent event);

} // namespace vh
