#pragma once
// Counting and reading text as the app shows it: in Unicode scalar values
// of UTF-8 (no overlong forms, no surrogates).
#include <cstddef>
#include <optional>
#include <string_view>

namespace vh {

// The first `count` Unicode scalar values of UTF-8 text; a cut never falls
// inside a character.
std::string_view first_scalars(std::string_view text, std::size_t count);

// The scalar value at `at` and its length in bytes; none for a malformed,
// overlong or surrogate sequence (`length` is then 1, to step past its
// first byte).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t at, std::size_t& length);

// True when all of `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

} // namespace vh
