#pragma once
// Failures travel as values: success, or a one-line description.
#include <expected>
#include <string>

namespace vh {

template <class T> using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace vh
