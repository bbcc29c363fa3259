#pragma once
// JSON reading that refuses a member given twice in one object: the stock
// reader keeps the last one silently, which hides broken documents.
#include "base/result.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vh {

using Json = nlohmann::json;

// Parses exactly one JSON value (white space around it allowed).
// Errors: the reader's own text (with line and column) or
// "duplicate field `<key>`".
Result<Json> parse_json_strict(std::string_view text);

// The same for a file the app writes itself: those never start with a
// byte-order mark (which the reader would skip), so one is an error:
// "a byte-order mark".
Result<Json> parse_stored_json(std::string_view text);

// Name of a JSON value's type as used in error texts ("a string", "null", ...).
std::string json_kind(const Json& value);

// "invalid type: <kind>, expected <expected>", then " for key `<key>`" when a
// key is given.
std::string type_mismatch(const Json& value, std::string_view expected, std::string_view key = {});

} // namespace vh
