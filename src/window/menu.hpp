#pragma once
// The bilingual native menu bar, rebuilt whole on every change.
#include "desk.hpp"
#include "window.hpp"

#include <string>
#include <string_view>

namespace vh {

std::string menu_text(std::string_view key, std::string_view lang);
MenuBar build_menu_model(std::string_view lang, bool startFull, bool fullScreen,
                         std::string_view version);
void rebuild_menu(Desk& desk, Window& window);
void handle_menu_event(Desk& desk, App& app, Window& window, const std::string& id);

} // namespace vh
