/*
 * Picks the texts of the strips over the game and tests whether a start follows a change of
 * version.
 */
#include "window/strips.hpp"

namespace vh {

std::string_view strip_close_label(std::string_view lang) {
    return lang == "en" ? "Close" : "ปิด";
}

std::string updated_notice(std::string_view version, std::string_view lang) {
    if (lang == "en")
        return "Varnholt is now at version " + std::string(version);
    return "แอป Varnholt อัปเดตเป็นเวอร์ชัน " + std::string(version) + " แล้ว";
}

// Versions are compared as plain text, so going back from "1.3" to "1.2" is announced too.
bool announces_update(const std::optional<std::string>& from, std::string_view running) {
    return from && !from->empty() && *from != running;
}

std::string_view full_screen_notice(std::string_view lang) {
    return lang == "en" ? "Press F11 or Esc to leave full screen" : "กด F11 หรือ Esc เพื่อออกจากเต็มจอ";
}

} // namespace vh
