/*
 * Turns text into JSON values while refusing repeated members, and words the errors for values of
 * an unexpected type. Parsing goes through one callback that tracks the keys of the objects being
 * read, so a repeat is noticed while both members are still visible. The stored-file variant puts
 * one check in front of the same parse. The mismatch text is built from the kind text, which
 * quotes booleans, numbers and strings.
 */
#include "base/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace vh {

Result<Json> parse_json_strict(std::string_view text) {
    // One set of keys per object still open, innermost last, so a key may recur at another depth:
    // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            seen.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!seen.empty())
                seen.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
                duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        // The callback keeps each value and only records the first duplicate, so a syntax error
        // further on throws and is reported in its place.
        Json value = Json::parse(text.begin(), text.end(), watch, true, false);
        if (!duplicate.empty())
            return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

std::string type_mismatch(const Json& value, std::string_view expected, std::string_view key) {
    std::string text = "invalid type: " + json_kind(value) + ", expected " + std::string(expected);
    if (!key.empty())
        text += " for key `" + std::string(key) + "`";
    return text;
}

Result<Json> parse_stored_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("a byte-order mark");
    return parse_json_strict(text);
}

std::string json_kind(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "a value";
    }
}

} // namespace vh
