#pragma once
// Counting text as the app shows it: in Unicode scalar values of UTF-8.
#include <cstddef>
#include <string_view>

namespace vh {

// The first `count` Unicode scalar values of UTF-8 text; a cut never falls
// inside a character.
std::string_view first_scalars(std::string_view text, std::size_t count);

} // namespace vh
