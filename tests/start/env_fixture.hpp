#pragma once
// An environment made of a table, for the functions that read variables
// through an EnvLookup.
#include "start/startup.hpp"

#include <map>
#include <optional>
#include <string>

namespace vh::testing {

using Env = std::map<std::string, std::string>;

inline EnvLookup env_of(Env values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace vh::testing
