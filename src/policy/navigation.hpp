#pragma once
// Which addresses the main window may show, and the hooks that enforce it.
#include "desk.hpp"
#include "window.hpp"

#include <memory>
#include <string_view>

namespace vh {

enum class UrlClass { InWindow, Local, External, Blocked };

UrlClass classify_url(const AppCfg& cfg, std::string_view address);

struct OpenGate; // the one external open gate of the app

std::shared_ptr<OpenGate> make_open_gate();

// Fills the three hooks of the main window's spec; each keeps its own copy of cfg.
void install_navigation_hooks(WindowSpec& spec, const AppCfg& cfg, Desk& desk, App& app,
                              std::shared_ptr<OpenGate> gate);

} // namespace vh
