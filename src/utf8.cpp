#include "utf8.hpp"

namespace vh {

std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A last sequence cut short is taken to the end: a three-byte lead with two bytes left
        // moves `at` to the size, never past it.
        at = length > text.size() - at ? text.size() : at + length;
    }
    return text.substr(0, at);
}

} // namespace vh
